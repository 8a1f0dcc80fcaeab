// The process-wide dispatcher behind ITesralMessageDispatcher, and the event listener through
// which the service library hands it every event of the bus.
//
// Threads: host calls arrive on any host thread; deliveries arrive on the service library's
// delivery thread. One mutex guards the listener lists, the endpoint directory and the refresh
// state, and it is never held while calling out (listeners, the refresh callback, the
// service-manager client), so a listener may call back into the dispatcher freely.
#ifndef TESRAL_MESSAGE_CONTROLLER_H
#define TESRAL_MESSAGE_CONTROLLER_H

#include <TesralMessageLib.h>
#include <VxServiceManagerAPI.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class TesralMessageDispatcher;

// Registered once with the service library under ZARN_SERVICE_ID. Finished rebuilds each event
// as a message and hands it to its dispatcher; nothing it catches ever reaches the service
// library. Owned by the dispatcher, which deletes it only after the service library has been
// terminated, so the dispatcher outlives every call of Finished.
class ZARNEventListener : public zarn::servicemgr::api::IEventDataListener {
public:
    explicit ZARNEventListener(TesralMessageDispatcher& dispatcher);
    ~ZARNEventListener() override;

    ZARNEventListener(const ZARNEventListener&) = delete;
    ZARNEventListener& operator=(const ZARNEventListener&) = delete;

    // Runs on the delivery thread. Endpoint lists go to the directory, errors to the error
    // listeners, every other known type to the message listeners; unknown types are dropped.
    void Finished(zarn::servicemgr::api::EventData& event) override;

private:
    TesralMessageDispatcher& m_dispatcher;
};

// The one dispatcher of the process (see ITesralMessageDispatcher for what a host may rely on).
// It owns the service-manager client, the event listener and the directory; it never owns a
// listener.
class TesralMessageDispatcher : public api::ITesralMessageDispatcher {
public:
    // The service id of every event sent and of the one registration.
    static const std::string ZARN_SERVICE_ID;

    // The body of ITesralMessageDispatcher::Create: serialised with destruction.
    static api::ITesralMessageDispatcher* CreateInstance(
        const char* appId, api::ITesralMessageListener* messageListener,
        api::ITesralMessageListener* errorListener);

    // Raises when the service library is not installed or the registration fails.
    TesralMessageDispatcher(const char* appId, api::ITesralMessageListener* messageListener,
                            api::ITesralMessageListener* errorListener);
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

    // The delivery side, used by ZARNEventListener on the delivery thread.

    // Stores an endpoint-list answer, ends a pending refresh and then calls its callback.
    void SetEndPoints(api::EndPoint sourceEndPoint, uint64_t count, const api::EndPoint* endPoints);
    void DeliverToMessageListeners(api::TesralMessage& message);
    void DeliverToErrorListeners(api::TesralMessage& message);
    // Brackets one Finished call, so that destruction can wait for it to end.
    void EnterDelivery();
    void LeaveDelivery();

private:
    enum class ListenerList { MESSAGES, ERRORS };
    enum class Registration { NONE, IN_PROGRESS, DONE };

    // One walk over a snapshot of a listener list. Another thread that removes a listener
    // clears its entries here, and waits while `calling` is that listener.
    struct Delivery {
        std::thread::id thread;
        ListenerList list;
        std::vector<api::ITesralMessageListener*> pending;
        api::ITesralMessageListener* calling;
    };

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

    void AddListener(api::ITesralMessageListener* listener, ListenerList list);
    void RemoveListener(api::ITesralMessageListener* listener, ListenerList list);
    void SetUpZARNListener();
    void Deliver(ListenerList list, api::TesralMessage& message);
    // Refuses new client calls, waits for the running ones, terminates the client and waits
    // for deliveries that are still running. Safe to call twice.
    void StopTraffic();

    std::vector<api::ITesralMessageListener*>& ListFor(ListenerList list);
    template <typename Match>
    uint64_t CountMatches(Match match) const;
    template <typename Match>
    void CopyMatches(Match match, api::EndPoint* endPoints) const;

    static TesralMessageDispatcher* s_instance;

    std::unique_ptr<zarn::servicemgr::api::IServiceManagerAPI> m_serviceManager;
    std::unique_ptr<ZARNEventListener> m_eventListener;
    std::vector<api::ITesralMessageListener*> m_messageListeners;
    std::vector<api::ITesralMessageListener*> m_errorListeners;
    std::string m_appId;
    std::vector<api::EndPoint> m_endPoints;
    api::EndPoint m_selfEndPoint;
    bool m_refreshPending;
    void (*m_refreshCallback)(void*);
    void* m_refreshContext;

    // Guards every field above except m_serviceManager and m_appId, which do not change while
    // traffic runs, and everything below.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_progress;
    std::vector<Delivery*> m_deliveries;
    uint64_t m_activeDeliveries;
    mutable uint64_t m_activeClientCalls;
    bool m_stopping;
    Registration m_registration;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_MESSAGE_CONTROLLER_H
