// The process-wide dispatcher behind ITesralMessageDispatcher.
//
// Threads: host calls arrive on any host thread; deliveries arrive through the process's one
// ZARNEventListener on the service library's delivery thread. The listener lists live in a
// ListenerRegistry and the directory in an EndPointDirectory, each with its own lock; the
// dispatcher's own mutex guards only the registration state, the count of calls into the client
// and the state of the send-failure report. No lock is held while calling out (listeners, the
// refresh callback, the service-manager client), so a listener may call back into the
// dispatcher freely. A failed send is reported to the error listeners by the ReportThread, which
// runs only while such reports wait, never on the thread whose Send failed.
#ifndef TESRAL_MESSAGE_CONTROLLER_H
#define TESRAL_MESSAGE_CONTROLLER_H

#include <TesralMessageLib.h>
#include <VxServiceManagerAPI.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "EndPointDirectory.h"
#include "IEventReceiver.h"
#include "ListenerRegistry.h"
#include "ReportThread.h"

namespace orvix {
namespace tesral {
namespace impl {

// The one dispatcher of the process (see ITesralMessageDispatcher for what a host may rely on).
// It owns the service-manager client, the listener registry and the directory; it never owns a
// listener.
class TesralMessageDispatcher : public api::ITesralMessageDispatcher, public IEventReceiver {
public:
    // The service id of every event sent and of the one registration.
    static const std::string ZARN_SERVICE_ID;

    // The body of ITesralMessageDispatcher::Create.
    static api::ITesralMessageDispatcher* CreateInstance(
        const char* appId, api::ITesralMessageListener* messageListener,
        api::ITesralMessageListener* errorListener);
    // The same; `created` tells whether this call made the dispatcher or found it alive.
    static api::ITesralMessageDispatcher* CreateInstance(
        const char* appId, api::ITesralMessageListener* messageListener,
        api::ITesralMessageListener* errorListener, bool& created);
    // Why the last CreateInstance on the calling thread returned null, or why a registration
    // for events raised on this thread since; empty after a successful creation.
    static std::string LastFailureReason();

    ~TesralMessageDispatcher() override;

    TesralMessageDispatcher(const TesralMessageDispatcher&) = delete;
    TesralMessageDispatcher& operator=(const TesralMessageDispatcher&) = delete;

    void Send(const api::TesralMessage& message) const override;
    void AddMessageListener(api::ITesralMessageListener* listener) override;
    void RemoveMessageListener(api::ITesralMessageListener* listener) override;
    void AddErrorListener(api::ITesralMessageListener* listener) override;
    void RemoveErrorListener(api::ITesralMessageListener* listener) override;

    void RefreshEndPoints(void (*callback)(void*), void* context) override;
    bool IsRefreshPending() const override;
    uint64_t GetEndPointsCount() const override;
    void GetEndPoints(api::EndPoint* endPoints) const override;
    api::EndPoint GetEndPointByIndex(uint64_t index) override;
    uint64_t GetEndPointsByAppIdCount(const char* appId) const override;
    void GetEndPointsByAppId(const char* appId, api::EndPoint* endPoints) const override;
    uint64_t GetEndPointsBySpecifierCount(const char* targetSpecifier) const override;
    void GetEndPointsBySpecifier(const char* targetSpecifier,
                                 api::EndPoint* endPoints) const override;
    api::EndPoint GetSelfEndPoint() override;

    void GetTargetSpecifiers() const override;
    void LaunchApp(const char* targetSpecifier, bool focus, const char* cmdLine) const override;
    void IsAppInstalled(const char* targetSpecifier) const override;
    void IsAppRunning(const char* targetSpecifier) const override;
    void GetAppPath(const char* targetSpecifier) const override;

    // Sends like Send, but a failure is returned to the caller instead of being reported to the
    // error listeners (the C++ layer's requests hear their own failures); raises what the
    // client raises.
    zarn::servicemgr::api::Status SendForCaller(const api::TesralMessage& message) const;

    // All entries of the directory as one consistent copy (empty while a refresh is pending).
    std::vector<api::EndPoint> EndPointsSnapshot() const;

    // The delivery side, called by ZARNEventListener on the delivery thread. Endpoint lists go
    // to the directory, errors to the error listeners, every other known type to the message
    // listeners; unknown types are dropped. Nothing leaves it.
    void HandleEvent(zarn::servicemgr::api::EventData& event) override;

private:
    enum class Registration { NONE, IN_PROGRESS, DONE };

    // Counts a call into the service-manager client; refused once destruction has begun.
    class ClientCall {
    public:
        explicit ClientCall(const TesralMessageDispatcher& dispatcher);
        ~ClientCall();
        ClientCall(const ClientCall&) = delete;
        ClientCall& operator=(const ClientCall&) = delete;
        bool Admitted() const { return m_admitted; }

    private:
        const TesralMessageDispatcher& m_dispatcher;
        bool m_admitted;
    };

    // Makes the client (raises when the service library is not installed) and stores the
    // listeners without registering: CreateInstance registers once no lock is held.
    TesralMessageDispatcher(const char* appId, api::ITesralMessageListener* messageListener,
                            api::ITesralMessageListener* errorListener);

    void AddListener(api::ITesralMessageListener* listener, ListenerRegistry::List list);
    void RemoveListener(api::ITesralMessageListener* listener, ListenerRegistry::List list);
    void SetUpZARNListener();
    // Hands the message to the client; the status of a call refused during destruction is 0.
    zarn::servicemgr::api::Status SendEvent(const api::TesralMessage& message,
                                            std::string* type) const;
    // A failed send reaches the error listeners as an ErrorMessage, once while the same
    // failure lasts; a success ends the failure.
    void ReportSendOutcome(const std::string& type,
                           const zarn::servicemgr::api::Status& status) const;
    // Refuses new client calls, waits for the running ones, lets the client go and waits for
    // deliveries that are still running. Safe to call twice.
    void StopTraffic();

    static TesralMessageDispatcher* s_instance;

    // Delivers the library's own reports to the error listeners, never inside a host's call.
    void DeliverReport(const std::string& text);

    std::unique_ptr<zarn::servicemgr::api::IServiceManagerAPI> m_serviceManager;
    const std::string m_appId;
    mutable ListenerRegistry m_listeners;
    EndPointDirectory m_directory;

    // Guards everything below.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_progress;
    mutable uint64_t m_activeClientCalls;
    bool m_stopping;
    Registration m_registration;
    // The send failure being reported: its code, and how many more sends failed alike since.
    mutable bool m_sendFailing;
    mutable int32_t m_sendFailureCode;
    mutable uint64_t m_sendFailuresQuiet;

    // Last: it is stopped first, while everything it delivers through still exists.
    mutable ReportThread m_reports;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_MESSAGE_CONTROLLER_H
