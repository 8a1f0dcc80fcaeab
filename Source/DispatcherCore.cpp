/*
 * Connects the process's one raw dispatcher to the host's callbacks. Open claims the slot, obtains
 * the dispatcher and adds two listeners; a delivery then either settles a waiting request or goes
 * to the general message or error handler. Ask registers a request that ends by its answer, a
 * failure or its deadline, the last two handled on a timer thread. Calls to the host pass through
 * Run, which makes them directly or queues them for Dispatch with a pipe byte as wake-up. Close
 * drops what still waits and leads to Release, which gives up dispatcher and slot once no counted
 * call runs.
 */
#include "DispatcherCore.h"

#include <ErrorBody.h>
#include <ParsedXml.h>
#include <XmlSink.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "Diagnostics.h"
#include "TesralMessageController.h"
#include "ZARNEventListener.h"

namespace tesral {
namespace detail {

using orvix::tesral::impl::Diagnostics;
using orvix::tesral::impl::TesralMessageDispatcher;
using orvix::tesral::impl::ZARNEventListener;

namespace {

// The process's one Dispatcher of this layer, by its application id.
std::mutex s_slotMutex;
bool s_slotTaken = false;
std::string s_slotAppId;
// The core holding the slot: the refresh callback finds it here, so that an answer arriving
// after the core has gone (the dispatcher of a host outlives it) finds nothing.
std::weak_ptr<DispatcherCore> s_slotCore;

std::string ErrorText(const ErrorMessage& error) {
    return Text(error, &ErrorMessage::GetErrorSize, &ErrorMessage::GetError);
}

// The request type that a failure report of the service library names in its fault, if any:
// <fault><code>N</code><request>TYPE</request></fault>.
std::string FailedRequestOf(const ErrorMessage& error) {
    const std::string fault = Text(error, &ErrorMessage::GetFaultSize, &ErrorMessage::GetFault);
    orvix::tesral::impl::ParsedXml parsed(fault.c_str());
    rapidxml::xml_node<>* root = parsed.Root("fault");
    rapidxml::xml_node<>* request = root != nullptr ? root->first_node("request") : nullptr;
    // Copied with its explicit length, since rapidxml does not promise a terminated value, and
    // into a string of its own, since the parsed tree ends with this function.
    return request != nullptr ? std::string(request->value(), request->value_size())
                              : std::string();
}

// Reads the specifier from the four message types that carry one here. Any other type gives an
// empty string, which OnMessage compares like a real specifier when the request asked for that.
std::string SpecifierOf(const TesralMessage& message) {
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

// An error message the layer makes itself, for onError.
std::unique_ptr<ErrorMessage> MadeError(const std::string& text) {
    using namespace orvix::tesral::impl;
    const std::string body =
        XmlString([&text](XmlSink& sink) { ErrorBody::Write(sink, text.c_str(), "<fault/>"); });
    std::unique_ptr<ErrorMessage> error(new ErrorMessage());
    error->SetData(body.c_str());
    return error;
}

std::string Describe(std::exception_ptr failure) {
    try {
        // Rethrowing is how the text behind an exception_ptr is reached. The pointer must not be
        // null; FinishRequest checks that before it calls.
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

DispatcherCore::DispatcherCore(std::function<void(TesralMessage&)> onMessage,
                               std::function<void(ErrorMessage&)> onError, bool onHostLoop)
    : m_onMessage(std::move(onMessage)),
      m_onError(std::move(onError)),
      m_onHostLoop(onHostLoop),
      m_messages(*this, false),
      m_errors(*this, true) {
    // Without the host loop both pipe ends stay -1, which is also what Fd then returns.
    if (!m_onHostLoop) return;
    int ends[2];
    // Non-blocking on both ends, because Run writes and Dispatch reads while holding m_mutex: a
    // blocking call there would stall every other user of the core.
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw Error(std::string("no descriptor for the host's loop: ") + std::strerror(errno));
    }
    m_loopRead = ends[0];
    m_loopWrite = ends[1];
}

DispatcherCore::~DispatcherCore() {
    if (m_timer.joinable()) {
        // The last reference may go on the timer thread itself, once its callback returned.
        if (m_timer.get_id() == std::this_thread::get_id()) {
            // A thread cannot join itself, and destroying a std::thread that is still joinable
            // terminates the process, so detaching is what remains here.
            m_timer.detach();
        } else {
            m_timer.join();
        }
    }
    if (m_loopRead >= 0) ::close(m_loopRead);
    if (m_loopWrite >= 0) ::close(m_loopWrite);
}

void DispatcherCore::Open(const std::string& appId) {
    if (appId.empty()) {
        throw Error(
            "no dispatcher: the application id is empty (give the id the suite knows this "
            "application by)");
    }
    {
        std::lock_guard<std::mutex> lock(s_slotMutex);
        // This refusal lies outside the try block below, so Close is not called for it and the
        // slot of the core that holds it stays untouched.
        if (s_slotTaken) {
            throw Error("no dispatcher for " + appId +
                        ": this process has a tesral::Dispatcher for " + s_slotAppId +
                        " already; share that one (there is one dispatcher per "
                        "process)");
        }
        s_slotTaken = true;
        s_slotAppId = appId;
        s_slotCore = shared_from_this();
        m_holdsSlot = true;
    }
    try {
        // m_owned is filled in here: true when the dispatcher was made for this core, false when
        // an existing one was joined. Release deletes it only in the first case.
        m_raw = TesralMessageDispatcher::CreateInstance(appId.c_str(), nullptr, nullptr, m_owned);
        if (m_raw == nullptr) {
            const std::string reason = LastFailureReason();
            throw Error("no dispatcher for " + appId + ": " +
                        (reason.empty() ? std::string("unknown reason") : reason));
        }
        try {
            m_raw->AddMessageListener(&m_messages);
            m_raw->AddErrorListener(&m_errors);
        } catch (const std::exception& error) {
            const std::string reason = LastFailureReason();
            throw Error("no dispatcher for " + appId + ": " +
                        (reason.empty() ? error.what() : reason));
        }
    } catch (...) {
        // Gives the slot back and lets go of a dispatcher already obtained, so that a failed Open
        // does not block a later attempt in this process.
        Close();
        throw;
    }
}

void DispatcherCore::Close() {
    bool fromOwnCall = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A repeated call returns at once, even if the first one is still waiting for running
        // calls.
        if (m_closed) return;
        m_closed = true;
        m_requests.clear();  // no request callback runs after destruction
        m_refreshCallbacks.clear();
        m_loopQueue.clear();
        // If this thread is inside a counted call, waiting for m_running to become empty would
        // mean waiting for itself; the release is then left to the end of that call.
        fromOwnCall = std::find(m_running.begin(), m_running.end(), std::this_thread::get_id()) !=
                      m_running.end();
        // Wakes the timer thread, which leaves its loop when it sees m_closed.
        m_changed.notify_all();
    }
    // m_raw is null if Open failed before it had a dispatcher. The lock is released by now on
    // purpose: removal waits for listener calls on other threads, and those take m_mutex in
    // OnMessage and OnError.
    if (m_raw != nullptr) {
        // Waits for the listeners' calls on other threads (not on a delivering one).
        m_raw->RemoveMessageListener(&m_messages);
        m_raw->RemoveErrorListener(&m_errors);
    }
    if (fromOwnCall) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The flag cannot come too late: this thread's own entry stays in m_running until its
            // call returns, so no other call can be the last to end before this.
            m_releaseDeferred = true;
        }
        Diagnostics::Warning(
            "a tesral::Dispatcher was destroyed from inside one of its own handlers or "
            "callbacks: it cannot wait for that one, and finishes once it has returned");
        return;  // the last counted call to end calls Release
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // RunCounted adds no entry once m_closed is set, so the list can only shrink while this
        // waits.
        m_changed.wait(lock, [this] { return m_running.empty(); });
    }
    Release();
}

void DispatcherCore::Release() {
    std::thread timer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timer.joinable() && m_timer.get_id() != std::this_thread::get_id()) {
            // Moved out under the lock but joined after it, since the timer thread needs m_mutex
            // to notice the close. On the timer thread itself m_timer is left in place for the
            // destructor to detach.
            timer = std::move(m_timer);
        }
    }
    if (timer.joinable()) timer.join();  // it ends at once: the core is closed
    ITesralMessageDispatcher* raw = m_owned ? m_raw : nullptr;
    m_raw = nullptr;
    m_owned = false;
    const bool holdsSlot = m_holdsSlot;
    m_holdsSlot = false;
    // Captures plain values and not the core, because it may run on a detached thread after the
    // core has gone.
    auto release = [raw, holdsSlot] {
        // Deleted before the slot is freed, so that a new core cannot claim the slot while the old
        // dispatcher still exists.
        delete raw;
        if (!holdsSlot) return;
        std::lock_guard<std::mutex> lock(s_slotMutex);
        s_slotTaken = false;
        s_slotAppId.clear();
        s_slotCore.reset();
    };
    if (raw != nullptr && ZARNEventListener::OnDeliveryThread()) {
        // A delivery must not delete its own dispatcher; another thread does, once the
        // delivery has returned (the deletion waits for it).
        try {
            std::thread(release).detach();
            return;
        } catch (const std::exception& error) {
            // No thread could be started. The dispatcher stays alive and the slot stays taken with
            // it, so a later Open in this process is refused.
            Diagnostics::Warning(std::string("the dispatcher is left alive: ") + error.what());
            return;
        }
    }
    release();
}

// ---- Calls into the host -------------------------------------------------------------------

void DispatcherCore::Run(std::function<void()> call) {
    if (!m_onHostLoop) {
        RunCounted(call);
        return;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_closed) return;
    // One byte stands for a non-empty queue, not for one call: three calls queued in a row write a
    // single byte, at the first. Queue and pipe change under the same lock, which keeps the two in
    // step with Dispatch.
    const bool wasEmpty = m_loopQueue.empty();
    m_loopQueue.push_back(std::move(call));
    if (wasEmpty) {
        const char token = 1;
        while (::write(m_loopWrite, &token, 1) < 0 && errno == EINTR) {
        }
    }
}

void DispatcherCore::RunCounted(const std::function<void()>& call) {
    const std::shared_ptr<DispatcherCore> self = shared_from_this();  // lives through the call
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The check and the entry in m_running share one lock, so either Close sees this call and
        // waits for it, or the call sees m_closed and does not start.
        if (m_closed) return;
        m_running.push_back(std::this_thread::get_id());
    }
    try {
        call();
    } catch (const std::exception& error) {
        Diagnostics::Warning(std::string("a handler or callback of a tesral::Dispatcher raised: ") +
                             error.what() + "; it was stopped");
    } catch (...) {
        Diagnostics::Warning(
            "a handler or callback of a tesral::Dispatcher raised; it was stopped");
    }
    bool releaseNow = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Removes one entry only. A thread inside two nested calls, such as a handler that calls
        // Dispatch, is listed twice and stays listed until the outer call ends.
        m_running.erase(std::find(m_running.begin(), m_running.end(), std::this_thread::get_id()));
        // Closed from inside a call: the last one to end finishes the close.
        releaseNow = m_releaseDeferred && m_running.empty();
        // Cleared under the lock, so that a single call takes over the deferred release.
        if (releaseNow) m_releaseDeferred = false;
        m_changed.notify_all();
    }
    // Outside the lock, since Release takes m_mutex itself.
    if (releaseNow) Release();
}

int DispatcherCore::Fd() const {
    return m_loopRead;
}

std::size_t DispatcherCore::Dispatch(std::size_t max) {
    if (!m_onHostLoop) return 0;
    std::size_t ran = 0;
    // A callback may destroy the Dispatcher; this reference keeps the queue and the mutex alive
    // for the next turn of the loop.
    const std::shared_ptr<DispatcherCore> self = shared_from_this();
    // With five calls queued and max 2, two run and three stay. The byte then remains in the pipe,
    // so the descriptor still reads as ready. Calls queued meanwhile by a callback count towards
    // the same max.
    while (ran < max) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_loopQueue.empty()) break;
            call = std::move(m_loopQueue.front());
            m_loopQueue.pop_front();
            // The last call is being taken, so the wake-up byte goes too; the next Run finds the
            // queue empty and writes a new one.
            if (m_loopQueue.empty()) {
                char token;
                while (::read(m_loopRead, &token, 1) < 0 && errno == EINTR) {
                }
            }
        }
        RunCounted(call);
        ++ran;
    }
    return ran;
}

// ---- Deliveries ----------------------------------------------------------------------------

void DispatcherCore::Listener::HandleMessage(TesralMessage& message) {
    if (m_errors) {
        m_core.OnError(message);
    } else {
        m_core.OnMessage(message);
    }
}

void DispatcherCore::OnMessage(TesralMessage& message) {
    const std::string type = Type(message);
    Finish finish;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_closed) return;
        // Requests are appended at the end, so the oldest match gets the answer. One that has
        // already failed is skipped, as it only waits for the timer thread. With requests of one
        // type for specifiers "a" and "b", an answer carrying "b" passes over the first and
        // settles the second.
        for (auto request = m_requests.begin(); request != m_requests.end(); ++request) {
            if (request->failure || request->type != type) continue;
            if (request->bySpecifier && request->specifier != SpecifierOf(message)) continue;
            finish = std::move(request->finish);
            // Taken off the list under the lock, so that the timer thread cannot end the same
            // request as timed out.
            m_requests.erase(request);
            break;
        }
    }
    if (finish) {
        // Held by a shared pointer because std::function needs a copyable callable, which a
        // captured unique_ptr would prevent. The callback receives a clone of its own to keep.
        std::shared_ptr<TesralMessage> answer(message.Clone());
        Run([finish, answer]() mutable {
            finish(std::unique_ptr<TesralMessage>(answer->Clone()), nullptr);
        });
        return;
    }
    if (!m_onMessage) return;
    if (!m_onHostLoop) {
        // The reference is enough here: Run makes the call before it returns. On the host loop the
        // call comes after this delivery, so it needs the copy below.
        Run([this, &message] { m_onMessage(message); });
        return;
    }
    std::shared_ptr<TesralMessage> copy(message.Clone());
    Run([this, copy] { m_onMessage(*copy); });
}

void DispatcherCore::OnError(TesralMessage& message) {
    auto* error = dynamic_cast<ErrorMessage*>(&message);
    if (error == nullptr) return;
    // A request the service library could not hand to the router: its own request hears it.
    const std::string failed = FailedRequestOf(*error);
    if (!failed.empty()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The report names a type but no specifier, so the oldest waiting request of that type
        // takes the failure. Returning here keeps the report from m_onError; FinishRequest passes
        // it on if the request asked for that.
        for (Request& request : m_requests) {
            if (request.failure || request.type != failed) continue;
            FailLocked(request.id, std::make_exception_ptr(Error(ErrorText(*error))));
            return;
        }
    }
    if (!m_onError) return;
    if (!m_onHostLoop) {
        Run([this, error] { m_onError(*error); });
        return;
    }
    std::shared_ptr<ErrorMessage> copy(static_cast<ErrorMessage*>(error->Clone()));
    Run([this, copy] { m_onError(*copy); });
}

// ---- Sending -------------------------------------------------------------------------------

void DispatcherCore::Send(const TesralMessage& message) const {
    m_raw->Send(message);
}

void DispatcherCore::Refresh(std::function<void()> done) {
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Stored before the request goes out, so that an answer arriving during the call below
        // finds it.
        m_refreshCallbacks.emplace_back(++m_lastRefresh, std::move(done));
        id = m_lastRefresh;
    }
    m_raw->RefreshEndPoints(&DispatcherCore::Refreshed, nullptr);
    // Not pending any more, with the callback still waiting: the request never left.
    if (!m_raw->IsRefreshPending()) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto entry = m_refreshCallbacks.begin(); entry != m_refreshCallbacks.end(); ++entry) {
            // Looked up by number, since other threads may have added callbacks or Refreshed may
            // have taken them all; in that case nothing matches. A callback erased here is not
            // called.
            if (entry->first == id) {
                m_refreshCallbacks.erase(entry);
                break;
            }
        }
    }
}

void DispatcherCore::Refreshed(void*) {
    std::shared_ptr<DispatcherCore> core;
    {
        std::lock_guard<std::mutex> lock(s_slotMutex);
        core = s_slotCore.lock();
    }
    if (!core) return;
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
    {
        std::lock_guard<std::mutex> lock(core->m_mutex);
        // One answer serves all refreshes waiting at this moment; callbacks added later stay for
        // the next one. Swapping them out lets Run take m_mutex itself.
        callbacks.swap(core->m_refreshCallbacks);
    }
    for (auto& callback : callbacks) {
        if (callback.second) core->Run(std::move(callback.second));
    }
}

void DispatcherCore::Ask(const TesralMessage& request, bool bySpecifier,
                         const std::string& specifier, std::chrono::milliseconds timeout,
                         Finish finish, bool failureToOnError) {
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After a close the request is dropped without calling finish.
        if (m_closed) return;
        id = ++m_lastRequest;
        // Registered before the request leaves: its answer may arrive before Send returns.
        m_requests.push_back(Request{id, Type(request), bySpecifier, specifier, timeout,
                                     std::chrono::steady_clock::now() + timeout, std::move(finish),
                                     failureToOnError, nullptr});
        StartTimerLocked();
        // A timer thread waiting with nothing to end must see the new deadline.
        m_changed.notify_all();
    }
    std::exception_ptr failure;
    try {
        // The reference form raises std::bad_cast if the dispatcher is another implementation; the
        // handler below turns that into a failed request instead of letting it out of Ask.
        auto& own = dynamic_cast<TesralMessageDispatcher&>(*m_raw);
        const zarn::servicemgr::api::Status status = own.SendForCaller(request);
        if (status.code != 0) {
            // A code of 5 with an empty message, for example, ends the text with "the service
            // library gave no reason (code 5)".
            failure = std::make_exception_ptr(Error(
                "could not send " + Type(request) + ": " +
                (status.message.empty() ? "the service library gave no reason" : status.message) +
                " (code " + std::to_string(status.code) + ")"));
        }
    } catch (const std::exception& error) {
        failure =
            std::make_exception_ptr(Error("could not send " + Type(request) + ": " + error.what()));
    }
    if (failure) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // By id, as the request may have been answered and erased already; FailLocked then finds
        // nothing and changes nothing.
        FailLocked(id, failure);
    }
}

void DispatcherCore::FailLocked(uint64_t id, std::exception_ptr failure) {
    for (Request& request : m_requests) {
        if (request.id != id) continue;
        request.failure = failure;
        // Pulling the deadline forward makes the timer thread collect the request on its next
        // pass: one with 5000 ms to go ends now. The callback is not run here because the caller
        // holds m_mutex.
        request.deadline = std::chrono::steady_clock::now();
        m_changed.notify_all();
        return;
    }
}

void DispatcherCore::StartTimerLocked() {
    // Started with the first request and then kept for the life of the core, so there is one timer
    // thread at most.
    if (m_timer.joinable()) return;
    // The thread keeps the core alive; Close ends it.
    std::shared_ptr<DispatcherCore> self = shared_from_this();
    m_timer = std::thread([self] { self->ExpireRequests(); });
}

// The timer thread: ends each request whose deadline has passed, or that failed, outside the
// lock, and ends itself once the core is closed.
void DispatcherCore::ExpireRequests() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_closed) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Request> ended;
        // The maximum means that no deadline is pending. If now is 100 and the deadlines are 90
        // and 130, the first request is moved to ended and next becomes 130.
        auto next = std::chrono::steady_clock::time_point::max();
        for (auto request = m_requests.begin(); request != m_requests.end();) {
            if (request->deadline <= now) {
                ended.push_back(std::move(*request));
                request = m_requests.erase(request);
            } else {
                next = std::min(next, request->deadline);
                ++request;
            }
        }
        if (!ended.empty()) {
            lock.unlock();
            for (Request& request : ended) FinishRequest(request, nullptr);
            lock.lock();
            // The callbacks took time and the list may have changed while the lock was open, so
            // scan again instead of sleeping until an outdated deadline.
            continue;
        }
        if (next == std::chrono::steady_clock::time_point::max()) {
            // The lock is held from the scan to the wait, so a request added in between cannot
            // have its notification missed. A wake-up without cause merely leads to another scan.
            m_changed.wait(lock);
        } else {
            m_changed.wait_until(lock, next);
        }
    }
}

void DispatcherCore::FinishRequest(Request& request, std::unique_ptr<TesralMessage> answer) {
    std::exception_ptr failure = request.failure;
    // Neither an answer nor a recorded failure means the deadline passed, which becomes a
    // TimeoutError.
    if (!answer && !failure) {
        failure = std::make_exception_ptr(
            TimeoutError("no answer to " + request.type +
                         (request.specifier.empty() ? std::string() : " " + request.specifier) +
                         " within " + std::to_string(request.timeout.count()) + " ms"));
    }
    // Tests request.failure and not the local failure: a timeout reaches only finish, while a
    // failed request can be reported to m_onError as well, ahead of its own callback.
    if (request.failure && request.failureToOnError && m_onError) {
        std::shared_ptr<ErrorMessage> report(MadeError(Describe(request.failure)));
        Run([this, report] { m_onError(*report); });
    }
    Finish finish = std::move(request.finish);
    std::shared_ptr<TesralMessage> kept(answer.release());
    // If the core was closed after the request left the list, Run drops this call, so finish does
    // not run after the close. Without an answer, finish gets a null message together with the
    // failure.
    Run([finish, kept, failure]() {
        finish(std::unique_ptr<TesralMessage>(kept ? kept->Clone() : nullptr), failure);
    });
}

}  // namespace detail
}  // namespace tesral
