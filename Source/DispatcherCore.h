// What one tesral::Dispatcher of the C++ layer runs on: its handlers, the requests waiting for
// their answers with the timer thread that ends them, the waiting refresh callbacks, and, when the
// host runs it on its own loop, the queue of calls waiting for Dispatch.
//
// Rules:
// - Every call into the host goes through Run, which counts it (with its thread) while it runs,
//   stops its exceptions, and, on the host loop, only queues it. Close refuses new calls and
//   waits until the counted calls of other threads have ended.
// - At most one core owns the process's slot at a time; the process's dispatcher is deleted by
//   the core that made it, never by one that joined a dispatcher of the host.
// - No lock of the core is held while the host is called or the dispatcher is used.
//
// Owned through shared pointers by the Dispatcher and by the frames that call the host (so that
// a core closed from inside its own handler outlives that handler). Any thread may call it.
#ifndef TESRAL_DISPATCHER_CORE_H
#define TESRAL_DISPATCHER_CORE_H

#include <TesralMessageLib.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesral {
namespace detail {

class DispatcherCore : public std::enable_shared_from_this<DispatcherCore> {
public:
    using Finish = std::function<void(std::unique_ptr<TesralMessage>, std::exception_ptr)>;

    DispatcherCore(std::function<void(TesralMessage&)> onMessage,
                   std::function<void(ErrorMessage&)> onError, bool onHostLoop);
    ~DispatcherCore();
    DispatcherCore(const DispatcherCore&) = delete;
    DispatcherCore& operator=(const DispatcherCore&) = delete;

    // Takes the process's slot, makes or joins the dispatcher and adds the listeners. Raises
    // Error with the reason.
    void Open(const std::string& appId);
    // See the class comment and tesral::Dispatcher's destructor.
    void Close();

    ITesralMessageDispatcher& Raw() const { return *m_raw; }
    void Send(const TesralMessage& message) const;
    void Refresh(std::function<void()> done);
    // Registers the request, then sends it; a request that cannot leave ends at once.
    void Ask(const TesralMessage& request, bool bySpecifier, const std::string& specifier,
             std::chrono::milliseconds timeout, Finish finish, bool failureToOnError);

    int Fd() const;
    std::size_t Dispatch(std::size_t max);

private:
    class Listener : public ITesralMessageListener {
    public:
        Listener(DispatcherCore& core, bool errors) : m_core(core), m_errors(errors) {}
        void HandleMessage(TesralMessage& message) override;

    private:
        DispatcherCore& m_core;
        bool m_errors;
    };

    struct Request {
        uint64_t id;
        std::string type;
        bool bySpecifier;
        std::string specifier;
        std::chrono::milliseconds timeout;
        std::chrono::steady_clock::time_point deadline;
        Finish finish;
        bool failureToOnError;
        std::exception_ptr failure;  // set when it ended without an answer before its deadline
    };

    void OnMessage(TesralMessage& message);
    void OnError(TesralMessage& message);
    static void Refreshed(void* self);

    // Calls `call` now (counted) or, on the host loop, queues it for Dispatch.
    void Run(std::function<void()> call);
    void RunCounted(const std::function<void()>& call);
    // Ends the request `id` without an answer: at once on the timer thread.
    void FailLocked(uint64_t id, std::exception_ptr failure);
    void StartTimerLocked();
    void ExpireRequests();
    void FinishRequest(Request& request, std::unique_ptr<TesralMessage> answer);
    // The end of Close, once no counted call of another thread runs.
    void Release();

    std::function<void(TesralMessage&)> m_onMessage;
    std::function<void(ErrorMessage&)> m_onError;
    const bool m_onHostLoop;
    Listener m_messages;
    Listener m_errors;

    ITesralMessageDispatcher* m_raw = nullptr;
    bool m_owned = false;  // this core made the dispatcher and deletes it
    bool m_holdsSlot = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    bool m_releaseDeferred = false;  // closed from inside a counted call, which then releases
    std::vector<std::thread::id> m_running;  // one entry per counted call running
    std::list<Request> m_requests;
    uint64_t m_lastRequest = 0;
    std::vector<std::pair<uint64_t, std::function<void()>>> m_refreshCallbacks;
    uint64_t m_lastRefresh = 0;
    std::thread m_timer;
    std::deque<std::function<void()>> m_loopQueue;
    int m_loopRead = -1;
    int m_loopWrite = -1;
};

}  // namespace detail
}  // namespace tesral

#endif  // TESRAL_DISPATCHER_CORE_H
