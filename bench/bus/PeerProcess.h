// A benchmark peer: this same program started again in a peer role, with the private bus's
// environment. Its first output line says it is ready; closing its stdin ends it. Used by one
// thread; the destructor closes stdin and reaps it (killing it after 10 s).
#ifndef TESRAL_BENCH_PEER_PROCESS_H
#define TESRAL_BENCH_PEER_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tesral_bench {

class PeerProcess {
public:
    // Throws std::runtime_error when it cannot start or prints no line within 10 s.
    PeerProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment);
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess();

    // The first line it printed.
    const std::string& ReadyLine() const { return m_ready; }
    pid_t Pid() const { return m_pid; }

private:
    void Stop();

    pid_t m_pid = -1;
    int m_stdin = -1;
    std::string m_ready;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_PEER_PROCESS_H
