// The one event listener of the process, registered with the service library under
// ZARN_SERVICE_ID on behalf of whichever dispatcher is alive, and the registration's bookkeeping.
//
// A registration cannot be withdrawn, and other service-manager clients of the process may keep
// the library's session, and with it the registration, alive after a dispatcher is gone. So the
// listener is process-wide and never destroyed, and it hands each event to the attached
// dispatcher only.
//
// Rule: a delivery takes the attached dispatcher and counts itself under one mutex; Detach clears
// the dispatcher under that mutex and then waits until no delivery of another thread uses it.
//
// Finished runs on the service library's delivery thread; the other operations on any thread.
#ifndef TESRAL_ZARN_EVENT_LISTENER_H
#define TESRAL_ZARN_EVENT_LISTENER_H

#include <VxServiceManagerAPI.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "IEventReceiver.h"

namespace orvix {
namespace tesral {
namespace impl {

class ZARNEventListener : public zarn::servicemgr::api::IEventDataListener {
public:
    static ZARNEventListener& Instance();

    // Hands the event to the attached receiver; drops it when none is attached. Nothing
    // leaves this function.
    void Finished(zarn::servicemgr::api::EventData& event) override;

    // From now on events go to `receiver` (the dispatcher).
    void Attach(IEventReceiver* receiver);
    // Stops handing events to `receiver` (when it is the attached one) and waits for the
    // deliveries of other threads that are still using it.
    void Detach(IEventReceiver* receiver);

    // Registers this listener through `client` unless it is already registered in the library's
    // current session. Raises what the client raises; the status is returned (code 0 when the
    // registration was already in place).
    zarn::servicemgr::api::Status Register(zarn::servicemgr::api::IServiceManagerAPI& client,
                                           const std::string& serviceId);

    // True inside Finished on the calling thread, and on the dispatcher's report thread.
    static bool OnDeliveryThread();

private:
    ZARNEventListener();
    ~ZARNEventListener() override;

    std::mutex m_mutex;
    std::condition_variable m_idle;
    IEventReceiver* m_receiver;
    int m_inFlight;
    bool m_registered;
    uint64_t m_registeredInSession;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_ZARN_EVENT_LISTENER_H
