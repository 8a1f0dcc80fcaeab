// The fixture of every end-to-end test: a private D-Bus session bus per test, started from the
// build tree's bus configuration (whose service directory activates the build tree's router),
// with temporary XDG data, config and runtime directories set in the bus daemon's environment so
// that the activated router sees only them. The user's own session bus is never used. TearDown
// quits every host (expecting a clean exit, which under the sanitizer build includes the leak
// check), then kills the router and the bus daemon with everything in its process group.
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

namespace tesral_e2e {

// One endpoint-list answer as a test host prints it: "endpointId/appId" texts.
struct Directory {
    std::string self;
    std::vector<std::string> entries;
};

class BusSession : public ::testing::Test {
protected:
    static constexpr const char* ROUTER_NAME = "com.orvix.zarn.Router";

    void SetUp() override;
    void TearDown() override;

    // Starts a test host with that application id and waits until its dispatcher exists. The
    // fixture owns it.
    HostProcess& StartHost(const std::string& appId);

    const std::string& Address() const { return m_address; }
    // A path inside this test's temporary directory.
    std::string TempPath(const std::string& relative) const { return m_root + "/" + relative; }
    // The applications/ folders of the XDG data home and of the (only) XDG data dir.
    std::string DataHomeApplications() const { return TempPath("data-home/applications"); }
    std::string DataDirApplications() const { return TempPath("data-dir/applications"); }
    void WriteFile(const std::string& path, const std::string& content, bool executable = false);

    // The pid of the connection owning `name`, 0 when nobody owns it. Never activates anything.
    pid_t OwnerPid(const std::string& name);
    bool NameHasOwner(const std::string& name) { return OwnerPid(name) != 0; }
    // SIGKILLs the router and waits until its name has left the bus.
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
    std::vector<std::string> Environment() const;

    std::string m_root;
    std::string m_address;
    pid_t m_daemon = -1;
    std::vector<std::unique_ptr<HostProcess>> m_hosts;
};

}  // namespace tesral_e2e

#endif  // TESRAL_E2E_BUS_SESSION_H
