// What the delivery thread drives: the owner of the bus connection (the Launcher). The thread
// calls Pump in a loop; Pump takes the owner's lock, reads and processes what the bus has,
// appends the received events to the batch and says what to wait for next. The thread then
// delivers the batch without the lock and waits. An implementation must outlive every thread
// that uses it.
#ifndef ZARN_LAUNCHER_DELIVERYSOURCE_H
#define ZARN_LAUNCHER_DELIVERYSOURCE_H

#include <poll.h>

#include <atomic>
#include <vector>

#include "PendingEvent.h"

namespace zarn {
namespace launcher {

class DeliverySource {
public:
    // What to wait for before the next Pump.
    // Filled by Pump; after its wait the thread leaves the results in it for the next Pump,
    // which then reads only what is ready.
    struct PollPlan {
        int fd = -1;               // the bus socket, or -1 for none
        short events = 0;          // poll events for fd
        int timeoutMs = -1;        // -1: no time limit
        bool again = false;        // more work is ready: pump again without waiting
        std::vector<pollfd> more;  // further descriptors: the direct connections
        int busPauseMs = 0;        // leave fd out of the wait for this long (then pump anyway)

        // The results of the wait before this Pump; without one (the first Pump, one asked
        // for again, a failed wait) everything is to be read.
        bool polled = false;
        short revents = 0;   // of fd
        bool woken = false;  // the thread was woken on purpose (Wake), or the wait timed out
    };

    virtual ~DeliverySource() = default;

    // Returns false when the thread is to end: stop was set (checked under the owner's lock,
    // so that a stopped thread never touches the connection again) or the connection broke.
    virtual bool Pump(const std::atomic<bool>& stop, std::vector<PendingEvent>& batch,
                      PollPlan& plan) = 0;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_DELIVERYSOURCE_H
