// The fixture of every end-to-end test: a private session bus per test (PrivateBus), started from
// the build tree's bus configuration, whose service directory activates the build tree's router.
// TearDown quits every host, expecting a clean exit (under the sanitizer build that includes the
// leak check), then takes the bus down with the router and everything the daemon started.
#ifndef TESRAL_E2E_BUS_SESSION_H
#define TESRAL_E2E_BUS_SESSION_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "PrivateBus.h"

namespace tesral_e2e {

// One endpoint-list answer as a test host prints it: "endpointId/appId" texts.
struct Directory {
    std::string self;
    std::vector<std::string> entries;
};

// The endpoint id of such a text ("endpointId/appId").
inline std::string IdOf(const std::string& endPoint) {
    return endPoint.substr(0, endPoint.find('/'));
}

class BusSession : public ::testing::Test {
protected:
    static constexpr const char* ROUTER_NAME = PrivateBus::ROUTER_NAME;

    void SetUp() override;
    void TearDown() override;
    // The command line the bus starts the router with; empty: the build tree's activation file.
    virtual std::string RouterExec() const { return ""; }

    // Starts a test host with that application id and waits until its dispatcher exists. The
    // fixture owns it. `environment` adds NAME=value entries to the bus's environment.
    HostProcess& StartHost(const std::string& appId,
                           const std::vector<std::string>& environment = {});

    const std::string& Address() const { return m_bus->Address(); }
    // Whether the next call to a router that went away starts it again (not on the broker,
    // which activates only through a systemd user manager).
    bool CanActivate() const { return m_bus->CanActivate(); }
    // A path inside this test's temporary directory.
    std::string TempPath(const std::string& relative) const { return m_bus->Path(relative); }
    // The applications/ folders of the XDG data home and of the (only) XDG data dir.
    std::string DataHomeApplications() const { return TempPath("data-home/applications"); }
    std::string DataDirApplications() const { return TempPath("data-dir/applications"); }
    void WriteFile(const std::string& path, const std::string& content, bool executable = false);

    // The pid of the connection owning `name`, 0 when nobody owns it. Never activates anything.
    pid_t OwnerPid(const std::string& name) { return m_bus->OwnerPid(name); }
    bool NameHasOwner(const std::string& name) { return OwnerPid(name) != 0; }
    // SIGKILLs the router and waits until the killed one no longer owns its name (on the
    // broker, until the one the bus starts in its place does).
    void KillRouter();

    // Runs a command-line tool against the private bus; returns its wait status (-1 when it did
    // not finish within 10 s) and its stdout and stderr in `output`.
    int RunTool(const std::vector<std::string>& argv, std::string* output);

    // Polls `condition` until it holds or `timeout` passes.
    template <typename Condition>
    static bool WaitUntil(Condition condition,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Sends "refresh" and returns the endpoint-list answer.
    static Directory Refresh(HostProcess& host);

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::vector<std::unique_ptr<HostProcess>> m_hosts;
};

}  // namespace tesral_e2e

#endif  // TESRAL_E2E_BUS_SESSION_H
