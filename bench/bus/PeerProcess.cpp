/*
 * Starts a child with pipes on its stdin and stdout, waits for its first line and later ends it by
 * closing the stdin pipe. The constructor takes the pid and the pipe ends over from the
 * ChildProcess, so from then on Stop closes stdin and reaps the child. Stop sets what it has
 * released to -1, so a second call does nothing.
 */
#include "PeerProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"

namespace tesral_bench {

PeerProcess::PeerProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment) {
    tesral_e2e::ChildProcess::Options options;
    options.stdinFrom = tesral_e2e::ChildProcess::Stdin::Pipe;
    options.output = {1};
    tesral_e2e::ChildProcess child(argv, environment, options);
    m_pid = child.Pid();
    m_stdin = child.ReleaseStdin();
    int out = child.ReleaseOutput();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{out, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) < 0) break;
        char buffer[256];
        ssize_t n = read(out, buffer, sizeof buffer);
        // End of output before a line feed lands here, for instance when the child exits early,
        // and is reported below as not ready.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out);
    // The destructor does not run when the constructor throws, so the child has to be stopped by
    // hand here.
    if (text.find('\n') == std::string::npos) {
        Stop();
        throw std::runtime_error(argv.back() + " did not get ready");
    }
    m_ready = text.substr(0, text.find('\n'));
}

PeerProcess::~PeerProcess() {
    Stop();
}

void PeerProcess::Stop() {
    if (m_stdin >= 0) {
        close(m_stdin);
        m_stdin = -1;
    }
    if (m_pid <= 0) return;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // waitpid gives 0 while the child runs, its pid once reaped and -1 on an error; both of the
    // latter end the loop.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

}  // namespace tesral_bench
