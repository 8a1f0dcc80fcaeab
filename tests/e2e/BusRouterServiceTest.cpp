// The router as a desktop service: started by the bus through the command line of its user
// unit, gone once idle and started again by the next call with nothing lost, and honest about
// a store whose answer did not come in time.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "BusSession.h"

namespace tesral_e2e {
namespace {

// The key=value lines of a unit or activation file; comments and group lines are skipped.
std::map<std::string, std::string> ReadKeys(const std::string& path) {
    std::map<std::string, std::string> keys;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || line[0] == '[' || equals == std::string::npos) {
            continue;
        }
        keys[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return keys;
}

bool ProcessGone(pid_t pid) {
    return kill(pid, 0) != 0 && errno == ESRCH;
}

class BusRouterUnit : public BusSession {
protected:
    std::string RouterExec() const override {
        return ReadKeys(TESRAL_E2E_ROUTER_UNIT)["ExecStart"];
    }
};

TEST_F(BusRouterUnit, TheBusStartsTheRouterByTheCommandLineOfItsUserUnit) {
    auto unit = ReadKeys(TESRAL_E2E_ROUTER_UNIT);
    EXPECT_EQ(unit["Type"], "dbus");
    EXPECT_EQ(unit["BusName"], ROUTER_NAME);
    ASSERT_FALSE(unit["ExecStart"].empty());
    // Under systemd the bus hands the start to the unit; without it, Exec= does the same.
    auto activation = ReadKeys(TESRAL_E2E_ROUTER_ACTIVATION);
    EXPECT_EQ(activation["SystemdService"], "zarn-router.service");
    EXPECT_EQ(activation["Exec"], unit["ExecStart"]);

    HostProcess& kebo = StartHost("KEBO");
    EXPECT_EQ(Refresh(kebo).entries.size(), 1u);
    pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_NE(router, 0);
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(router) + "/exe"),
              std::filesystem::canonical(unit["ExecStart"]));
}

class BusRouterIdle : public BusSession {
protected:
    std::string RouterExec() const override {
        return std::string(TESRAL_E2E_ROUTER_PROGRAM) + " --idle-exit=1";
    }
};

TEST_F(BusRouterIdle, AnIdleRouterExitsAndTheNextCallStartsItAgainWithNothingLost) {
    if (!CanActivate()) GTEST_SKIP() << "the broker activates only through a systemd user manager";
    HostProcess& kebo = StartHost("KEBO");
    // QUIB only calls the router: without its dispatcher it is not a participant.
    HostProcess& quib = StartHost("QUIB");
    quib.Command("delete");
    quib.Expect("deleted");
    quib.Command("pref-store kebolt colour deep blue");
    ASSERT_EQ(quib.Expect("pref-stored "), "pref-stored 0");
    ASSERT_EQ(Refresh(kebo).entries.size(), 1u);
    const pid_t first = OwnerPid(ROUTER_NAME);
    ASSERT_NE(first, 0);

    // A participant keeps the router; so does a log-in once the participant has gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(OwnerPid(ROUTER_NAME), first) << "the router left a participant";
    quib.Command("login someone");
    ASSERT_EQ(quib.Expect("login "), "login 0");
    ASSERT_EQ(kebo.Quit(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(OwnerPid(ROUTER_NAME), first) << "the router dropped a log-in";

    quib.Command("logout");
    ASSERT_EQ(quib.Expect("logout "), "logout 0");
    EXPECT_TRUE(WaitUntil([&] { return !NameHasOwner(ROUTER_NAME) && ProcessGone(first); }))
        << "the idle router did not exit";

    // The next call starts it again, and what was stored is still there.
    quib.Command("pref-get kebolt colour");
    EXPECT_EQ(quib.Expect("pref "), "pref 0 deep blue");
    const pid_t second = OwnerPid(ROUTER_NAME);
    EXPECT_NE(second, 0);
    EXPECT_NE(second, first);
    quib.Command("create");
    ASSERT_EQ(quib.Expect("ready"), "ready");
    EXPECT_EQ(Refresh(quib).entries.size(), 1u);
}

using BusRouterStopped = BusSession;

TEST_F(BusRouterStopped, AStoreWithoutAnAnswerInTimeSaysTheValueMayHaveBeenStored) {
    HostProcess& kebo = StartHost("KEBO");
    kebo.Command("pref-store kebolt size small");
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");
    const pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_NE(router, 0);

    ASSERT_EQ(kill(router, SIGSTOP), 0);
    kebo.Command("pref-store kebolt size large");
    std::string stored = kebo.Expect("pref-stored ", std::chrono::seconds(60));
    ASSERT_EQ(kill(router, SIGCONT), 0);
    EXPECT_EQ(stored, "pref-stored -7 no answer in time; the value may have been stored");

    // The router took the call once it ran again: the value that was "maybe" stored is.
    kebo.Command("pref-get kebolt size");
    EXPECT_EQ(kebo.Expect("pref "), "pref 0 large");
}

// The router's stderr, which the journal would collect, into a file of this test.
class BusRouterLog : public BusSession {
protected:
    BusRouterLog() : log("/tmp/tesral-router-log-" + std::to_string(getpid())) {}
    ~BusRouterLog() override { std::filesystem::remove(log); }
    std::string RouterExec() const override {
        return "/bin/sh -c 'exec " + std::string(TESRAL_E2E_ROUTER_PROGRAM) + " 2>>" + log + "'";
    }
    std::string Lines() const {
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    const std::string log;
};

TEST_F(BusRouterLog, TheRouterSaysWhatItRefusesAndWhatFailsButNothingOfALogInOrAValue) {
    HostProcess& kebo = StartHost("KEBO");
    kebo.Command("login secret-user-name");
    ASSERT_EQ(kebo.Expect("login "), "login 0");
    kebo.Command("pref-store kebolt token secret-preference-value");
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");
    // The store cannot read a folder where its file should be: a failure to report.
    std::filesystem::remove(TempPath("config/zarn/preferences"));
    std::filesystem::create_directories(TempPath("config/zarn/preferences"));
    kebo.Command("pref-store kebolt token another-secret-value");
    EXPECT_NE(kebo.Expect("pref-stored "), "pref-stored 0");
    // A call the router refuses: Register wants a service id.
    std::string output;
    RunTool({"busctl", "--address=" + Address(), "call", ROUTER_NAME, "/com/orvix/zarn/Router",
             "com.orvix.zarn.Router1", "Register", "s", ""},
            &output);

    ASSERT_TRUE(WaitUntil([&] { return Lines().find("refused Register") != std::string::npos; }))
        << Lines();
    const std::string lines = Lines();
    EXPECT_NE(lines.find("zarn-router: started"), std::string::npos) << lines;
    EXPECT_NE(lines.find("StorePreference failed: cannot read the preferences file"),
              std::string::npos)
        << lines;
    for (const char* secret :
         {"secret-user-name", "secret-preference-value", "another-secret-value", "token"}) {
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret << " in:\n" << lines;
    }
}

}  // namespace
}  // namespace tesral_e2e
