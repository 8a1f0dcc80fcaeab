// The thread that writes a participant's direct connections while it sends in quick
// succession, so that what is queued for one receiver meanwhile leaves in one write instead of
// one write per message: a write to a socket costs the sender about the same for one message
// as for twenty, and one per receiver per message was most of a fan-out's time.
//
// It sleeps until poked, then runs rounds of writes (the Round it was given, which takes the
// owner's lock itself) for as long as work comes within its spin; a sender that finds it Hot
// only queues and pokes it. A sender that finds it asleep writes at once itself (a lone
// message waits for no thread), and pokes it when the previous message came within the spin,
// so that a stream is handed over from its second message on.
//
// A stream to one receiver stays with its sender, which holds what it sends while the receiver
// has not read what came before (DirectPlane::Leave::WHEN_READ) and writes it with the next
// send that finds the receiver has read. Held frames that no send comes for are this thread's:
// after Hold, it asks Due (without the owner's lock) in its spin, and runs a round once that
// says no send is coming for them. Owned by the Launcher's link; Hot, Poke and Hold may be
// called from any thread, the destructor from any but its own.
#ifndef ZARN_LAUNCHER_SENDINGTHREAD_H
#define ZARN_LAUNCHER_SENDINGTHREAD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zarn {
namespace launcher {

class SendingThread {
public:
    // One round: writes what waits and returns whether more can be written at once.
    using Round = std::function<bool()>;
    // Whether frames held for a busy receiver are to be written now; called often, so cheap.
    using Due = std::function<bool()>;

    // Starts the thread; spin is how long it looks for more work before it sleeps (above
    // zero). Throws std::system_error when no thread can be made.
    SendingThread(Round round, Due due, std::chrono::microseconds spin);
    // Stops and joins the thread.
    ~SendingThread();
    SendingThread(const SendingThread&) = delete;
    SendingThread& operator=(const SendingThread&) = delete;

    // Whether the thread is looking for work: what is queued and poked now is written without
    // a wake-up (should it fall asleep meanwhile, the poke wakes it).
    bool Hot() const { return !m_sleeping.load(); }
    // Something was queued, or a stream has begun: the thread runs a round soon.
    void Poke();
    // Frames are held for a busy receiver: the thread runs a round once Due says so, and
    // does not sleep before.
    void Hold();

private:
    void Run();

    void Wake();

    const Round m_round;
    const Due m_due;
    const std::chrono::microseconds m_spin;
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_sleeping{true};
    std::atomic<bool> m_stop{false};
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_SENDINGTHREAD_H
