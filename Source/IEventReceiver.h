// What the process's ZARNEventListener hands events to: the dispatcher that is alive. An
// interface of its own, so that the listener knows nothing of the dispatcher it serves. The
// listener never owns a receiver; HandleEvent runs on the service library's delivery thread and
// lets nothing leave it.
#ifndef TESRAL_IEVENT_RECEIVER_H
#define TESRAL_IEVENT_RECEIVER_H

#include <VxServiceManagerAPI.h>

namespace orvix {
namespace tesral {
namespace impl {

class IEventReceiver {
public:
    virtual ~IEventReceiver() = default;
    virtual void HandleEvent(zarn::servicemgr::api::EventData& event) = 0;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_IEVENT_RECEIVER_H
