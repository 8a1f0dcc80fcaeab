#include "IdleTimer.h"

#include <time.h>

#include <utility>

namespace zarn {
namespace router {

namespace {
// Firing up to a tenth of a second late costs nothing and lets the kernel batch wake-ups.
const uint64_t ACCURACY_USEC = 100 * 1000;
}  // namespace

IdleTimer::IdleTimer(sd_event* event, uint64_t periodUsec, std::function<bool()> isQuiet,
                     std::function<void()> onIdle)
    : m_event(sd_event_ref(event)),
      m_period(periodUsec),
      m_isQuiet(std::move(isQuiet)),
      m_onIdle(std::move(onIdle)) {}

IdleTimer::~IdleTimer() = default;

uint64_t IdleTimer::Now() const {
    uint64_t now = 0;
    // The loop's own time of this iteration: no system call per activity.
    if (sd_event_now(m_event.Get(), CLOCK_MONOTONIC, &now) < 0) {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        now =
            static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
    }
    return now;
}

int IdleTimer::Start() {
    if (m_period == 0) {
        return 0;
    }
    m_lastActivity = Now();
    return sd_event_add_time(m_event.Get(), m_source.Out(), CLOCK_MONOTONIC,
                             m_lastActivity + m_period, ACCURACY_USEC, OnTime, this);
}

void IdleTimer::Touch() {
    m_lastActivity = Now();
}

void IdleTimer::Arm(uint64_t at) {
    sd_event_source_set_time(m_source.Get(), at);
    sd_event_source_set_enabled(m_source.Get(), SD_EVENT_ONESHOT);
}

int IdleTimer::OnTime(sd_event_source*, uint64_t now, void* userdata) {
    auto* self = static_cast<IdleTimer*>(userdata);
    uint64_t due = self->m_lastActivity + self->m_period;
    if (now < due) {
        self->Arm(due);
        return 0;
    }
    if (!self->m_isQuiet()) {
        // Participants or a log-in keep the router; the period starts again once they go.
        self->Arm(now + self->m_period);
        return 0;
    }
    self->m_onIdle();
    self->Arm(self->Now() + self->m_period);
    return 0;
}

}  // namespace router
}  // namespace zarn
