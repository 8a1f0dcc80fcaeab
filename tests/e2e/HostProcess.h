// A test host program running as a child process, driven over its stdin and stdout (one command
// or one event per line). Owned by the test fixture; not thread-safe: one test thread uses it.
#ifndef TESRAL_E2E_HOST_PROCESS_H
#define TESRAL_E2E_HOST_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

namespace tesral_e2e {

class HostProcess {
public:
    // Starts `program` with the given arguments, environment ("NAME=value" entries) and working
    // directory. stderr stays the test's own, so sanitizer reports show in the test output.
    HostProcess(const std::string& name, const std::vector<std::string>& argv,
                const std::vector<std::string>& environment, const std::string& workDir);
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;
    // Kills the process if it is still running.
    ~HostProcess();

    const std::string& Name() const { return m_name; }
    pid_t Pid() const { return m_pid; }
    bool Running() const { return m_pid > 0; }

    void Command(const std::string& line);

    // Waits up to `timeout` for a line beginning with `prefix` and takes it out of the lines
    // received so far; lines it passes over stay for later calls. Returns the empty text and
    // records a test failure when no such line comes.
    std::string Expect(const std::string& prefix,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Like Expect, without recording a failure.
    bool Wait(const std::string& prefix, std::string* line, std::chrono::milliseconds timeout);
    // Reads what has arrived by now, without waiting, and tells whether a line with that prefix
    // is among the unconsumed lines.
    bool Has(const std::string& prefix);
    // Like Expect, and drops the lines before the one found as well.
    std::string SkipTo(const std::string& prefix,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Every line received and not consumed yet, for failure messages.
    std::string Pending() const;

    // Sends "quit" and waits for the exit; returns the wait status, or -1 (after killing the
    // process) when it did not exit in time.
    int Quit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for a process that was told to end by itself; returns as Quit does.
    int Exited(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // SIGKILL and reap.
    void Kill();

private:
    // Reads whatever arrives within `timeoutMs`; false once the output has closed.
    bool Pump(int timeoutMs);
    bool Find(const std::string& prefix, std::string* line, std::chrono::milliseconds timeout,
              bool dropEarlier);
    int Reap(std::chrono::milliseconds timeout);

    std::string m_name;
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    std::string m_partial;
    std::deque<std::string> m_lines;
};

}  // namespace tesral_e2e

#endif  // TESRAL_E2E_HOST_PROCESS_H
