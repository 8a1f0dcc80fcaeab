// Bounds a command by its --timeout. The library's calls may block (a router that is starting
// or stuck) and its answers may never come, so waiting is not left to them: when the time is
// up, a thread of its own ends the process at once. Before Answered that means no answer came,
// which it says on stderr, ending with status 3; after Answered the output is complete and only
// the cleanup is late, so it ends silently with the status given.
//
// Owned by the command it bounds, on one thread; the destructor disarms it and waits for its
// thread.
#ifndef TESRAL_TOOL_WATCHDOG_H
#define TESRAL_TOOL_WATCHDOG_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tesral_tool {

class Watchdog {
public:
    explicit Watchdog(double timeoutSeconds);
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    ~Watchdog();

    // The command's answer is in; call it before printing the answer, so that the timeout
    // never cuts a printed answer short. From here on the deadline ends the process with
    // `status`.
    void Answered(int status);

private:
    void Run(std::chrono::steady_clock::time_point deadline);

    const double m_timeoutSeconds;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_disarmed = false;
    bool m_answered = false;
    int m_status = 0;
    std::thread m_thread;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_WATCHDOG_H
