// Ends the router once it has been idle for a whole period: no call and no departing
// participant for that long, and quiet (asked of the caller: no participants, no log-in held)
// when the period is over. Activity only records the time, so that each call costs nothing
// more; the timer checks that time when it fires and waits again as long as is left.
// Used by the router's single event-loop thread only; borrows the event loop.
#ifndef ZARN_ROUTER_IDLE_TIMER_H
#define ZARN_ROUTER_IDLE_TIMER_H

#include <systemd/sd-event.h>

#include <cstdint>
#include <functional>

#include "UniqueHandle.h"

namespace zarn {
namespace router {

class IdleTimer {
public:
    // period in microseconds; 0 never fires. onIdle runs when a period has passed since the
    // last activity and isQuiet holds; the timer then waits for a new period.
    IdleTimer(sd_event* event, uint64_t periodUsec, std::function<bool()> isQuiet,
              std::function<void()> onIdle);
    ~IdleTimer();
    IdleTimer(const IdleTimer&) = delete;
    IdleTimer& operator=(const IdleTimer&) = delete;

    // Negative errno when the timer cannot be set up.
    int Start();
    // Something happened: the quiet period starts again from now.
    void Touch();

private:
    static int OnTime(sd_event_source* source, uint64_t usec, void* userdata);
    uint64_t Now() const;
    void Arm(uint64_t at);

    UniqueRef<sd_event, sd_event_unref> m_event;
    uint64_t m_period;
    std::function<bool()> m_isQuiet;
    std::function<void()> m_onIdle;
    UniqueRef<sd_event_source, sd_event_source_disable_unref> m_source;
    uint64_t m_lastActivity = 0;
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_IDLE_TIMER_H
