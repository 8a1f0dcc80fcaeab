/*
 * Runs a second thread that sleeps on a condition variable until the deadline passes or the
 * destructor disarms it. At the deadline it ends the process, with the status Answered stored or,
 * without one, UNAVAILABLE; one mutex guards the flags and that status.
 */
#include "Watchdog.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "ToolError.h"

namespace tesral_tool {

Watchdog::Watchdog(double timeoutSeconds) : m_timeoutSeconds(timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    m_thread = std::thread([this, deadline] { Run(deadline); });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disarmed = true;
    }
    // The lock is already released here: Run must take the mutex again to see m_disarmed and
    // return, or join would wait forever.
    m_wake.notify_all();
    m_thread.join();
}

void Watchdog::Answered(int status) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answered = true;
    m_status = status;
}

void Watchdog::Run(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_wake.wait_until(lock, deadline, [this] { return m_disarmed; })) return;
    // The lock stays held: the main thread cannot begin printing an answer meanwhile.
    if (m_answered) {
        // _exit does not flush stdio, so buffered output would be lost without this.
        std::fflush(stdout);
        _exit(m_status);
    }
    char line[96];
    std::snprintf(line, sizeof line, "tesral: no answer within %g s\n", m_timeoutSeconds);
    std::fputs(line, stderr);
    std::fflush(stdout);
    _exit(UNAVAILABLE);
}

}  // namespace tesral_tool
