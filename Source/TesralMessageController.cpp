#include "TesralMessageController.h"

#include <GetEndPointsMessage.h>
#include <TesralMessageCommon.h>

#include <algorithm>
#include <cstring>

namespace orvix {
namespace tesral {

namespace api {

// Out of line so that the interfaces have one home for their type information.
ITesralMessageListener::~ITesralMessageListener() {}

ITesralMessageDispatcher::~ITesralMessageDispatcher() {}

ITesralMessageDispatcher* ITesralMessageDispatcher::Create(const char* appId,
                                                           ITesralMessageListener* messageListener,
                                                           ITesralMessageListener* errorListener) {
    return impl::TesralMessageDispatcher::CreateInstance(appId, messageListener, errorListener);
}

}  // namespace api

namespace impl {

using api::EndPoint;
using api::ITesralMessageListener;
using api::TesralMessage;
using zarn::servicemgr::api::EventData;
using zarn::servicemgr::api::IServiceManagerAPI;

namespace {

// Serialises Create with destruction. Held while a dispatcher is built, never while one is
// torn down: teardown waits for deliveries, and a delivery may call Create.
std::mutex s_lifecycleMutex;
std::condition_variable s_lifecycleChanged;
bool s_destroying = false;

// How many Finished calls the current thread is inside. A thread that is delivering must not
// wait for deliveries to end (its own would never end), so the waits below skip it.
thread_local int t_deliveryDepth = 0;

const char* const UNKNOWN_APP_ID = "UNKNOWN";

template <typename Size, typename Read>
std::string ReadText(Size size, Read read) {
    // One spare byte keeps the text terminated even if a writer announced too little.
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    read(buffer.data());
    return std::string(buffer.data());
}

std::string AppIdOf(const EndPoint& endPoint) {
    return ReadText(endPoint.GetAppIdSize(), [&](char* buffer) { endPoint.GetAppId(buffer); });
}

std::string TypeOf(const TesralMessage& message) {
    return ReadText(message.GetTypeSize(), [&](char* buffer) { message.GetType(buffer); });
}

}  // namespace

const std::string TesralMessageDispatcher::ZARN_SERVICE_ID = "com.orvix.zarn.TesralMessage";

TesralMessageDispatcher* TesralMessageDispatcher::s_instance = nullptr;

// ---------------------------------------------------------------------------------------------
// ZARNEventListener

ZARNEventListener::ZARNEventListener(TesralMessageDispatcher& dispatcher)
    : m_dispatcher(dispatcher) {}

ZARNEventListener::~ZARNEventListener() {}

void ZARNEventListener::Finished(EventData& event) {
    struct Bracket {
        TesralMessageDispatcher& dispatcher;
        explicit Bracket(TesralMessageDispatcher& d) : dispatcher(d) { dispatcher.EnterDelivery(); }
        ~Bracket() { dispatcher.LeaveDelivery(); }
    } bracket(m_dispatcher);

    // Nothing may leave this function: it is called from the service library's C frames.
    try {
        std::unique_ptr<TesralMessage> message(
            api::MessageUtil::CreateMessageByType(event.type.c_str()));
        if (!message) return;
        api::MessageUtil::SetAppId(*message, event.appId.c_str());
        // A body that cannot be read even by the lenient readers ends this delivery; the
        // message is released on the way out.
        message->SetData(event.data.c_str());

        const std::string type = TypeOf(*message);
        if (type == GetEndPointsMessage::TYPE) {
            const GetEndPointsMessage& answer = static_cast<const GetEndPointsMessage&>(*message);
            const EndPoint source = answer.GetSourceEndPoint();
            const uint64_t count = answer.GetResultCount();
            std::vector<EndPoint> entries(static_cast<size_t>(count));
            if (count != 0) answer.GetResult(entries.data());
            m_dispatcher.SetEndPoints(source, count, entries.data());
        } else if (type == api::ErrorMessage::TYPE) {
            m_dispatcher.DeliverToErrorListeners(*message);
        } else {
            m_dispatcher.DeliverToMessageListeners(*message);
        }
    } catch (...) {
        // Dropped: there is no one to report a failed delivery to.
    }
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

api::ITesralMessageDispatcher* TesralMessageDispatcher::CreateInstance(
    const char* appId, ITesralMessageListener* messageListener,
    ITesralMessageListener* errorListener) {
    std::unique_lock<std::mutex> lock(s_lifecycleMutex);
    if (s_destroying) {
        // A listener of the dispatcher being destroyed gets no dispatcher: waiting here would
        // keep its own delivery, and with it the destruction, from ever finishing.
        if (t_deliveryDepth > 0) return nullptr;
        s_lifecycleChanged.wait(lock, [] { return !s_destroying; });
    }
    if (s_instance != nullptr) return s_instance;
    try {
        s_instance = new TesralMessageDispatcher(appId, messageListener, errorListener);
    } catch (...) {
        // Not installed, or the registration failed: the host gets no dispatcher and may try
        // again later.
        s_instance = nullptr;
    }
    return s_instance;
}

TesralMessageDispatcher::TesralMessageDispatcher(const char* appId,
                                                 ITesralMessageListener* messageListener,
                                                 ITesralMessageListener* errorListener)
    : m_serviceManager(IServiceManagerAPI::Create()),
      m_appId(appId != nullptr && appId[0] != '\0' ? appId : UNKNOWN_APP_ID),
      m_refreshPending(false),
      m_refreshCallback(nullptr),
      m_refreshContext(nullptr),
      m_activeDeliveries(0),
      m_activeClientCalls(0),
      m_stopping(false),
      m_registration(Registration::NONE) {
    try {
        if (messageListener != nullptr) AddListener(messageListener, ListenerList::MESSAGES);
        if (errorListener != nullptr) AddListener(errorListener, ListenerList::ERRORS);
    } catch (...) {
        // The members would release the event listener before the client; the client must go
        // first, or the library could still call the released listener.
        StopTraffic();
        throw;
    }
}

TesralMessageDispatcher::~TesralMessageDispatcher() {
    bool isInstance = false;
    {
        std::lock_guard<std::mutex> lock(s_lifecycleMutex);
        isInstance = (s_instance == this);
        if (isInstance) s_destroying = true;
    }

    // The client first: once the library is terminated no callback runs, so the event
    // listener can go next.
    StopTraffic();
    m_eventListener.reset();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_endPoints.clear();
        m_messageListeners.clear();
        m_errorListeners.clear();
        m_refreshCallback = nullptr;
        m_refreshContext = nullptr;
        m_refreshPending = false;
    }

    if (isInstance) {
        std::lock_guard<std::mutex> lock(s_lifecycleMutex);
        s_instance = nullptr;
        s_destroying = false;
        s_lifecycleChanged.notify_all();
    }
}

void TesralMessageDispatcher::StopTraffic() {
    const bool delivering = t_deliveryDepth > 0;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (!delivering) m_progress.wait(lock, [this] { return m_activeClientCalls == 0; });
    }
    // Deleting the client terminates the library's session, which ends its deliveries.
    m_serviceManager.reset();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!delivering) m_progress.wait(lock, [this] { return m_activeDeliveries == 0; });
}

TesralMessageDispatcher::ClientCall::ClientCall(const TesralMessageDispatcher& dispatcher)
    : m_dispatcher(dispatcher), m_admitted(false) {
    std::lock_guard<std::mutex> lock(m_dispatcher.m_mutex);
    if (m_dispatcher.m_stopping || !m_dispatcher.m_serviceManager) return;
    ++m_dispatcher.m_activeClientCalls;
    m_admitted = true;
}

TesralMessageDispatcher::ClientCall::~ClientCall() {
    if (!m_admitted) return;
    std::lock_guard<std::mutex> lock(m_dispatcher.m_mutex);
    --m_dispatcher.m_activeClientCalls;
    m_dispatcher.m_progress.notify_all();
}

// ---------------------------------------------------------------------------------------------
// Listeners and registration

std::vector<ITesralMessageListener*>& TesralMessageDispatcher::ListFor(ListenerList list) {
    return list == ListenerList::MESSAGES ? m_messageListeners : m_errorListeners;
}

void TesralMessageDispatcher::AddMessageListener(ITesralMessageListener* listener) {
    AddListener(listener, ListenerList::MESSAGES);
}

void TesralMessageDispatcher::RemoveMessageListener(ITesralMessageListener* listener) {
    RemoveListener(listener, ListenerList::MESSAGES);
}

void TesralMessageDispatcher::AddErrorListener(ITesralMessageListener* listener) {
    AddListener(listener, ListenerList::ERRORS);
}

void TesralMessageDispatcher::RemoveErrorListener(ITesralMessageListener* listener) {
    RemoveListener(listener, ListenerList::ERRORS);
}

void TesralMessageDispatcher::AddListener(ITesralMessageListener* listener, ListenerList list) {
    if (listener != nullptr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        ListFor(list).push_back(listener);
    }
    SetUpZARNListener();
}

void TesralMessageDispatcher::RemoveListener(ITesralMessageListener* listener, ListenerList list) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<ITesralMessageListener*>& entries = ListFor(list);
    auto found = std::find(entries.begin(), entries.end(), listener);
    if (found == entries.end()) return;
    entries.erase(found);
    // While another entry remains the listener stays a receiver; nothing to withdraw.
    if (std::find(entries.begin(), entries.end(), listener) != entries.end()) return;

    // Walks running on other threads must not reach it any more. The walk of this thread, if
    // it is delivering, keeps its snapshot: the change holds from its next delivery.
    const std::thread::id self = std::this_thread::get_id();
    for (Delivery* delivery : m_deliveries) {
        if (delivery->list != list || delivery->thread == self) continue;
        std::replace(delivery->pending.begin(), delivery->pending.end(), listener,
                     static_cast<ITesralMessageListener*>(nullptr));
    }
    // A call already running finishes before the host may destroy the listener. A delivering
    // thread cannot wait: the call it waits for may be waiting for its own delivery.
    if (t_deliveryDepth > 0) return;
    m_progress.wait(lock, [&] {
        return std::none_of(m_deliveries.begin(), m_deliveries.end(), [&](const Delivery* d) {
            return d->list == list && d->calling == listener;
        });
    });
}

void TesralMessageDispatcher::SetUpZARNListener() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_registration == Registration::DONE) return;
    if (m_registration == Registration::IN_PROGRESS) {
        // Another thread is registering. A host thread waits so that it returns registered;
        // the delivery thread is already receiving and must not wait for the library.
        if (t_deliveryDepth == 0) {
            m_progress.wait(lock, [this] { return m_registration == Registration::DONE; });
        }
        return;
    }
    m_registration = Registration::IN_PROGRESS;
    // Stored before it is registered: an event may arrive before RegisterForEvents returns.
    m_eventListener.reset(new ZARNEventListener(*this));
    ZARNEventListener* listener = m_eventListener.get();
    lock.unlock();

    // Registration is tried once in the life of a dispatcher, also when it fails.
    struct Done {
        TesralMessageDispatcher& dispatcher;
        ~Done() {
            std::lock_guard<std::mutex> guard(dispatcher.m_mutex);
            dispatcher.m_registration = Registration::DONE;
            dispatcher.m_progress.notify_all();
        }
    } done{*this};
    ClientCall call(*this);
    if (!call.Admitted()) return;
    m_serviceManager->RegisterForEvents(ZARN_SERVICE_ID, listener);
}

// ---------------------------------------------------------------------------------------------
// Sending

void TesralMessageDispatcher::Send(const TesralMessage& message) const {
    EventData event;
    event.type = TypeOf(message);
    event.scope = static_cast<int32_t>(message.GetScope());
    event.data = ReadText(message.GetDataSize(), [&](char* buffer) { message.GetData(buffer); });
    event.appId = m_appId;

    ClientCall call(*this);
    if (!call.Admitted()) return;  // the dispatcher is being destroyed
    m_serviceManager->DispatchEvent(ZARN_SERVICE_ID, event);
}

// ---------------------------------------------------------------------------------------------
// Delivery

void TesralMessageDispatcher::EnterDelivery() {
    ++t_deliveryDepth;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_activeDeliveries;
}

void TesralMessageDispatcher::LeaveDelivery() {
    --t_deliveryDepth;
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_activeDeliveries;
    // Under the lock: once it is released, a waiting destructor may free the dispatcher.
    m_progress.notify_all();
}

void TesralMessageDispatcher::DeliverToMessageListeners(TesralMessage& message) {
    Deliver(ListenerList::MESSAGES, message);
}

void TesralMessageDispatcher::DeliverToErrorListeners(TesralMessage& message) {
    Deliver(ListenerList::ERRORS, message);
}

void TesralMessageDispatcher::Deliver(ListenerList list, TesralMessage& message) {
    Delivery delivery{std::this_thread::get_id(), list, {}, nullptr};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        delivery.pending = ListFor(list);
        m_deliveries.push_back(&delivery);
    }
    struct Unlist {
        TesralMessageDispatcher& dispatcher;
        Delivery& delivery;
        ~Unlist() {
            std::lock_guard<std::mutex> lock(dispatcher.m_mutex);
            auto& all = dispatcher.m_deliveries;
            all.erase(std::find(all.begin(), all.end(), &delivery));
            dispatcher.m_progress.notify_all();
        }
    } unlist{*this, delivery};

    for (size_t index = 0; index < delivery.pending.size(); ++index) {
        ITesralMessageListener* listener = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            listener = delivery.pending[index];
            delivery.calling = listener;
        }
        if (listener == nullptr) continue;
        try {
            listener->HandleMessage(message);
        } catch (...) {
            // One failing listener does not cost the others their message.
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        delivery.calling = nullptr;
        m_progress.notify_all();
    }
}

// ---------------------------------------------------------------------------------------------
// Endpoint directory

void TesralMessageDispatcher::RefreshEndPoints(void (*callback)(void*), void* context) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_refreshPending) return;
        // Before the request goes out: its answer may arrive before Send returns.
        m_refreshPending = true;
        m_refreshCallback = callback;
        m_refreshContext = context;
    }
    SetUpZARNListener();
    GetEndPointsMessage request;
    Send(request);
}

void TesralMessageDispatcher::SetEndPoints(EndPoint sourceEndPoint, uint64_t count,
                                           const EndPoint* endPoints) {
    std::vector<EndPoint> entries(static_cast<size_t>(count));
    if (endPoints != nullptr) std::copy(endPoints, endPoints + count, entries.begin());

    void (*callback)(void*) = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_selfEndPoint = sourceEndPoint;
        m_endPoints.swap(entries);
        callback = m_refreshCallback;
        context = m_refreshContext;
        m_refreshCallback = nullptr;
        m_refreshContext = nullptr;
        m_refreshPending = false;
    }
    if (callback != nullptr) callback(context);
}

bool TesralMessageDispatcher::IsRefreshPending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refreshPending;
}

uint64_t TesralMessageDispatcher::GetEndPointsCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refreshPending ? 0 : m_endPoints.size();
}

void TesralMessageDispatcher::GetEndPoints(EndPoint* endPoints) const {
    if (endPoints == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refreshPending) return;
    std::copy(m_endPoints.begin(), m_endPoints.end(), endPoints);
}

EndPoint TesralMessageDispatcher::GetEndPointByIndex(uint64_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refreshPending || index >= m_endPoints.size()) return EndPoint::INVALID_ENDPOINT;
    return m_endPoints[static_cast<size_t>(index)];
}

EndPoint TesralMessageDispatcher::GetSelfEndPoint() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refreshPending) return EndPoint::INVALID_ENDPOINT;
    return m_selfEndPoint;
}

template <typename Match>
uint64_t TesralMessageDispatcher::CountMatches(Match match) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refreshPending) return 0;
    return static_cast<uint64_t>(std::count_if(m_endPoints.begin(), m_endPoints.end(), match));
}

template <typename Match>
void TesralMessageDispatcher::CopyMatches(Match match, EndPoint* endPoints) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refreshPending) return;
    std::copy_if(m_endPoints.begin(), m_endPoints.end(), endPoints, match);
}

uint64_t TesralMessageDispatcher::GetEndPointsByAppIdCount(const char* appId) const {
    if (appId == nullptr) return 0;
    return CountMatches([appId](const EndPoint& entry) { return AppIdOf(entry) == appId; });
}

void TesralMessageDispatcher::GetEndPointsByAppId(const char* appId, EndPoint* endPoints) const {
    if (appId == nullptr || endPoints == nullptr) return;
    CopyMatches([appId](const EndPoint& entry) { return AppIdOf(entry) == appId; }, endPoints);
}

uint64_t TesralMessageDispatcher::GetEndPointsBySpecifierCount(const char* targetSpecifier) const {
    if (targetSpecifier == nullptr) return 0;
    const std::string name = TesralMessageCommon::GetSpecifierName(targetSpecifier);
    return CountMatches([&name](const EndPoint& entry) {
        return TesralMessageCommon::AppIdToSpecifier(AppIdOf(entry)) == name;
    });
}

void TesralMessageDispatcher::GetEndPointsBySpecifier(const char* targetSpecifier,
                                                      EndPoint* endPoints) const {
    if (targetSpecifier == nullptr || endPoints == nullptr) return;
    const std::string name = TesralMessageCommon::GetSpecifierName(targetSpecifier);
    CopyMatches(
        [&name](const EndPoint& entry) {
            return TesralMessageCommon::AppIdToSpecifier(AppIdOf(entry)) == name;
        },
        endPoints);
}

// ---------------------------------------------------------------------------------------------
// Application queries

void TesralMessageDispatcher::GetTargetSpecifiers() const {
    api::GetTargetSpecifiersMessage request;
    Send(request);
}

void TesralMessageDispatcher::LaunchApp(const char* targetSpecifier, bool focus,
                                        const char* cmdLine) const {
    api::LaunchAppMessage request;
    request.SetTargetSpecifier(targetSpecifier);
    request.SetFocus(focus);
    request.SetCmdLine(cmdLine);
    Send(request);
}

void TesralMessageDispatcher::IsAppInstalled(const char* targetSpecifier) const {
    api::IsAppInstalledMessage request;
    request.SetTargetSpecifier(targetSpecifier);
    Send(request);
}

void TesralMessageDispatcher::IsAppRunning(const char* targetSpecifier) const {
    api::IsAppRunningMessage request;
    request.SetTargetSpecifier(targetSpecifier);
    Send(request);
}

void TesralMessageDispatcher::GetAppPath(const char* targetSpecifier) const {
    api::GetAppPathMessage request;
    request.SetTargetSpecifier(targetSpecifier);
    Send(request);
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
