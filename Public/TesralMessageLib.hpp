// The C++ layer of TesralMessage: texts as std::string, an owning dispatcher with std::function
// handlers, requests that give their answer to the caller and time out, and a listener that
// hands deliveries to the host's own thread (its main loop). The text helpers are inline over the
// interface of <TesralMessageLib.h>; the functions marked "in the library", QueuedListener and
// Dispatcher live in the library, which they need.
//
// Threads and lifetimes follow the main header: handlers run on the service library's delivery
// thread unless a QueuedListener, or a Dispatcher made with Delivery::ON_HOST_LOOP, moves them
// to the host's thread; a message handed to a handler lives only until the handler returns. A
// Dispatcher starts one thread of its own, its timer thread, with its first request.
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
#include <type_traits>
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
// the dispatcher (or delete the dispatcher) before destroying it; the target may destroy it from
// inside its HandleMessage, and Dispatch then returns once the target has. Dispatch is meant for
// one thread at a time; the target is called only from Dispatch, never under a lock.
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
    std::shared_ptr<State> m_state;  // shared with a running Dispatch
};

// ---- Errors --------------------------------------------------------------------------------

// What the layer raises; the text says what failed and why.
class TESRAL_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A request that got no answer in time.
class TESRAL_API TimeoutError : public Error {
public:
    using Error::Error;
};

// ---- Dispatcher ----------------------------------------------------------------------------

namespace detail {
// In the library: the handlers, the waiting requests and the threads of one Dispatcher.
class DispatcherCore;
}  // namespace detail

// The owner of the process's dispatcher, with std::function handlers and requests that give
// their answer to the caller. Move-only; at most one Dispatcher per process at a time (a second
// raises Error naming the first one's application id). The constructor makes the process's
// dispatcher, or joins one the host made itself with ITesralMessageDispatcher::Create; the
// destructor deletes it only when it made it, so a host's own pointer never dangles.
//
// onMessage receives every ordinary message that no waiting request takes, onError every error
// message (those of the bus and those the library makes when a send fails). Where they, the
// request callbacks and the refresh callbacks run:
// - Delivery::ON_DELIVERY_THREAD (the default): on the service library's delivery thread, and
//   the request callbacks that end without an answer (a timeout, a request that could not
//   leave) on the Dispatcher's timer thread, which the first request starts and destruction
//   ends. Library-made errors come from the library's report thread (see the main header).
// - Delivery::ON_HOST_LOOP: all of them are queued and run inside Dispatch, on the host's own
//   thread; Fd() is readable exactly while calls wait, so a main loop watches it
//   (g_unix_fd_add, a QSocketNotifier, poll) and calls Dispatch. A message handed on this way
//   is a copy that lives until its handler returns.
// No handler or callback runs inside a call of the host to this class, and none runs after the
// destructor has returned: it waits for the ones running on other threads. Destroyed from inside
// one of its own handlers or callbacks, it cannot wait for that one: it stops every other, logs
// a warning, and finishes (deleting the dispatcher) once that handler has returned.
// An exception of a handler or callback is stopped and logged (TESRAL_LOG=warning).
// Any thread may call the operations.
class TESRAL_API Dispatcher {
    // Takes part in overloading only for the two callback forms, so that a timeout of another
    // unit still selects the future form.
    template <typename Done, typename Answer>
    using CallbackFor =
        std::enable_if_t<std::is_invocable_v<Done&, std::unique_ptr<Answer>> ||
                         std::is_invocable_v<Done&, std::unique_ptr<Answer>, std::exception_ptr>>;

public:
    // Gets the answer (a copy owned by the callback), or null when none came in time or the
    // request could not leave (onError then hears why).
    template <typename Answer>
    using Reply = std::function<void(std::unique_ptr<Answer> answer)>;
    // Gets the answer, or null and the failure: TimeoutError when no answer came in time,
    // Error with the library's reason when the request could not leave or reach the router.
    template <typename Answer>
    using Result = std::function<void(std::unique_ptr<Answer> answer, std::exception_ptr failure)>;

    enum class Delivery { ON_DELIVERY_THREAD, ON_HOST_LOOP };

    static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};

    // Raises Error with the reason (LastFailureReason) when no dispatcher can be made, for an
    // empty application id, and while another Dispatcher lives.
    Dispatcher(const std::string& appId, std::function<void(TesralMessage&)> onMessage,
               std::function<void(ErrorMessage&)> onError,
               Delivery delivery = Delivery::ON_DELIVERY_THREAD);
    ~Dispatcher();
    Dispatcher(Dispatcher&& other) noexcept;
    Dispatcher& operator=(Dispatcher&& other) noexcept;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // A failure reaches onError (see the main header). The operations of a moved-from
    // Dispatcher raise Error.
    void Send(const TesralMessage& message) const;

    // Asks for a fresh directory; `done` runs once the answer is stored. When the request
    // cannot be sent, `done` never runs and onError hears why.
    void RefreshEndPoints(std::function<void()> done = {});

    std::vector<EndPoint> EndPoints() const;

    // The dispatcher itself, for the operations this class does not wrap.
    ITesralMessageDispatcher& Raw() const;

    // Delivery::ON_HOST_LOOP: the descriptor to watch, and the call that runs up to `max`
    // waiting handlers and callbacks on the calling thread (returns how many ran). -1 and 0 in
    // the other mode.
    int Fd() const;
    std::size_t Dispatch(std::size_t max = SIZE_MAX);

    // The five application questions. Each sends the request and gives the answer to `done`
    // (Reply or Result), or to the future, whose get() raises TimeoutError when none came
    // within `timeout` and Error at once when the request could not leave. An answer is
    // matched by its type and, for the four questions about one application, by its target
    // specifier; the oldest waiting request of that kind takes it.
    template <typename Done, typename = CallbackFor<Done, GetTargetSpecifiersMessage>>
    void GetTargetSpecifiers(Done done, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<GetTargetSpecifiersMessage>(
            false, std::string(), ToResult<GetTargetSpecifiersMessage>(std::move(done)), timeout);
    }
    std::future<std::unique_ptr<GetTargetSpecifiersMessage>> GetTargetSpecifiers(
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<GetTargetSpecifiersMessage>(false, std::string(), timeout);
    }

    template <typename Done, typename = CallbackFor<Done, LaunchAppMessage>>
    void LaunchApp(const std::string& targetSpecifier, bool focus, const std::string& cmdLine,
                   Done done, std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<LaunchAppMessage>(true, targetSpecifier, ToResult<LaunchAppMessage>(std::move(done)),
                              timeout, focus, cmdLine);
    }
    std::future<std::unique_ptr<LaunchAppMessage>> LaunchApp(
        const std::string& targetSpecifier, bool focus, const std::string& cmdLine,
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<LaunchAppMessage>(true, targetSpecifier, timeout, focus, cmdLine);
    }

    template <typename Done, typename = CallbackFor<Done, IsAppInstalledMessage>>
    void IsAppInstalled(const std::string& targetSpecifier, Done done,
                        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<IsAppInstalledMessage>(true, targetSpecifier,
                                   ToResult<IsAppInstalledMessage>(std::move(done)), timeout);
    }
    std::future<std::unique_ptr<IsAppInstalledMessage>> IsAppInstalled(
        const std::string& targetSpecifier,
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<IsAppInstalledMessage>(true, targetSpecifier, timeout);
    }

    template <typename Done, typename = CallbackFor<Done, IsAppRunningMessage>>
    void IsAppRunning(const std::string& targetSpecifier, Done done,
                      std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<IsAppRunningMessage>(true, targetSpecifier,
                                 ToResult<IsAppRunningMessage>(std::move(done)), timeout);
    }
    std::future<std::unique_ptr<IsAppRunningMessage>> IsAppRunning(
        const std::string& targetSpecifier,
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<IsAppRunningMessage>(true, targetSpecifier, timeout);
    }

    template <typename Done, typename = CallbackFor<Done, GetAppPathMessage>>
    void GetAppPath(const std::string& targetSpecifier, Done done,
                    std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        Ask<GetAppPathMessage>(true, targetSpecifier, ToResult<GetAppPathMessage>(std::move(done)),
                               timeout);
    }
    std::future<std::unique_ptr<GetAppPathMessage>> GetAppPath(
        const std::string& targetSpecifier,
        std::chrono::milliseconds timeout = DEFAULT_TIMEOUT) const {
        return AskForFuture<GetAppPathMessage>(true, targetSpecifier, timeout);
    }

private:
    // What the library calls when a request ends: the answer, or null and the failure;
    // `failureToOnError` hands a failure other than a timeout to onError as well (for the
    // Reply form, which cannot carry it).
    using Finish = std::function<void(std::unique_ptr<TesralMessage>, std::exception_ptr)>;
    struct Ending {
        Finish finish;
        bool failureToOnError;
    };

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

    // Both callback forms as a Result; a Reply hears a failure as null.
    template <typename Answer, typename Done>
    static std::pair<Result<Answer>, bool> ToResult(Done done) {
        if constexpr (std::is_invocable_v<Done&, std::unique_ptr<Answer>, std::exception_ptr>) {
            return {Result<Answer>(std::move(done)), false};
        } else {
            Reply<Answer> reply(std::move(done));
            return {[reply](std::unique_ptr<Answer> answer, std::exception_ptr) {
                        if (reply) reply(std::move(answer));
                    },
                    true};
        }
    }

    template <typename Answer, typename... Extra>
    void Ask(bool bySpecifier, const std::string& targetSpecifier,
             std::pair<Result<Answer>, bool> done, std::chrono::milliseconds timeout,
             Extra... extra) const {
        Answer request;
        Fill(request, targetSpecifier, extra...);
        Result<Answer> result = std::move(done.first);
        Finish finish = [result](std::unique_ptr<TesralMessage> answer,
                                 std::exception_ptr failure) {
            std::unique_ptr<Answer> typed;
            if (dynamic_cast<Answer*>(answer.get()) != nullptr) {
                typed.reset(static_cast<Answer*>(answer.release()));
            }
            if (result) result(std::move(typed), failure);
        };
        SendRequest(request, bySpecifier, targetSpecifier, timeout,
                    Ending{std::move(finish), done.second});
    }

    template <typename Answer, typename... Extra>
    std::future<std::unique_ptr<Answer>> AskForFuture(bool bySpecifier,
                                                      const std::string& targetSpecifier,
                                                      std::chrono::milliseconds timeout,
                                                      Extra... extra) const {
        auto promise = std::make_shared<std::promise<std::unique_ptr<Answer>>>();
        std::future<std::unique_ptr<Answer>> future = promise->get_future();
        Result<Answer> result = [promise](std::unique_ptr<Answer> answer,
                                          std::exception_ptr failure) {
            if (answer) {
                promise->set_value(std::move(answer));
            } else {
                promise->set_exception(failure);
            }
        };
        Ask<Answer>(bySpecifier, targetSpecifier, {std::move(result), false}, timeout, extra...);
        return future;
    }

    // In the library: registers the request, then sends it; a request that cannot leave ends
    // at once (on the timer thread, or through the host's loop) with the library's reason.
    void SendRequest(const TesralMessage& request, bool bySpecifier,
                     const std::string& targetSpecifier, std::chrono::milliseconds timeout,
                     Ending ending) const;
    detail::DispatcherCore& Core() const;

    std::shared_ptr<detail::DispatcherCore> m_core;
};

}  // namespace tesral

#endif  // TESRAL_MESSAGE_LIB_HPP
