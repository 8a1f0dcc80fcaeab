#include "TesralMessageController.h"

#include <ErrorBody.h>
#include <GetEndPointsMessage.h>
#include <ParsedXml.h>
#include <TesralMessageCommon.h>
#include <XmlSink.h>

#include <cstring>
#include <exception>

#include "Diagnostics.h"
#include "ZARNEventListener.h"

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
using zarn::servicemgr::api::ServiceManager;
using zarn::servicemgr::api::Status;
using List = ListenerRegistry::List;

namespace {

// Where the process-wide dispatcher is in its life. The mutex is held only to read and change
// this state and s_instance, never while a dispatcher is registered or torn down: both call into
// the service library, which may deliver to a listener that calls Create.
enum class Lifecycle { IDLE, CREATING, DESTROYING };
std::mutex s_lifecycleMutex;
std::condition_variable s_lifecycleChanged;
Lifecycle s_lifecycle = Lifecycle::IDLE;

thread_local std::string t_createFailure;

const char* const UNKNOWN_APP_ID = "UNKNOWN";

template <typename Size, typename Read>
std::string ReadText(Size size, Read read) {
    // One spare byte keeps the text terminated even if a writer announced too little. Read in
    // place: a body may be tens of megabytes, and a second buffer would double them.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    read(&text[0]);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string AppIdOf(const EndPoint& endPoint) {
    return ReadText(endPoint.GetAppIdSize(), [&](char* buffer) { endPoint.GetAppId(buffer); });
}

std::string TypeOf(const TesralMessage& message) {
    return ReadText(message.GetTypeSize(), [&](char* buffer) { message.GetType(buffer); });
}

// The reason a dispatcher could not be made, as a host needs it to mend its installation.
std::string CreateFailureReason(const char* what) {
    const std::string path = zarn::servicemgr::api::GetLibraryPath();
    std::string reason = what != nullptr ? what : "unknown failure";
    if (!zarn::servicemgr::api::isServiceManagerInstalled()) {
        return reason + ": no service library at " + path;
    }
    const std::string openFailure = ServiceManager::OpenFailure();
    if (!openFailure.empty()) {
        // The first cause first: a library that cannot be loaded lacks every function.
        return "the service library " + path + " could not be loaded: " + openFailure + " (" +
               reason + ")";
    }
    return reason;
}

}  // namespace

const std::string TesralMessageDispatcher::ZARN_SERVICE_ID = "com.orvix.zarn.TesralMessage";

TesralMessageDispatcher* TesralMessageDispatcher::s_instance = nullptr;

// ---------------------------------------------------------------------------------------------
// Creation and destruction

api::ITesralMessageDispatcher* TesralMessageDispatcher::CreateInstance(
    const char* appId, ITesralMessageListener* messageListener,
    ITesralMessageListener* errorListener) {
    bool created = false;
    return CreateInstance(appId, messageListener, errorListener, created);
}

api::ITesralMessageDispatcher* TesralMessageDispatcher::CreateInstance(
    const char* appId, ITesralMessageListener* messageListener,
    ITesralMessageListener* errorListener, bool& created) {
    created = false;
    t_createFailure.clear();
    TesralMessageDispatcher* made = nullptr;
    {
        std::unique_lock<std::mutex> lock(s_lifecycleMutex);
        while (s_lifecycle != Lifecycle::IDLE) {
            // A listener must not wait here: the creation or destruction it would wait for
            // may be waiting for its delivery to end. During a creation it gets the new
            // dispatcher, which stays valid while its delivery runs.
            if (ZARNEventListener::OnDeliveryThread()) {
                if (s_lifecycle == Lifecycle::CREATING) return s_instance;
                t_createFailure = "the dispatcher is being destroyed";
                return nullptr;
            }
            s_lifecycleChanged.wait(lock);
        }
        if (s_instance != nullptr) return s_instance;
        try {
            made = new TesralMessageDispatcher(appId, messageListener, errorListener);
        } catch (const std::exception& error) {
            t_createFailure = CreateFailureReason(error.what());
        } catch (...) {
            t_createFailure = CreateFailureReason(nullptr);
        }
        if (made == nullptr) {
            Diagnostics::Warning("no dispatcher: " + t_createFailure);
            return nullptr;
        }
        s_instance = made;
        s_lifecycle = Lifecycle::CREATING;
    }

    std::string failure;
    try {
        if (messageListener != nullptr || errorListener != nullptr) made->SetUpZARNListener();
    } catch (const std::exception& error) {
        failure = CreateFailureReason(error.what());
    } catch (...) {
        failure = CreateFailureReason(nullptr);
    }
    {
        std::lock_guard<std::mutex> lock(s_lifecycleMutex);
        if (failure.empty()) {
            s_lifecycle = Lifecycle::IDLE;
            s_lifecycleChanged.notify_all();
            Diagnostics::Debug("dispatcher created for " + made->m_appId);
            created = true;
            return made;
        }
        s_lifecycle = Lifecycle::DESTROYING;
    }
    // The host gets no dispatcher and may try again later.
    delete made;
    t_createFailure = failure;
    Diagnostics::Warning("no dispatcher: " + failure);
    return nullptr;
}

std::string TesralMessageDispatcher::LastFailureReason() {
    return t_createFailure;
}

TesralMessageDispatcher::TesralMessageDispatcher(const char* appId,
                                                 ITesralMessageListener* messageListener,
                                                 ITesralMessageListener* errorListener)
    : m_serviceManager(IServiceManagerAPI::Create()),
      m_appId(appId != nullptr && appId[0] != '\0' ? appId : UNKNOWN_APP_ID),
      m_activeClientCalls(0),
      m_stopping(false),
      m_registration(Registration::NONE),
      m_sendFailing(false),
      m_sendFailureCode(0),
      m_sendFailuresQuiet(0),
      m_reports([this](const std::string& text) { DeliverReport(text); }) {
    m_listeners.Add(List::MESSAGES, messageListener);
    m_listeners.Add(List::ERRORS, errorListener);
}

TesralMessageDispatcher::~TesralMessageDispatcher() {
    bool isInstance = false;
    {
        std::lock_guard<std::mutex> lock(s_lifecycleMutex);
        isInstance = (s_instance == this);
        if (isInstance) s_lifecycle = Lifecycle::DESTROYING;
    }

    StopTraffic();
    // Reports made before are still delivered, before the lists go.
    m_reports.Stop();
    m_directory.Clear();
    m_listeners.Clear();

    if (isInstance) {
        std::lock_guard<std::mutex> lock(s_lifecycleMutex);
        s_instance = nullptr;
        s_lifecycle = Lifecycle::IDLE;
        s_lifecycleChanged.notify_all();
    }
}

void TesralMessageDispatcher::StopTraffic() {
    const bool delivering = ZARNEventListener::OnDeliveryThread();
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        if (!delivering) m_progress.wait(lock, [this] { return m_activeClientCalls == 0; });
    }
    // The last client of the process terminates the library's session, which ends its
    // deliveries; otherwise the session goes on, and detaching is what keeps its events away.
    m_serviceManager.reset();
    ZARNEventListener::Instance().Detach(this);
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

void TesralMessageDispatcher::AddMessageListener(ITesralMessageListener* listener) {
    AddListener(listener, List::MESSAGES);
}

void TesralMessageDispatcher::RemoveMessageListener(ITesralMessageListener* listener) {
    RemoveListener(listener, List::MESSAGES);
}

void TesralMessageDispatcher::AddErrorListener(ITesralMessageListener* listener) {
    AddListener(listener, List::ERRORS);
}

void TesralMessageDispatcher::RemoveErrorListener(ITesralMessageListener* listener) {
    RemoveListener(listener, List::ERRORS);
}

void TesralMessageDispatcher::AddListener(ITesralMessageListener* listener, List list) {
    m_listeners.Add(list, listener);
    SetUpZARNListener();
}

void TesralMessageDispatcher::RemoveListener(ITesralMessageListener* listener, List list) {
    m_listeners.Remove(list, listener, !ZARNEventListener::OnDeliveryThread());
}

void TesralMessageDispatcher::SetUpZARNListener() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_registration == Registration::DONE) return;
    if (m_registration == Registration::IN_PROGRESS) {
        // Another thread is registering. A host thread waits so that it returns registered;
        // the delivery thread is already receiving and must not wait for the library.
        if (!ZARNEventListener::OnDeliveryThread()) {
            m_progress.wait(lock, [this] { return m_registration == Registration::DONE; });
        }
        return;
    }
    m_registration = Registration::IN_PROGRESS;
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
    // Attached before the registration: an event may arrive before RegisterForEvents returns.
    ZARNEventListener::Instance().Attach(this);
    ClientCall call(*this);
    if (!call.Admitted()) return;
    Status status;
    try {
        status = ZARNEventListener::Instance().Register(*m_serviceManager, ZARN_SERVICE_ID);
    } catch (const std::exception& error) {
        t_createFailure = CreateFailureReason(error.what());
        Diagnostics::Warning("cannot register for events: " + t_createFailure);
        throw;
    }
    if (status.code != 0) {
        Diagnostics::Warning("the service library did not confirm the registration for events: " +
                             status.message + " (code " + std::to_string(status.code) + ")");
    }
}

// ---------------------------------------------------------------------------------------------
// Sending

Status TesralMessageDispatcher::SendEvent(const TesralMessage& message, std::string* type) const {
    EventData event;
    event.type = TypeOf(message);
    event.scope = static_cast<int32_t>(message.GetScope());
    event.data = ReadText(message.GetDataSize(), [&](char* buffer) { message.GetData(buffer); });
    event.appId = m_appId;
    *type = event.type;

    ClientCall call(*this);
    if (!call.Admitted()) return Status();  // the dispatcher is being destroyed
    try {
        return m_serviceManager->DispatchEvent(ZARN_SERVICE_ID, event);
    } catch (const std::exception& error) {
        Diagnostics::Warning("could not send " + event.type + ": " + error.what());
        throw;
    }
}

void TesralMessageDispatcher::Send(const TesralMessage& message) const {
    std::string type;
    const Status status = SendEvent(message, &type);
    ReportSendOutcome(type, status);
}

void TesralMessageDispatcher::ReportSendOutcome(const std::string& type,
                                                const Status& status) const {
    if (status.code == 0) {
        bool recovered = false;
        uint64_t quiet = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_sendFailing) return;
            recovered = true;
            quiet = m_sendFailuresQuiet;
            m_sendFailing = false;
            m_sendFailuresQuiet = 0;
        }
        if (recovered) {
            Diagnostics::Warning("sending works again; " + std::to_string(quiet) +
                                 " more sends had failed since the failure was reported");
        }
        return;
    }

    const std::string reason =
        status.message.empty() ? "the service library gave no reason" : status.message;
    const std::string text =
        "could not send " + type + ": " + reason + " (code " + std::to_string(status.code) + ")";
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_sendFailing && m_sendFailureCode == status.code) {
            // Reported already; the host hears of the same failure once while it lasts.
            ++m_sendFailuresQuiet;
            Diagnostics::Debug(text);
            return;
        }
        m_sendFailing = true;
        m_sendFailureCode = status.code;
        m_sendFailuresQuiet = 0;
    }
    Diagnostics::Warning(text);
    // Never here: the host may hold a lock of its own that its error listener takes.
    m_reports.Post(text);
}

void TesralMessageDispatcher::DeliverReport(const std::string& text) {
    const std::string body =
        XmlString([&text](XmlSink& sink) { ErrorBody::Write(sink, text.c_str(), "<fault/>"); });
    api::ErrorMessage error;
    error.SetData(body.c_str());
    api::MessageUtil::SetAppId(error, m_appId.c_str());
    m_listeners.Deliver(List::ERRORS, error);
}

Status TesralMessageDispatcher::SendForCaller(const TesralMessage& message) const {
    std::string type;
    Status status = SendEvent(message, &type);
    if (status.code == 0) ReportSendOutcome(type, status);  // ends a failure being reported
    return status;
}

// ---------------------------------------------------------------------------------------------
// Delivery

void TesralMessageDispatcher::HandleEvent(EventData& event) {
    // Nothing may leave this function: it is called from the service library's C frames.
    try {
        std::unique_ptr<TesralMessage> message(
            api::MessageUtil::CreateMessageByType(event.type.c_str()));
        if (!message) {
            Diagnostics::Debug("dropped an event of type \"" + event.type +
                               "\": no message class has that type");
            return;
        }
        api::MessageUtil::SetAppId(*message, event.appId.c_str());
        message->SetData(event.data.c_str());
        // Checked only when someone will read the result: it parses the body once more.
        if (Diagnostics::Enabled(Diagnostics::Level::WARNING) &&
            ParsedXml(event.data.c_str()).Root("data") == nullptr) {
            Diagnostics::Warning("the body of an event of type " + event.type + " from " +
                                 event.appId +
                                 " could not be read; it is delivered without its content");
        }

        const std::string type = TypeOf(*message);
        if (type == GetEndPointsMessage::TYPE) {
            const GetEndPointsMessage& answer = static_cast<const GetEndPointsMessage&>(*message);
            const EndPoint source = answer.GetSourceEndPoint();
            const uint64_t count = answer.GetResultCount();
            std::vector<EndPoint> entries(static_cast<size_t>(count));
            if (count != 0) answer.GetResult(entries.data());
            // Every list is taken as an answer; a push that crossed our own request never gets
            // here (the service library drops it, since the answer follows).
            m_directory.Store(source, std::move(entries));
        } else if (type == api::ErrorMessage::TYPE) {
            m_listeners.Deliver(List::ERRORS, *message);
        } else {
            m_listeners.Deliver(List::MESSAGES, *message);
        }
    } catch (const std::exception& error) {
        Diagnostics::Warning("dropped an event of type " + event.type + ": " + error.what());
    } catch (...) {
        Diagnostics::Warning("dropped an event of type " + event.type);
    }
}

// ---------------------------------------------------------------------------------------------
// Endpoint directory

void TesralMessageDispatcher::RefreshEndPoints(void (*callback)(void*), void* context) {
    const uint64_t token = m_directory.BeginRefresh(callback, context);
    if (token == 0) return;
    // A request that could not be sent gets no answer: the refresh ends at once, and the
    // failure goes to the error listeners like that of any other send.
    try {
        SetUpZARNListener();
        GetEndPointsMessage request;
        std::string type;
        const Status status = SendEvent(request, &type);
        if (status.code != 0) m_directory.AbandonRefresh(token);
        ReportSendOutcome(type, status);
    } catch (...) {
        m_directory.AbandonRefresh(token);
        throw;
    }
}

std::vector<EndPoint> TesralMessageDispatcher::EndPointsSnapshot() const {
    return m_directory.Snapshot();
}

bool TesralMessageDispatcher::IsRefreshPending() const {
    return m_directory.IsRefreshPending();
}

uint64_t TesralMessageDispatcher::GetEndPointsCount() const {
    return m_directory.CountMatches([](const EndPoint&) { return true; });
}

void TesralMessageDispatcher::GetEndPoints(EndPoint* endPoints) const {
    if (endPoints == nullptr) return;
    m_directory.CopyMatches([](const EndPoint&) { return true; }, endPoints);
}

EndPoint TesralMessageDispatcher::GetEndPointByIndex(uint64_t index) {
    return m_directory.At(index);
}

EndPoint TesralMessageDispatcher::GetSelfEndPoint() {
    return m_directory.Self();
}

uint64_t TesralMessageDispatcher::GetEndPointsByAppIdCount(const char* appId) const {
    if (appId == nullptr) return 0;
    return m_directory.CountMatches(
        [appId](const EndPoint& entry) { return AppIdOf(entry) == appId; });
}

void TesralMessageDispatcher::GetEndPointsByAppId(const char* appId, EndPoint* endPoints) const {
    if (appId == nullptr || endPoints == nullptr) return;
    m_directory.CopyMatches([appId](const EndPoint& entry) { return AppIdOf(entry) == appId; },
                            endPoints);
}

uint64_t TesralMessageDispatcher::GetEndPointsBySpecifierCount(const char* targetSpecifier) const {
    if (targetSpecifier == nullptr) return 0;
    const std::string name = TesralMessageCommon::GetSpecifierName(targetSpecifier);
    return m_directory.CountMatches([&name](const EndPoint& entry) {
        return TesralMessageCommon::AppIdToSpecifier(AppIdOf(entry)) == name;
    });
}

void TesralMessageDispatcher::GetEndPointsBySpecifier(const char* targetSpecifier,
                                                      EndPoint* endPoints) const {
    if (targetSpecifier == nullptr || endPoints == nullptr) return;
    const std::string name = TesralMessageCommon::GetSpecifierName(targetSpecifier);
    m_directory.CopyMatches(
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
