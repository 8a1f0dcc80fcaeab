#include "ZARNEventListener.h"

#include "Diagnostics.h"
#include "ReportThread.h"

namespace orvix {
namespace tesral {
namespace impl {

using zarn::servicemgr::api::EventData;
using zarn::servicemgr::api::IServiceManagerAPI;
using zarn::servicemgr::api::ServiceManager;
using zarn::servicemgr::api::Status;

namespace {

// How many Finished calls the current thread is inside.
thread_local int t_deliveryDepth = 0;

}  // namespace

ZARNEventListener& ZARNEventListener::Instance() {
    // Never destroyed: the service library may call it until the process ends.
    static ZARNEventListener* const instance = new ZARNEventListener();
    return *instance;
}

ZARNEventListener::ZARNEventListener()
    : m_receiver(nullptr), m_inFlight(0), m_registered(false), m_registeredInSession(0) {}

ZARNEventListener::~ZARNEventListener() {}

bool ZARNEventListener::OnDeliveryThread() {
    // The report thread delivers too: a listener there must not wait for what waits for it.
    return t_deliveryDepth > 0 || ReportThread::OnReportThread();
}

void ZARNEventListener::Attach(IEventReceiver* receiver) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receiver = receiver;
}

void ZARNEventListener::Detach(IEventReceiver* receiver) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_receiver == receiver) m_receiver = nullptr;
    // The deliveries of this very thread cannot end while it waits; only the others count.
    m_idle.wait(lock, [this] { return m_inFlight <= t_deliveryDepth; });
}

Status ZARNEventListener::Register(IServiceManagerAPI& client, const std::string& serviceId) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const uint64_t session = ServiceManager::SessionsEnded();
        if (m_registered && m_registeredInSession == session) {
            Diagnostics::Debug("the event listener is still registered in this session");
            return Status();
        }
        m_registered = true;
        m_registeredInSession = session;
    }
    try {
        return client.RegisterForEvents(serviceId, this);
    } catch (...) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_registered = false;
        throw;
    }
}

void ZARNEventListener::Finished(EventData& event) {
    IEventReceiver* receiver = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        receiver = m_receiver;
        if (receiver == nullptr) {
            Diagnostics::Debug("dropped an event of type " + event.type +
                               ": no dispatcher is receiving");
            return;
        }
        ++m_inFlight;
        ++t_deliveryDepth;
    }
    struct Leave {
        ZARNEventListener& listener;
        ~Leave() {
            std::lock_guard<std::mutex> lock(listener.m_mutex);
            --listener.m_inFlight;
            --t_deliveryDepth;
            // Under the lock: once it is released, a waiting Detach may let the dispatcher go.
            listener.m_idle.notify_all();
        }
    } leave{*this};
    receiver->HandleEvent(event);
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
