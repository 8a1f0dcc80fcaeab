// The router's life on the bus: restarts by activation, stored preferences, garbage from
// participants and from command-line tools, and hosts that go away while events arrive.
#include <sys/wait.h>

#include <filesystem>

#include "BusSession.h"
#include "PayloadPattern.h"

namespace tesral_e2e {
namespace {

using BusRouter = BusSession;

const char* const OBJECT = "/com/orvix/zarn/Router";
const char* const INTERFACE = "com.orvix.zarn.Router1";

std::string Received(const std::string& type, const std::string& appId, uint64_t size) {
    std::string payload = MakePayload(size);
    return "recv-host " + type + " " + appId + " " + std::to_string(size) + " " +
           Digest(payload.data(), payload.size());
}

TEST_F(BusRouter, APreferenceSurvivesARouterRestart) {
    HostProcess& kebo = StartHost("KEBO");
    kebo.Command("pref-store kebolt colour deep blue");
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");
    // The texts are keys: path characters in them must not reach the file system.
    kebo.Command("pref-store ../../escape a/b elsewhere");
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");
    kebo.Command("pref-store kebolt gone soon");
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");
    kebo.Command("pref-store kebolt gone");  // an empty value deletes
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");

    pid_t before = OwnerPid(ROUTER_NAME);
    KillRouter();

    kebo.Command("pref-get kebolt colour");
    EXPECT_EQ(kebo.Expect("pref "), "pref 0 deep blue");
    EXPECT_NE(OwnerPid(ROUTER_NAME), before);
    kebo.Command("pref-get ../../escape a/b");
    EXPECT_EQ(kebo.Expect("pref "), "pref 0 elsewhere");
    kebo.Command("pref-get kebolt gone");
    std::string missing = kebo.Expect("pref ");
    EXPECT_NE(missing.rfind("pref 0", 0), 0u) << "a deleted entry was read: " << missing;

    EXPECT_FALSE(std::filesystem::exists(TempPath("escape")));
    for (const auto& entry : std::filesystem::directory_iterator(TempPath("config"))) {
        EXPECT_EQ(entry.path().filename(), "zarn") << "written outside its folder";
    }
}

TEST_F(BusRouter, AfterTheRouterIsKilledTheNextSendStartsItAndHostsReceiveAgain) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    kebo.Command("send-host tesral.HostMessage.e2e.before 10");
    EXPECT_EQ(quib.Expect("recv-host "), Received("tesral.HostMessage.e2e.before", "KEBO", 10));

    KillRouter();
    kebo.Command("send-host tesral.HostMessage.e2e.wake 10");
    kebo.Expect("sent");
    EXPECT_TRUE(WaitUntil([&] { return NameHasOwner(ROUTER_NAME); }))
        << "a send did not start the router";

    // The hosts register again when they see the router's name come back; once the list shows
    // both, every later event reaches them.
    EXPECT_TRUE(WaitUntil([&] { return Refresh(kebo).entries.size() == 2; }))
        << "the hosts did not register again";
    kebo.Command("send-host tesral.HostMessage.e2e.again 64");
    EXPECT_EQ(quib.Expect("recv-host tesral.HostMessage.e2e.again"),
              Received("tesral.HostMessage.e2e.again", "KEBO", 64));
    quib.Command("send-host tesral.HostMessage.e2e.back 65");
    EXPECT_EQ(kebo.Expect("recv-host tesral.HostMessage.e2e.back"),
              Received("tesral.HostMessage.e2e.back", "QUIB", 65));
}

TEST_F(BusRouter, MalformedCallsGetErrorsWhileTheRouterKeepsServing) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    ASSERT_EQ(Refresh(kebo).entries.size(), 2u);
    pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_NE(router, 0);

    // busctl sends exactly the signature it is given, so these reach the router as they are.
    const std::vector<std::vector<std::string>> refused = {
        {"Dispatch", "ss", "com.orvix.zarn.TesralMessage", "tesral.GetEndPoints"},
        {"Dispatch", "siisss", "com.orvix.zarn.TesralMessage", "1", "2", "x", "y", "z"},
        {"Register", "i", "5"},
        {"StorePreference", "ss", "a", "b"},
        {"GetPreference", ""},
        {"NoSuchMethod", ""},
    };
    for (const auto& call : refused) {
        std::vector<std::string> argv = {
            "busctl", "--address=" + Address(), "call", ROUTER_NAME, OBJECT, INTERFACE};
        argv.insert(argv.end(), call.begin(), call.end());
        std::string output;
        int status = RunTool(argv, &output);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
            << call[0] << " " << call[1] << " was accepted: " << output;
    }
    std::string output;
    int status =
        RunTool({"gdbus", "call", "--address", Address(), "--dest", ROUTER_NAME, "--object-path",
                 OBJECT, "--method", std::string(INTERFACE) + ".Explode", "now"},
                &output);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
    // Well-typed calls with unreadable or hostile bodies: an error or silence, never a crash.
    RunTool(
        {"gdbus", "call", "--address", Address(), "--dest", ROUTER_NAME, "--object-path", OBJECT,
         "--method", std::string(INTERFACE) + ".Dispatch", "com.orvix.zarn.TesralMessage",
         "tesral.IsAppRunning", "0", "QUIB", "", std::string(30000, '<')},
        &output);
    std::string nested;
    for (int i = 0; i < 30000; ++i) nested += "<a>";
    RunTool({"busctl", "--address=" + Address(), "call", ROUTER_NAME, OBJECT, INTERFACE, "Dispatch",
             "ssisss", "com.orvix.zarn.TesralMessage", "tesral.SuiteMessage.e2e.x", "0", "QUIB", "",
             nested},
            &output);

    // A participant whose request cannot be read is told so, with a fault.
    quib.Command("raw tesral.IsAppRunning text <data><targetSpecifier>open");
    quib.Expect("raw-sent ");
    std::string error = quib.Expect("error ");
    EXPECT_NE(error.find(" | <fault"), std::string::npos) << error;
    quib.Command("raw tesral.GetAppPath nest 200000");
    quib.Expect("raw-sent ");
    quib.Command("raw tesral.HostMessage.e2e.huge big 140000000");
    std::string huge = quib.Expect("raw-sent ", std::chrono::seconds(20));
    EXPECT_NE(huge.rfind("raw-sent 0", 0), 0u) << "an event too large for the bus was taken";

    EXPECT_EQ(OwnerPid(ROUTER_NAME), router) << "the router was restarted meanwhile";
    kebo.Command("send-host tesral.HostMessage.e2e.still 100");
    EXPECT_EQ(quib.Expect("recv-host tesral.HostMessage.e2e.still"),
              Received("tesral.HostMessage.e2e.still", "KEBO", 100));
    EXPECT_EQ(Refresh(quib).entries.size(), 2u);
}

TEST_F(BusRouter, DeletingTheDispatcherWhileEventsAreDeliveredNeitherCrashesNorLeaks) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    // A slow listener keeps the delivery thread busy with a backlog when the dispatcher goes.
    quib.Command("slow 1");
    quib.Expect("ok slow");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        kebo.Command("flood tesral.HostMessage.e2e.flood 400 1024");
        quib.Expect("recv-host tesral.HostMessage.e2e.flood");
        quib.Command("delete");
        // Nothing is delivered once the delete has returned, and the next round must see
        // fresh deliveries: the lines before go.
        quib.SkipTo("deleted");
        EXPECT_FALSE(quib.Has("recv-host")) << "delivered after delete:\n" << quib.Pending();
        kebo.Expect("flooded");
        quib.Command("create");
        quib.Expect("ready");
    }
    kebo.Command("flood tesral.HostMessage.e2e.flood 400 1024");
    quib.Expect("recv-host tesral.HostMessage.e2e.flood");
    int status = quib.Quit();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status;
}

}  // namespace
}  // namespace tesral_e2e
