// A private D-Bus session bus: a dbus-daemon started from the build tree's bus configuration,
// in its own process group, with temporary XDG data, config and runtime directories and this
// bus's address in its environment, so that the router it activates sees only those. The
// user's own session bus is never involved. Used by one thread; the destructor kills the
// router, the daemon and everything in the daemon's process group, and removes the directory.
#ifndef TESRAL_E2E_PRIVATE_BUS_H
#define TESRAL_E2E_PRIVATE_BUS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace tesral_e2e {

class PrivateBus {
public:
    static constexpr const char* ROUTER_NAME = "com.orvix.zarn.Router";

    // Throws std::runtime_error when the daemon does not start within 10 s. With routerExec,
    // the bus activates the router by that command line (the Exec= of an activation file in
    // the temporary directory) instead of the build tree's activation file.
    explicit PrivateBus(const std::string& sessionConf, const std::string& routerExec = "");
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    const std::string& Address() const { return m_address; }
    // A path inside the temporary directory: data-home/, data-dir/, config/, runtime/ exist.
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
    // This process's environment with the bus address and the XDG directories replaced: what
    // every participant of this bus runs with.
    std::vector<std::string> Environment() const;
    // The pid of the connection owning `name`, 0 when nobody owns it. Never activates anything.
    pid_t OwnerPid(const std::string& name) const;

private:
    void Stop();
    // Writes a copy of sessionConf whose service directory holds only an activation file for
    // routerExec; returns its path.
    std::string WithOwnRouter(const std::string& sessionConf, const std::string& routerExec) const;

    std::string m_root;
    std::string m_address;
    pid_t m_daemon = -1;
};

}  // namespace tesral_e2e

#endif  // TESRAL_E2E_PRIVATE_BUS_H
