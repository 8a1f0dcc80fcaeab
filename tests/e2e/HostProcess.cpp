/*
 * Talks to a child program line by line: Command writes to its stdin, and Pump collects its stdout
 * into m_lines, with an unfinished line kept in m_partial. Wait, Expect and SkipTo search m_lines
 * through Find, which calls Pump until a line matches, time runs out or the output closes. Quit
 * and Exited end the process through Reap and fall back on Kill. A process that has been reaped
 * has m_pid -1, which keeps later calls from signalling or waiting for a pid that is no longer
 * this child's.
 */
#include "HostProcess.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ChildProcess.h"

namespace tesral_e2e {

HostProcess::HostProcess(const std::string& name, const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment, const std::string& workDir)
    : m_name(name) {
    ChildProcess::Options options;
    options.stdinFrom = ChildProcess::Stdin::Pipe;
    options.output = {1};
    options.workDir = workDir;
    ChildProcess child(argv, environment, options);
    m_pid = child.Pid();
    // Both ends are released, so they outlive the local `child` and are closed by this object.
    m_stdin = child.ReleaseStdin();
    m_stdout = child.ReleaseOutput();
}

HostProcess::~HostProcess() {
    Kill();
    if (m_stdin >= 0) close(m_stdin);
    if (m_stdout >= 0) close(m_stdout);
}

void HostProcess::Command(const std::string& line) {
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    // A pipe may take part of the text, so the loop goes on with the rest. Once Exited has closed
    // stdin, nothing is sent and no failure is recorded.
    while (left > 0 && m_stdin >= 0) {
        ssize_t n = write(m_stdin, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << m_name << ": cannot write command '" << line << "'";
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool HostProcess::Pump(int timeoutMs) {
    if (m_stdout < 0) return false;
    pollfd fd{m_stdout, POLLIN, 0};
    int ready = poll(&fd, 1, timeoutMs);
    // A timeout or an interrupted poll counts as still open; callers keep their own deadline and
    // call again.
    if (ready <= 0) return true;
    char buffer[65536];
    ssize_t n = read(m_stdout, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) {
        close(m_stdout);
        m_stdout = -1;
        return false;
    }
    m_partial.append(buffer, static_cast<size_t>(n));
    size_t start = 0, end;
    // With "rea" held over and "dy\nendp" read, "ready" becomes a line and "endp" waits in
    // m_partial for its newline.
    while ((end = m_partial.find('\n', start)) != std::string::npos) {
        m_lines.push_back(m_partial.substr(start, end - start));
        start = end + 1;
    }
    m_partial.erase(0, start);
    return true;
}

bool HostProcess::Wait(const std::string& prefix, std::string* line,
                       std::chrono::milliseconds timeout) {
    return Find(prefix, line, timeout, false);
}

bool HostProcess::Find(const std::string& prefix, std::string* line,
                       std::chrono::milliseconds timeout, bool dropEarlier) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Counts the lines already compared, so that after a Pump only the new ones are looked at.
    // This works because Pump appends to m_lines and removes nothing.
    size_t checked = 0;
    bool open = true;
    for (;;) {
        for (; checked < m_lines.size(); ++checked) {
            if (m_lines[checked].compare(0, prefix.size(), prefix) == 0) {
                if (line) *line = m_lines[checked];
                auto found = m_lines.begin() + static_cast<std::ptrdiff_t>(checked);
                // For the lines a, b, c and a match on b, a and c remain, or just c with
                // dropEarlier.
                m_lines.erase(dropEarlier ? m_lines.begin() : found, found + 1);
                return true;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Once the output has closed, what has been read is all there will be.
        if (left.count() <= 0 || !open) return false;
        // Pump returns after one read, perhaps without a complete line, hence the loop with a
        // freshly computed remainder.
        open = Pump(static_cast<int>(left.count()));
    }
}

std::string HostProcess::Expect(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::string line;
    if (Wait(prefix, &line, timeout)) return line;
    ADD_FAILURE() << m_name << ": no line beginning with '" << prefix << "' within "
                  << timeout.count() << " ms; unconsumed lines:\n"
                  << Pending();
    return {};
}

bool HostProcess::Has(const std::string& prefix) {
    while (m_stdout >= 0) {
        size_t before = m_lines.size() + m_partial.size();
        if (!Pump(0) || m_lines.size() + m_partial.size() == before) break;
    }
    // The matching line is not consumed, so a later Expect can still take it.
    for (const std::string& line : m_lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

std::string HostProcess::SkipTo(const std::string& prefix, std::chrono::milliseconds timeout) {
    std::string line;
    // Earlier lines are dropped only on a match; after a failure they are all still there for
    // Pending.
    if (Find(prefix, &line, timeout, true)) return line;
    ADD_FAILURE() << m_name << ": no line beginning with '" << prefix << "' within "
                  << timeout.count() << " ms; unconsumed lines:\n"
                  << Pending();
    return {};
}

std::string HostProcess::Pending() const {
    std::string text;
    for (const std::string& line : m_lines) {
        // Long lines are cut to 300 characters to keep failure messages readable.
        text += "  " + (line.size() > 300 ? line.substr(0, 300) + "..." : line) + "\n";
    }
    return text;
}

int HostProcess::Quit(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return -1;
    Command("quit");
    return Exited(timeout);
}

int HostProcess::Exited(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return -1;
    if (m_stdin >= 0) {
        // End of file on stdin also tells a child that reads its commands there that no more will
        // come.
        close(m_stdin);
        m_stdin = -1;
    }
    int status = Reap(timeout);
    // After a timeout m_pid is still set and Kill ends the process; if waitpid failed, Reap has
    // cleared it and Kill does nothing.
    if (status == -1) Kill();
    return status;
}

int HostProcess::Reap(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return status;
        }
        // An error other than an interruption means there is no such child to wait for, so the pid
        // is given up.
        if (done < 0 && errno != EINTR) {
            m_pid = -1;
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        // Keeps draining the output, so that the child never blocks on a full pipe.
        if (m_stdout >= 0) {
            Pump(20);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}

void HostProcess::Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    int status = 0;
    // Interrupted waits are repeated, as the child would otherwise stay a zombie.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
}

}  // namespace tesral_e2e
