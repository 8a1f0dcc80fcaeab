// A private dbus-broker for the benchmarks and the reliability scripts: the broker's launcher
// started on a listening socket of our own (as a socket unit would hand it over) from a copy
// of the project's bus configuration, in a temporary directory laid out like the tests'
// private bus (data-home/, data-dir/, config/, runtime/, bus).
//
// The launcher insists on logging to the journal's socket; it runs in a mount namespace of its
// own in which a tmpfs covers /run/systemd and a socket of ours stands where the journal's
// would be, so the machine's journal and services are never involved. A helper process holds
// that socket and copies every warning the broker logs to stderr ("broker: ..."), which is
// where a broker that drops a peer for its quota says so. No systemd manager is started, so
// the broker cannot activate anything: whoever uses it starts the router by hand.
//
// Used by one thread; the destructor kills the broker, its launcher and the helper, and
// removes the directory.
#ifndef TESRAL_BENCH_PRIVATE_BROKER_H
#define TESRAL_BENCH_PRIVATE_BROKER_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tesral_bench {

class PrivateBroker {
public:
    // Throws std::runtime_error when the broker does not answer within 10 s.
    explicit PrivateBroker(const std::string& sessionConf);
    PrivateBroker(const PrivateBroker&) = delete;
    PrivateBroker& operator=(const PrivateBroker&) = delete;
    ~PrivateBroker();

    // The temporary directory; its "bus" is the socket.
    const std::string& Root() const { return m_root; }
    std::string Address() const { return "unix:path=" + m_root + "/bus"; }
    // The process that routes the messages (not its launcher, which the bus names as its
    // owner because it created the socket).
    pid_t BrokerPid() const { return m_broker; }
    pid_t LauncherPid() const { return m_launcher; }
    // This process's environment with the bus address and the XDG directories replaced.
    std::vector<std::string> Environment() const;

private:
    void Stop();
    // Writes the configuration the broker accepts; returns its path.
    std::string WriteConfig(const std::string& sessionConf) const;

    std::string m_root;
    // The helper holding the namespace and the journal socket; the launcher is its child.
    pid_t m_helper = -1;
    pid_t m_launcher = -1;
    pid_t m_broker = -1;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_PRIVATE_BROKER_H
