// A private D-Bus session bus: a dbus-daemon started from the build tree's bus configuration,
// in its own process group, with temporary XDG data, config and runtime directories and this
// bus's address in its environment, so that the router it activates sees only those. The
// user's own session bus is never involved.
//
// With TESRAL_TEST_BUS=broker the bus is dbus-broker instead (scripts/private-broker, from the
// same configuration). The broker activates services only through a systemd user manager, which
// is never started here, so the bus starts the router itself once the broker answers, by the
// same command line the daemon would activate it with, and starts it again when it is killed
// by a signal (as the launchers' next call would have the daemon do). A router that exits by
// itself (idle) stays gone: CanActivate() tells tests that need the next call to start it.
//
// Used by one thread (a thread of its own waits for the router it started); the destructor
// kills the router, the bus and everything in the bus's process group, and removes the
// directory.
#ifndef TESRAL_E2E_PRIVATE_BUS_H
#define TESRAL_E2E_PRIVATE_BUS_H

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tesral_e2e {

class PrivateBus {
public:
    static constexpr const char* ROUTER_NAME = "com.orvix.zarn.Router";

    enum class Kind { DAEMON, BROKER };
    // TESRAL_TEST_BUS: "broker" for dbus-broker; unset, empty or "daemon" for dbus-daemon.
    // Throws std::runtime_error for anything else.
    static Kind KindFromEnvironment();

    // Throws std::runtime_error when the bus does not start within 10 s (or, on the broker, the
    // router). With routerExec, the bus activates the router by that command line (the Exec= of
    // an activation file in the temporary directory) instead of the build tree's activation
    // file.
    explicit PrivateBus(const std::string& sessionConf, const std::string& routerExec = "",
                        Kind kind = KindFromEnvironment());
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    const std::string& Address() const { return m_address; }
    Kind BusKind() const { return m_kind; }
    // Whether a call to a name nobody owns starts its service (not on the broker).
    bool CanActivate() const { return m_kind == Kind::DAEMON; }
    // A path inside the temporary directory: data-home/, data-dir/, config/, runtime/ exist.
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
    // This process's environment with the bus address and the XDG directories replaced: what
    // every participant of this bus runs with.
    std::vector<std::string> Environment() const;
    // The pid of the connection owning `name`, 0 when nobody owns it. Never activates anything.
    pid_t OwnerPid(const std::string& name) const;

private:
    void Stop();
    void StartDaemon(const std::string& config);
    void StartBroker(const std::string& config);
    // The Exec= line of the router's activation file in the configuration's service directory;
    // empty when there is none.
    static std::string ActivationExec(const std::string& config);
    // Broker only: starts the router by m_routerExec and waits until it owns its name.
    void StartRouter();
    // Broker only, on a thread of its own: waits for the router, starting it again when a
    // signal killed it.
    void WatchRouter();
    // Writes a copy of sessionConf whose service directory holds only an activation file for
    // routerExec; returns its path.
    std::string WithOwnRouter(const std::string& sessionConf, const std::string& routerExec) const;

    std::string m_root;
    std::string m_address;
    Kind m_kind;
    pid_t m_daemon = -1;
    // Broker only: the router this object started, and the thread that waits for it.
    std::string m_routerExec;
    std::mutex m_routerMutex;
    pid_t m_router = -1;
    std::vector<pid_t> m_routerGroups;
    bool m_stopping = false;
    std::thread m_routerWatch;
};

}  // namespace tesral_e2e

#endif  // TESRAL_E2E_PRIVATE_BUS_H
