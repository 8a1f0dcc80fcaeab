// The C++ layer of TesralMessage: texts as std::string, an owning dispatcher with std::function
// handlers, requests that give their answer to the caller and time out, and a listener that
// hands deliveries to the host's own thread (its main loop). Everything here is inline over the
// interface of <TesralMessageLib.h>, except the few functions and the class marked "in the
// library", which need its help.
//
// Threads and lifetimes follow the main header: handlers run on the service library's delivery
// thread unless a QueuedListener moves them to the host's thread; a message handed to a handler
// lives only until the handler returns.
#ifndef TESRAL_MESSAGE_LIB_HPP
#define TESRAL_MESSAGE_LIB_HPP

#include <TesralMessageLib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tesral {

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::ErrorMessage;
using orvix::tesral::api::GetAppPathMessage;
using orvix::tesral::api::GetTargetSpecifiersMessage;
using orvix::tesral::api::HostMessage;
using orvix::tesral::api::IsAppInstalledMessage;
using orvix::tesral::api::IsAppRunningMessage;
using orvix::tesral::api::ITesralMessageDispatcher;
using orvix::tesral::api::ITesralMessageListener;
using orvix::tesral::api::LaunchAppMessage;
using orvix::tesral::api::MessageUtil;
using orvix::tesral::api::SuiteMessage;
using orvix::tesral::api::TesralMessage;

// ---- Texts ---------------------------------------------------------------------------------

// Any text property read through its size and read members, for instance
// Text(error, &ErrorMessage::GetErrorSize, &ErrorMessage::GetError); the members may belong to a
// base class of the object's class. The text ends at its first NUL byte.
template <typename Object, typename Class, typename Size>
std::string Text(const Object& object, Size (Class::*size)() const,
                 void (Class::*read)(char*) const) {
    const Class& owner = object;
    // One spare byte keeps the text terminated even if a writer announced too little.
    std::vector<char> buffer(static_cast<std::size_t>((owner.*size)()) + 1, '\0');
    (owner.*read)(buffer.data());
    return std::string(buffer.data());
}

inline std::string Type(const TesralMessage& message) {
    return Text(message, &TesralMessage::GetTypeSize, &TesralMessage::GetType);
}

inline std::string AppId(const TesralMessage& message) {
    return Text(message, &TesralMessage::GetAppIdSize, &TesralMessage::GetAppId);
}

inline std::string Id(const EndPoint& endPoint) {
    return Text(endPoint, &EndPoint::GetIdSize, &EndPoint::GetId);
}

inline std::string AppId(const EndPoint& endPoint) {
    return Text(endPoint, &EndPoint::GetAppIdSize, &EndPoint::GetAppId);
}

// The whole envelope of the message.
inline std::string Xml(const TesralMessage& message) {
    return Text(message, &TesralMessage::GetXmlSize, &TesralMessage::ToXml);
}

namespace detail {

// Every payload byte, NUL bytes included: the size counts the bytes plus the terminator.
template <typename Message>
std::string PayloadOf(const Message& message) {
    const uint64_t size = message.GetPayloadSize();
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    message.GetPayload(buffer.data());
    return std::string(buffer.data(), size > 0 ? static_cast<std::size_t>(size - 1) : 0);
}

}  // namespace detail

inline std::string Payload(const HostMessage& message) {
    return detail::PayloadOf(message);
}

inline std::string Payload(const SuiteMessage& message) {
    return detail::PayloadOf(message);
}

// The message that an envelope describes, or null when the text cannot be read.
inline std::unique_ptr<TesralMessage> FromXml(const std::string& xml) {
    return std::unique_ptr<TesralMessage>(MessageUtil::CreateMessage(xml.c_str()));
}

// ---- In the library ------------------------------------------------------------------------

// Every entry of the dispatcher's directory as one consistent copy, also while answers are
// stored on another thread (empty while a refresh is pending). For a dispatcher of another
// implementation the entries are read one by one, which no answer can overrun.
TESRAL_API std::vector<EndPoint> EndPoints(const ITesralMessageDispatcher& dispatcher);

// Why the last ITesralMessageDispatcher::Create on the calling thread returned null, or why the
// dispatcher's registration for events raised on this thread since (the exception of
// AddMessageListener, AddErrorListener or RefreshEndPoints): for instance the path of the
// service library that was tried and the loader's message. Empty after a Create that returned a
// dispatcher, until such a registration fails.
TESRAL_API std::string LastFailureReason();

// Hands the messages it receives to a target listener on the host's own thread. HandleMessage,
// called on any thread (typically the delivery thread), queues a clone and makes Fd() readable;
// the host watches Fd() in its main loop (g_unix_fd_add, a QSocketNotifier, poll) and calls
// Dispatch there, which hands the waiting messages to the target in arrival order. Fd() stays
// readable exactly while messages wait; Dispatch does not need to read from it. When the queue
// holds `capacity` messages, a new one replaces the oldest waiting one, which is counted in
// Dropped().
//
// The host owns it and the target; it owns the queued clones and its descriptor. Remove it from
// the dispatcher (or delete the dispatcher) before destroying it. Dispatch is meant for one
// thread at a time; the target is called only from Dispatch, never under a lock.
class TESRAL_API QueuedListener : public ITesralMessageListener {
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 10000;

    // Raises std::system_error when no descriptor can be made. A capacity of 0 counts as 1.
    explicit QueuedListener(ITesralMessageListener& target,
                            std::size_t capacity = DEFAULT_CAPACITY);
    ~QueuedListener() override;
    QueuedListener(const QueuedListener&) = delete;
    QueuedListener& operator=(const QueuedListener&) = delete;

    void HandleMessage(TesralMessage& message) override;
    int Fd() const;
    // Hands up to `max` waiting messages to the target and returns how many it handed. An
    // exception of the target leaves Dispatch; the messages not yet handed stay queued.
    std::size_t Dispatch(std::size_t max = SIZE_MAX);
    uint64_t Dropped() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// ---- Errors --------------------------------------------------------------------------------

// What the layer raises; the text says what failed and why.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request that got no answer in time.
class TimeoutError : public Error {
public:
    using Error::Error;
};

// ---- Dispatcher ----------------------------------------------------------------------------

namespace detail {

// What a Dispatcher shares with the library's callbacks: its handlers, the requests waiting for
// their answers with the timer that expires them, and the waiting refresh callbacks. It lives
// until the raw dispatcher has been deleted, so no delivery outlives it.
class DispatcherState : public ITesralMessageListener {
public:
    using Finish = std::function<void(std::unique_ptr<TesralMessage>)>;

    DispatcherState(std::function<void(TesralMessage&)> onMessage,
                    std::function<void(ErrorMessage&)> onError)
        : m_onMessage(std::move(onMessage)), m_errors(std::move(onError)) {}

    ~DispatcherState() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_changed.notify_all();
        }
        if (m_timer.joinable()) m_timer.join();
    }

    // Answers of a waiting request go to it, every other message to the message handler.
    void HandleMessage(TesralMessage& message) override {
        const std::string type = Type(message);
        Finish finish;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto request = m_requests.begin(); request != m_requests.end(); ++request) {
                if (request->type != type) continue;
                if (request->bySpecifier && request->specifier != SpecifierOf(message)) continue;
                finish = std::move(request->finish);
                m_requests.erase(request);
                break;
            }
        }
        if (finish) {
            finish(std::unique_ptr<TesralMessage>(message.Clone()));
        } else if (m_onMessage) {
            m_onMessage(message);
        }
    }

    ITesralMessageListener* Errors() { return &m_errors; }

    // Waits for the answer of `type` (and, when `bySpecifier`, of that specifier) until the
    // timeout; `finish` gets the answer, or null at the timeout. Registered before the request
    // is sent, since its answer may arrive before Send returns.
    void Expect(const std::string& type, bool bySpecifier, const std::string& specifier,
                std::chrono::milliseconds timeout, Finish finish) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(Request{type, bySpecifier, specifier,
                                     std::chrono::steady_clock::now() + timeout,
                                     std::move(finish)});
        if (!m_timer.joinable()) m_timer = std::thread([this] { ExpireRequests(); });
        m_changed.notify_all();
    }

    uint64_t AddRefreshCallback(std::function<void()> callback) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refreshCallbacks.emplace_back(++m_lastRefresh, std::move(callback));
        return m_lastRefresh;
    }

    void DropRefreshCallback(uint64_t id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto entry = m_refreshCallbacks.begin(); entry != m_refreshCallbacks.end(); ++entry) {
            if (entry->first == id) {
                m_refreshCallbacks.erase(entry);
                return;
            }
        }
    }

    static void Refreshed(void* self) {
        auto* state = static_cast<DispatcherState*>(self);
        std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
        {
            std::lock_guard<std::mutex> lock(state->m_mutex);
            callbacks.swap(state->m_refreshCallbacks);
        }
        for (auto& callback : callbacks) {
            if (callback.second) callback.second();
        }
    }

private:
    struct Request {
        std::string type;
        bool bySpecifier;
        std::string specifier;
        std::chrono::steady_clock::time_point deadline;
        Finish finish;
    };

    class ErrorAdapter : public ITesralMessageListener {
    public:
        explicit ErrorAdapter(std::function<void(ErrorMessage&)> onError)
            : m_onError(std::move(onError)) {}
        void HandleMessage(TesralMessage& message) override {
            auto* error = dynamic_cast<ErrorMessage*>(&message);
            if (error != nullptr && m_onError) m_onError(*error);
        }

    private:
        std::function<void(ErrorMessage&)> m_onError;
    };

    static std::string SpecifierOf(const TesralMessage& message) {
        if (auto* m = dynamic_cast<const IsAppRunningMessage*>(&message)) {
            return Text(*m, &IsAppRunningMessage::GetTargetSpecifierSize,
                        &IsAppRunningMessage::GetTargetSpecifier);
        }
        if (auto* m = dynamic_cast<const IsAppInstalledMessage*>(&message)) {
            return Text(*m, &IsAppInstalledMessage::GetTargetSpecifierSize,
                        &IsAppInstalledMessage::GetTargetSpecifier);
        }
        if (auto* m = dynamic_cast<const GetAppPathMessage*>(&message)) {
            return Text(*m, &GetAppPathMessage::GetTargetSpecifierSize,
                        &GetAppPathMessage::GetTargetSpecifier);
        }
        if (auto* m = dynamic_cast<const LaunchAppMessage*>(&message)) {
            return Text(*m, &LaunchAppMessage::GetTargetSpecifierSize,
                        &LaunchAppMessage::GetTargetSpecifier);
        }
        return std::string();
    }

    // The timer thread: ends each request whose deadline has passed, outside the lock.
    void ExpireRequests() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            const auto now = std::chrono::steady_clock::now();
            std::vector<Finish> expired;
            auto next = std::chrono::steady_clock::time_point::max();
            for (auto request = m_requests.begin(); request != m_requests.end();) {
                if (request->deadline <= now) {
                    expired.push_back(std::move(request->finish));
                    request = m_requests.erase(request);
                } else {
                    next = std::min(next, request->deadline);
                    ++request;
                }
            }
            if (!expired.empty()) {
                lock.unlock();
                for (Finish& finish : expired) finish(nullptr);
                lock.lock();
                continue;
            }
            if (next == std::chrono::steady_clock::time_point::max()) {
                m_changed.wait(lock);
            } else {
                m_changed.wait_until(lock, next);
            }
        }
    }

    std::function<void(TesralMessage&)> m_onMessage;
    ErrorAdapter m_errors;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::list<Request> m_requests;
    std::vector<std::pair<uint64_t, std::function<void()>>> m_refreshCallbacks;
    uint64_t m_lastRefresh = 0;
    bool m_stopping = false;
    std::thread m_timer;
};

}  // namespace detail

// The owner of the process's dispatcher. The constructor makes (or joins) the one dispatcher of
// the process and adds its handlers; the destructor deletes the dispatcher, after which no
// handler or callback runs. Move-only; one Dispatcher per process, never destroyed from inside
// one of its own handlers or callbacks.
//
// onMessage receives every ordinary message that no waiting request takes, onError every error
// message (those of the bus and those the library makes when a send fails); both run on the
// service library's delivery thread, or on the thread whose Send failed. Request callbacks run
// on the delivery thread, or at their timeout on the Dispatcher's timer thread, which the first
// request starts. Any thread may call the operations.
class Dispatcher {
public:
    template <typename Answer>
    using Reply = std::function<void(std::unique_ptr<Answer> answer)>;  // null at the timeout

    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};

    // Raises Error with the reason (LastFailureReason) when no dispatcher can be made.
    Dispatcher(const std::string& appId, std::function<void(TesralMessage&)> onMessage,
               std::function<void(ErrorMessage&)> onError)
        : m_state(new detail::DispatcherState(std::move(onMessage), std::move(onError))) {
        m_raw = ITesralMessageDispatcher::Create(appId.c_str(), nullptr, nullptr);
        if (m_raw == nullptr) {
            const std::string reason = LastFailureReason();
            throw Error("no dispatcher for " + appId + ": " +
                        (reason.empty() ? std::string("unknown reason") : reason));
        }
        try {
            m_raw->AddMessageListener(m_state.get());
            m_raw->AddErrorListener(m_state->Errors());
        } catch (const std::exception& error) {
            Reset();
            const std::string reason = LastFailureReason();
            throw Error("no dispatcher for " + appId + ": " +
                        (reason.empty() ? error.what() : reason));
        }
    }

    ~Dispatcher() { Reset(); }

    Dispatcher(Dispatcher&& other) noexcept
        : m_raw(std::exchange(other.m_raw, nullptr)), m_state(std::move(other.m_state)) {}

    Dispatcher& operator=(Dispatcher&& other) noexcept {
        if (this != &other) {
            Reset();
            m_raw = std::exchange(other.m_raw, nullptr);
            m_state = std::move(other.m_state);
        }
        return *this;
    }

    void Send(const TesralMessage& message) const { m_raw->Send(message); }

    // Asks for a fresh directory; `done` runs on the delivery thread once the answer is
    // stored. When the request cannot be sent, `done` never runs and onError hears why.
    void RefreshEndPoints(std::function<void()> done = {}) {
        const uint64_t id = m_state->AddRefreshCallback(std::move(done));
        m_raw->RefreshEndPoints(&detail::DispatcherState::Refreshed, m_state.get());
        // Not pending any more, with the callback still waiting: the request never left.
        if (!m_raw->IsRefreshPending()) m_state->DropRefreshCallback(id);
    }

    std::vector<EndPoint> EndPoints() const { return tesral::EndPoints(*m_raw); }

    // The dispatcher itself, for the operations this class does not wrap; owned by this object.
    ITesralMessageDispatcher& Raw() const { return *m_raw; }

    // The five application questions. Each sends the request and gives the answer (a copy
    // owned by the caller) to `done`, or null when none came within `timeout`; the future forms
    // raise TimeoutError from get() instead. An answer is matched by its type and, for the four
    // questions about one application, by its target specifier; the oldest waiting request of
    // that kind takes it.
    void GetTargetSpecifiers(Reply<GetTargetSpecifiersMessage> done,
                             std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<GetTargetSpecifiersMessage>(false, std::string(), std::move(done), timeout);
    }
    std::future<std::unique_ptr<GetTargetSpecifiersMessage>> GetTargetSpecifiers(
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<GetTargetSpecifiersMessage>(false, std::string(), timeout);
    }

    void LaunchApp(const std::string& targetSpecifier, bool focus, const std::string& cmdLine,
                   Reply<LaunchAppMessage> done,
                   std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<LaunchAppMessage>(true, targetSpecifier, std::move(done), timeout, focus, cmdLine);
    }
    std::future<std::unique_ptr<LaunchAppMessage>> LaunchApp(
        const std::string& targetSpecifier, bool focus, const std::string& cmdLine,
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<LaunchAppMessage>(true, targetSpecifier, timeout, focus, cmdLine);
    }

    void IsAppInstalled(const std::string& targetSpecifier, Reply<IsAppInstalledMessage> done,
                        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<IsAppInstalledMessage>(true, targetSpecifier, std::move(done), timeout);
    }
    std::future<std::unique_ptr<IsAppInstalledMessage>> IsAppInstalled(
        const std::string& targetSpecifier,
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<IsAppInstalledMessage>(true, targetSpecifier, timeout);
    }

    void IsAppRunning(const std::string& targetSpecifier, Reply<IsAppRunningMessage> done,
                      std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<IsAppRunningMessage>(true, targetSpecifier, std::move(done), timeout);
    }
    std::future<std::unique_ptr<IsAppRunningMessage>> IsAppRunning(
        const std::string& targetSpecifier,
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<IsAppRunningMessage>(true, targetSpecifier, timeout);
    }

    void GetAppPath(const std::string& targetSpecifier, Reply<GetAppPathMessage> done,
                    std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<GetAppPathMessage>(true, targetSpecifier, std::move(done), timeout);
    }
    std::future<std::unique_ptr<GetAppPathMessage>> GetAppPath(
        const std::string& targetSpecifier,
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<GetAppPathMessage>(true, targetSpecifier, timeout);
    }

private:
    void Reset() {
        // The dispatcher first: once it is deleted no delivery uses the state any more.
        delete m_raw;
        m_raw = nullptr;
        m_state.reset();
    }

    // The request message of each question, with its arguments set.
    static void Fill(GetTargetSpecifiersMessage&, const std::string&) {}
    template <typename Question>
    static void Fill(Question& request, const std::string& targetSpecifier) {
        request.SetTargetSpecifier(targetSpecifier.c_str());
    }
    static void Fill(LaunchAppMessage& request, const std::string& targetSpecifier, bool focus,
                     const std::string& cmdLine) {
        request.SetTargetSpecifier(targetSpecifier.c_str());
        request.SetFocus(focus);
        request.SetCmdLine(cmdLine.c_str());
    }

    template <typename Answer, typename... Extra>
    void Ask(bool bySpecifier, const std::string& targetSpecifier, Reply<Answer> done,
             std::chrono::milliseconds timeout, Extra... extra) const {
        Answer request;
        Fill(request, targetSpecifier, extra...);
        m_state->Expect(Type(request), bySpecifier, targetSpecifier, timeout,
                        [done](std::unique_ptr<TesralMessage> answer) {
                            std::unique_ptr<Answer> typed(dynamic_cast<Answer*>(answer.get()));
                            if (typed) answer.release();
                            if (done) done(std::move(typed));
                        });
        m_raw->Send(request);
    }

    template <typename Answer, typename... Extra>
    std::future<std::unique_ptr<Answer>> AskForFuture(bool bySpecifier,
                                                      const std::string& targetSpecifier,
                                                      std::chrono::milliseconds timeout,
                                                      Extra... extra) const {
        auto promise = std::make_shared<std::promise<std::unique_ptr<Answer>>>();
        std::future<std::unique_ptr<Answer>> future = promise->get_future();
        const std::string what = targetSpecifier.empty() ? std::string() : " " + targetSpecifier;
        Ask<Answer>(
            bySpecifier, targetSpecifier,
            [promise, what, timeout](std::unique_ptr<Answer> answer) {
                if (answer) {
                    promise->set_value(std::move(answer));
                    return;
                }
                Answer request;
                promise->set_exception(std::make_exception_ptr(
                    TimeoutError("no answer to " + Type(request) + what + " within " +
                                 std::to_string(timeout.count()) + " ms")));
            },
            timeout, extra...);
        return future;
    }

    ITesralMessageDispatcher* m_raw = nullptr;
    std::unique_ptr<detail::DispatcherState> m_state;
};

}  // namespace tesral

#endif  // TESRAL_MESSAGE_LIB_HPP
