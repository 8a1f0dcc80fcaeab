// Host and suite messages and the endpoint directory between real host processes.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "BusSession.h"
#include "PayloadPattern.h"

namespace tesral_e2e {
namespace {

// Whatever TESRAL_TRANSPORT the suite runs with, for tests of the two paths side by side.
const char* const DIRECT = "TESRAL_TRANSPORT=direct";

class BusMessaging : public BusSession {
protected:
    // A sender and two receivers on the direct path.
    struct Trio {
        HostProcess* kebo = nullptr;
        HostProcess* quib = nullptr;
        HostProcess* twel = nullptr;
    };
    // Starts KEBO (with `senderEnvironment` added) and QUIB and TWEL on the direct path, waits
    // until KEBO lists all three, and has one message from KEBO reach each, so that both of its
    // connections are open and welcomed.
    void StartConnectedTrio(Trio& trio, std::vector<std::string> senderEnvironment = {}) {
        senderEnvironment.push_back(DIRECT);
        trio.kebo = &StartHost("KEBO", senderEnvironment);
        trio.quib = &StartHost("QUIB", {DIRECT});
        trio.twel = &StartHost("TWEL", {DIRECT});
        Refresh(*trio.quib);
        Refresh(*trio.twel);
        ASSERT_TRUE(WaitUntil([&] { return Refresh(*trio.kebo).entries.size() == 3; }));
        trio.kebo->Command("send-host tesral.HostMessage.e2e.warm 10");
        trio.quib->Expect("recv-host tesral.HostMessage.e2e.warm");
        trio.twel->Expect("recv-host tesral.HostMessage.e2e.warm");
    }
};

std::string Received(const std::string& type, const std::string& appId, uint64_t size) {
    std::string payload = MakePayload(size);
    return "recv-host " + type + " " + appId + " " + std::to_string(size) + " " +
           Digest(payload.data(), payload.size());
}

TEST_F(BusMessaging, TwoHostsExchangeHostMessagesWithEveryPayloadByteIntact) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");

    kebo.Command("send-host tesral.HostMessage.e2e.big 1048576");
    kebo.Expect("sent", std::chrono::seconds(20));
    EXPECT_EQ(quib.Expect("recv-host ", std::chrono::seconds(20)),
              Received("tesral.HostMessage.e2e.big", "KEBO", 1048576));

    quib.Command("send-host tesral.HostMessage.e2e.small 1000");
    EXPECT_EQ(kebo.Expect("recv-host "), Received("tesral.HostMessage.e2e.small", "QUIB", 1000));
}

TEST_F(BusMessaging, ASuiteMessageAddressedToOneOfThreeHostsReachesOnlyIt) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    HostProcess& twel = StartHost("TWEL");
    std::string keboId = IdOf(Refresh(kebo).self);
    std::string quibId = IdOf(Refresh(quib).self);
    ASSERT_FALSE(quibId.empty());

    kebo.Command("send-suite tesral.SuiteMessage.e2e.note for-quib " + quibId);
    kebo.Expect("sent");
    EXPECT_EQ(quib.Expect("recv-suite "),
              "recv-suite tesral.SuiteMessage.e2e.note KEBO " + keboId + " for-quib");

    // Each participant's events arrive in the order the router sent them, so once these later
    // broadcasts have arrived, an earlier suite message would have arrived too.
    kebo.Command("send-host tesral.HostMessage.e2e.barrier 1");
    twel.Command("send-host tesral.HostMessage.e2e.barrier 2");
    twel.Expect("recv-host tesral.HostMessage.e2e.barrier KEBO");
    kebo.Expect("recv-host tesral.HostMessage.e2e.barrier TWEL");
    quib.Expect("recv-host tesral.HostMessage.e2e.barrier KEBO");
    quib.Expect("recv-host tesral.HostMessage.e2e.barrier TWEL");
    EXPECT_FALSE(twel.Has("recv-suite")) << twel.Pending();
    EXPECT_FALSE(kebo.Has("recv-suite")) << "the sender got its own message:\n" << kebo.Pending();
    EXPECT_FALSE(quib.Has("recv-suite")) << "delivered twice:\n" << quib.Pending();
}

TEST_F(BusMessaging, ASuiteMessageWithoutDestinationsReachesEveryOtherHost) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    HostProcess& twel = StartHost("TWEL");
    std::string keboId = IdOf(Refresh(kebo).self);

    kebo.Command("send-suite tesral.SuiteMessage.e2e.note for-all");
    std::string expected = "recv-suite tesral.SuiteMessage.e2e.note KEBO " + keboId + " for-all";
    EXPECT_EQ(quib.Expect("recv-suite "), expected);
    EXPECT_EQ(twel.Expect("recv-suite "), expected);
}

TEST_F(BusMessaging, TheEndpointListNamesEveryHostInOrderAndEachHostsOwnEndpoint) {
    std::vector<HostProcess*> hosts = {&StartHost("KEBO"), &StartHost("QUIB"), &StartHost("TWEL")};
    // A participant's application id is the one of the last event it dispatched, so every host
    // asks once before the lists that are checked.
    for (HostProcess* host : hosts) Refresh(*host);

    std::vector<Directory> directories;
    for (HostProcess* host : hosts) directories.push_back(Refresh(*host));

    const char* const appIds[] = {"KEBO", "QUIB", "TWEL"};
    std::set<std::string> selves;
    for (size_t i = 0; i < hosts.size(); ++i) {
        const Directory& directory = directories[i];
        SCOPED_TRACE(hosts[i]->Name());
        EXPECT_EQ(directory.self.substr(directory.self.find('/') + 1), appIds[i]);
        EXPECT_EQ(directory.self.rfind(':', 0), 0u) << "not a bus name: " << directory.self;
        ASSERT_EQ(directory.entries.size(), 3u);
        // Registration order, the same list for everyone.
        EXPECT_EQ(directory.entries, directories[0].entries);
        EXPECT_EQ(directory.entries[i], directory.self);
        selves.insert(directory.self);
    }
    EXPECT_EQ(selves.size(), 3u);
}

TEST_F(BusMessaging, AKilledHostDisappearsFromTheNextEndpointList) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    HostProcess& twel = StartHost("TWEL");
    Refresh(quib);
    std::string twelSelf = Refresh(twel).self;
    ASSERT_EQ(Refresh(kebo).entries.size(), 3u);

    twel.Kill();
    // Once the bus has dropped the name, the router has been told before anything sent later.
    ASSERT_TRUE(WaitUntil([&] { return !NameHasOwner(IdOf(twelSelf)); }));

    Directory after = Refresh(kebo);
    EXPECT_EQ(after.entries.size(), 2u);
    EXPECT_EQ(std::count(after.entries.begin(), after.entries.end(), twelSelf), 0);
}

TEST_F(BusMessaging, TheRouterPushesTheDirectorySoThatNoHostNeedsToAsk) {
    HostProcess& kebo = StartHost("KEBO");
    std::string last;
    auto directoryIs = [&](HostProcess& host, size_t entries, const std::string& selfAppId) {
        host.Command("directory");
        last = host.Expect("directory ");
        size_t list = last.find(" list=");
        size_t count =
            list + 6 == last.size()
                ? 0
                : 1 + static_cast<size_t>(std::count(
                          last.begin() + static_cast<std::ptrdiff_t>(list), last.end(), ','));
        return count == entries && last.find("/" + selfAppId + " ") != std::string::npos;
    };
    // Valid shortly after creation, before the host has sent anything.
    EXPECT_TRUE(WaitUntil([&] { return directoryIs(kebo, 1, "UNKNOWN"); })) << last;

    HostProcess& quib = StartHost("QUIB");
    EXPECT_TRUE(WaitUntil([&] { return directoryIs(kebo, 2, "UNKNOWN"); })) << last;
    // A host's application id is known once it has sent, without a request.
    quib.Command("send-host tesral.HostMessage.e2e.hello 1");
    kebo.Expect("recv-host tesral.HostMessage.e2e.hello");
    EXPECT_TRUE(WaitUntil([&] {
        return directoryIs(kebo, 2, "UNKNOWN") && last.find("/QUIB") != std::string::npos;
    })) << last;

    quib.Kill();
    EXPECT_TRUE(WaitUntil([&] { return directoryIs(kebo, 1, "UNKNOWN"); })) << last;
}

TEST_F(BusMessaging, TwentyHostsEachReceiveEveryOtherHostsStreamOnceAndInOrder) {
    const size_t hosts = 20;
    const int perHost = 200;
    std::vector<HostProcess*> all;
    std::vector<std::string> appIds;
    for (size_t i = 0; i < hosts; ++i) {
        appIds.push_back("H" + std::to_string(100 + i));
        all.push_back(&StartHost(appIds.back()));
    }
    // Everyone subscribes before anyone sends: a broadcast reaches whoever listens right then.
    for (HostProcess* host : all) Refresh(*host);
    for (HostProcess* host : all) host->Command("stream " + std::to_string(perHost));
    for (HostProcess* host : all) host->Expect("streamed", std::chrono::seconds(60));
    for (size_t i = 0; i < hosts; ++i) {
        std::string expected = "tally";
        for (size_t j = 0; j < hosts; ++j) {
            if (j != i) expected += " " + appIds[j] + "=" + std::to_string(perHost) + ":0";
        }
        std::string last;
        EXPECT_TRUE(WaitUntil(
            [&] {
                all[i]->Command("tally");
                last = all[i]->Expect("tally");
                return last == expected;
            },
            std::chrono::seconds(30)))
            << appIds[i] << " got " << last;
    }
}

TEST_F(BusMessaging, ASuiteMessageClaimingAnotherHostsEndpointAsItsSourceIsNotDelivered) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    std::string quibId = IdOf(Refresh(quib).self);
    std::string keboId = IdOf(Refresh(kebo).self);

    kebo.Command("send-suite-as " + quibId + " tesral.SuiteMessage.e2e.note forged " + quibId);
    kebo.Expect("sent");
    kebo.Command("send-suite-as " + keboId + " tesral.SuiteMessage.e2e.note own " + quibId);
    kebo.Expect("sent");
    EXPECT_EQ(quib.Expect("recv-suite "),
              "recv-suite tesral.SuiteMessage.e2e.note KEBO " + keboId + " own");
    EXPECT_FALSE(quib.Has("recv-suite")) << quib.Pending();
}

TEST_F(BusMessaging, ASuiteMessageWithoutAUsableSourceArrivesWithTheSendersOwnEndpoint) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    std::string quibId = IdOf(Refresh(quib).self);
    std::string keboId = IdOf(Refresh(kebo).self);

    for (const char* source : {"=unset", "=empty", "INVALID"}) {
        kebo.Command(std::string("send-suite-as ") + source + " tesral.SuiteMessage.e2e.note " +
                     "answerable " + quibId);
        kebo.Expect("sent");
        EXPECT_EQ(quib.Expect("recv-suite "),
                  "recv-suite tesral.SuiteMessage.e2e.note KEBO " + keboId + " answerable")
            << "source " << source;
    }
}

TEST_F(BusMessaging, ASuiteMessageToAnEndpointNotOnTheBusIsReportedOnceAndReachesTheOthers) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    std::string quibId = IdOf(Refresh(quib).self);
    Refresh(kebo);

    struct Case {
        std::string destinations;
        std::string error;
        bool reachesQuib;
    };
    const Case cases[] = {
        {"INVALID", "error no endpoint INVALID on the bus", false},
        {":1.99999", "error no endpoint :1.99999 on the bus", false},
        {"INVALID " + quibId + " :1.99999", "error no endpoints INVALID, :1.99999 on the bus",
         true},
    };
    for (const Case& c : cases) {
        kebo.Command("send-suite tesral.SuiteMessage.e2e.note lost " + c.destinations);
        kebo.Expect("sent");
        std::string error = kebo.Expect("error ");
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << c.destinations;
        if (c.reachesQuib) {
            EXPECT_EQ(quib.Expect("recv-suite ").substr(0, 42),
                      "recv-suite tesral.SuiteMessage.e2e.note KE");
        }
    }
    // Once per send: a later message hears nothing more.
    kebo.Command("send-host tesral.HostMessage.e2e.barrier 1");
    quib.Expect("recv-host tesral.HostMessage.e2e.barrier KEBO");
    EXPECT_FALSE(kebo.Has("error ")) << kebo.Pending();
    EXPECT_FALSE(quib.Has("recv-suite")) << quib.Pending();
}

TEST_F(BusMessaging, AnApplicationIdTooLongForTheRouterIsRefusedByNameAndLength) {
    HostProcess& longId = StartHost(std::string(5000, 'K'));
    longId.Command("send-host tesral.HostMessage.e2e.any 1");
    EXPECT_EQ(longId.Expect("error "),
              "error could not send tesral.HostMessage.e2e.any: the application id is 5000 bytes "
              "long; the router takes at most 4096 (code -3) | <fault/>");
}

TEST_F(BusMessaging, ABodyTheBusCannotCarryIsRefusedAndTheNextMessageArrives) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    Refresh(quib);
    // One byte more than a bus array holds.
    kebo.Command("raw tesral.HostMessage.e2e.huge big 67108865");
    EXPECT_EQ(kebo.Expect("raw-sent ", std::chrono::seconds(30)).substr(0, 12), "raw-sent -3 ");
    kebo.Command("send-host tesral.HostMessage.e2e.next 10");
    EXPECT_EQ(quib.Expect("recv-host "), Received("tesral.HostMessage.e2e.next", "KEBO", 10));
}

TEST_F(BusMessaging, AForkedChildSendsOnAConnectionOfItsOwnWhileTheParentsKeepsWorking) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    Refresh(quib);
    kebo.Command("fork-send tesral.HostMessage.e2e.child");
    EXPECT_EQ(kebo.Expect("forked "), "forked 0");
    EXPECT_EQ(quib.Expect("recv-host ").rfind("recv-host tesral.HostMessage.e2e.child KEBO ", 0),
              0u);
    kebo.Command("send-host tesral.HostMessage.e2e.parent 10");
    EXPECT_EQ(quib.Expect("recv-host "), Received("tesral.HostMessage.e2e.parent", "KEBO", 10));
    quib.Command("send-host tesral.HostMessage.e2e.toparent 11");
    // The child was a connection of its own, so the parent may have heard it too.
    EXPECT_EQ(kebo.Expect("recv-host tesral.HostMessage.e2e.toparent"),
              Received("tesral.HostMessage.e2e.toparent", "QUIB", 11));
}

TEST_F(BusMessaging, AChildForkedWhileTheParentReceivesAStreamCanStillSend) {
    // The parent's delivery thread holds the launcher's lock for much of each pump while a
    // stream comes in: a fork in that moment must not leave the child's copy of it locked.
#if defined(__SANITIZE_ADDRESS__)
    // That sanitizer's allocator takes no care of forks: a child can find its lock held.
    GTEST_SKIP() << "the address sanitizer's allocator is not safe across a fork";
#endif
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    Refresh(kebo);
    Refresh(quib);
    quib.Command("bg stream-for 3");
    kebo.Command("fork-send tesral.HostMessage.e2e.child 100");
    EXPECT_EQ(kebo.Expect("forked ", std::chrono::seconds(60)), "forked 0");
    EXPECT_EQ(quib.Expect("bg-done", std::chrono::seconds(60)), "bg-done");
}

TEST_F(BusMessaging, EachListeningHostHasAPrivateSocketNamedAfterItsEndpoint) {
    HostProcess& kebo = StartHost("KEBO", {DIRECT});
    HostProcess& quib = StartHost("QUIB", {"TESRAL_TRANSPORT=bus"});
    std::string keboId = IdOf(Refresh(kebo).self);
    std::string quibId = IdOf(Refresh(quib).self);
    std::vector<std::string> sockets;
    std::string directory;
    for (const auto& entry : std::filesystem::directory_iterator(TempPath("runtime"))) {
        if (entry.path().filename().string().rfind("zarn-", 0) == 0) directory = entry.path();
    }
    ASSERT_FALSE(directory.empty()) << "no socket directory in the runtime directory";
    struct stat status {};
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    std::vector<std::string> others;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        (entry.is_socket() ? sockets : others).push_back(entry.path().filename());
    }
    // The host told to use the bus has none.
    EXPECT_EQ(sockets, std::vector<std::string>{keboId});
    // Beside them only the count of the directory's changes, for this user alone.
    EXPECT_EQ(others, std::vector<std::string>{".changes"});
    ASSERT_EQ(stat((directory + "/.changes").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(BusMessaging, HostsOnTheDirectPathAndOnTheBusExchangeEveryKindOfMessageBothWays) {
    HostProcess& kebo = StartHost("KEBO", {DIRECT});
    HostProcess& quib = StartHost("QUIB", {"TESRAL_TRANSPORT=bus"});
    HostProcess& twel = StartHost("TWEL", {DIRECT});
    std::string keboId, quibId, twelId;
    // A sender reaches a host without a socket once its directory lists it.
    ASSERT_TRUE(WaitUntil([&] {
        Directory k = Refresh(kebo), q = Refresh(quib), t = Refresh(twel);
        keboId = IdOf(k.self);
        quibId = IdOf(q.self);
        twelId = IdOf(t.self);
        return k.entries.size() == 3 && t.entries.size() == 3;
    }));
    kebo.Command("send-host tesral.HostMessage.e2e.mixed 300");
    EXPECT_EQ(quib.Expect("recv-host "), Received("tesral.HostMessage.e2e.mixed", "KEBO", 300));
    EXPECT_EQ(twel.Expect("recv-host "), Received("tesral.HostMessage.e2e.mixed", "KEBO", 300));
    quib.Command("send-host tesral.HostMessage.e2e.back 301");
    EXPECT_EQ(kebo.Expect("recv-host "), Received("tesral.HostMessage.e2e.back", "QUIB", 301));
    EXPECT_EQ(twel.Expect("recv-host "), Received("tesral.HostMessage.e2e.back", "QUIB", 301));
    kebo.Command("send-suite tesral.SuiteMessage.e2e.note to-quib " + quibId);
    EXPECT_EQ(quib.Expect("recv-suite "),
              "recv-suite tesral.SuiteMessage.e2e.note KEBO " + keboId + " to-quib");
    quib.Command("send-suite tesral.SuiteMessage.e2e.note to-twel " + twelId);
    EXPECT_EQ(twel.Expect("recv-suite "),
              "recv-suite tesral.SuiteMessage.e2e.note QUIB " + quibId + " to-twel");
    // Each message once: a later barrier from each has overtaken nothing.
    kebo.Command("send-host tesral.HostMessage.e2e.barrier 1");
    quib.Command("send-host tesral.HostMessage.e2e.barrier 2");
    twel.Expect("recv-host tesral.HostMessage.e2e.barrier KEBO");
    twel.Expect("recv-host tesral.HostMessage.e2e.barrier QUIB");
    quib.Expect("recv-host tesral.HostMessage.e2e.barrier KEBO");
    EXPECT_FALSE(quib.Has("recv-")) << quib.Pending();
    EXPECT_FALSE(twel.Has("recv-")) << twel.Pending();
}

TEST_F(BusMessaging, AHostThatHasJoinedGetsEveryHostMessageSentAfterwardsFromTenThreads) {
    HostProcess& kebo = StartHost("KEBO");
    Refresh(kebo);
    // Traffic in flight from the sender all along.
    kebo.Command("bg stream-for 4");
    std::vector<HostProcess*> joined;
    for (int round = 0; round < 4; ++round) {
        joined.push_back(&StartHost("J" + std::to_string(round)));
        // Sent only after the newcomer's dispatcher exists, from ten threads at once.
        for (int thread = 0; thread < 10; ++thread) {
            kebo.Command("bg send-host tesral.HostMessage.e2e.r" + std::to_string(round) + "t" +
                         std::to_string(thread) + " 16");
        }
        for (int thread = 0; thread < 10; ++thread) kebo.Expect("sent");
    }
    for (size_t i = 0; i < joined.size(); ++i) {
        for (size_t round = i; round < joined.size(); ++round) {
            for (int thread = 0; thread < 10; ++thread) {
                std::string type = "tesral.HostMessage.e2e.r" + std::to_string(round) + "t" +
                                   std::to_string(thread);
                EXPECT_EQ(joined[i]->Expect("recv-host " + type + " "), Received(type, "KEBO", 16))
                    << "J" << i;
            }
        }
    }
    kebo.Expect("streamed", std::chrono::seconds(30));
}

TEST_F(BusMessaging, AMonitorOfTheWholeSuiteSeesAddressedMessagesOnceAndNobodyElseDoes) {
    HostProcess& kebo = StartHost("KEBO", {DIRECT});
    HostProcess& quib = StartHost("QUIB", {DIRECT});
    HostProcess& twel = StartHost("TWEL", {DIRECT});
    HostProcess& watch = StartHost("WATCH", {DIRECT, "TESRAL_MONITOR=all"});
    std::string keboId = IdOf(Refresh(kebo).self);
    std::string quibId = IdOf(Refresh(quib).self);
    std::string watchId = IdOf(Refresh(watch).self);
    ASSERT_TRUE(WaitUntil([&] { return Refresh(kebo).entries.size() == 4; }));

    kebo.Command("send-suite tesral.SuiteMessage.e2e.note for-quib " + quibId);
    EXPECT_EQ(quib.Expect("recv-suite "),
              "recv-suite tesral.SuiteMessage.e2e.note KEBO " + keboId + " for-quib");
    EXPECT_EQ(watch.Expect("recv-suite "),
              "recv-suite tesral.SuiteMessage.e2e.note KEBO " + keboId + " for-quib");
    // Addressed to the monitor itself, and a broadcast: still one copy each.
    kebo.Command("send-suite tesral.SuiteMessage.e2e.note for-watch " + watchId);
    EXPECT_EQ(watch.Expect("recv-suite "),
              "recv-suite tesral.SuiteMessage.e2e.note KEBO " + keboId + " for-watch");
    kebo.Command("send-host tesral.HostMessage.e2e.barrier 1");
    watch.Expect("recv-host tesral.HostMessage.e2e.barrier KEBO");
    quib.Expect("recv-host tesral.HostMessage.e2e.barrier KEBO");
    twel.Expect("recv-host tesral.HostMessage.e2e.barrier KEBO");
    EXPECT_FALSE(watch.Has("recv-")) << watch.Pending();
    EXPECT_FALSE(quib.Has("recv-")) << quib.Pending();
    EXPECT_FALSE(twel.Has("recv-")) << twel.Pending();
}

TEST_F(BusMessaging, ABodyAtTheLimitCrossesTheDirectPathWhole) {
    HostProcess& kebo = StartHost("KEBO", {DIRECT});
    HostProcess& quib = StartHost("QUIB", {DIRECT});
    Refresh(quib);
    kebo.Command("raw tesral.HostMessage.e2e.limit big 67108864");
    EXPECT_EQ(kebo.Expect("raw-sent ", std::chrono::seconds(60)), "raw-sent 0 ");
    // Not a host message body: delivered with what the reader made of it, but delivered.
    EXPECT_EQ(quib.Expect("recv-host ", std::chrono::seconds(60))
                  .rfind("recv-host tesral.HostMessage.e2e.limit KEBO ", 0),
              0u);
    kebo.Command("send-host tesral.HostMessage.e2e.next 10");
    EXPECT_EQ(quib.Expect("recv-host "), Received("tesral.HostMessage.e2e.next", "KEBO", 10));
}

TEST_F(BusMessaging, AHostThatExitsWithoutTerminatingStillWritesWhatAReceiverThatReadsHasNotTaken) {
    Trio trio;
    ASSERT_NO_FATAL_FAILURE(StartConnectedTrio(trio));
    // About 400 KiB for each: more than a socket holds, so some of it still waits in the sender
    // when it exits (and the end of the other stream may wait for its sending thread); little
    // enough to be streamed, and taken once the receiver goes on, well within the second the
    // exit waits, even under the sanitizers.
    ASSERT_EQ(kill(trio.quib->Pid(), SIGSTOP), 0);
    const int count = 2000;
    trio.kebo->Command("stream " + std::to_string(count));
    trio.kebo->Expect("streamed", std::chrono::seconds(30));
    trio.kebo->Command("exit");
    // Well within the second after which a receiver that takes nothing counts as stalled.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(kill(trio.quib->Pid(), SIGCONT), 0);
    EXPECT_EQ(trio.kebo->Exited(), 0);
    for (HostProcess* receiver : {trio.quib, trio.twel}) {
        std::string last;
        EXPECT_TRUE(WaitUntil(
            [&] {
                receiver->Command("tally");
                last = receiver->Expect("tally");
                return last == "tally KEBO=" + std::to_string(count) + ":0";
            },
            std::chrono::seconds(20)))
            << last;
    }
}

TEST_F(BusMessaging,
       LargeMessagesArriveWholeAtAStoppedAndAReadingReceiverWithoutHoldingUpTheSender) {
    Trio trio;
    ASSERT_NO_FATAL_FAILURE(StartConnectedTrio(trio));
    HostProcess& kebo = *trio.kebo;
    HostProcess& quib = *trio.quib;
    HostProcess& twel = *trio.twel;

    // Each body is far larger than a socket holds, and each differs from the one before, so
    // that a body written from a sender's buffer after its send returned would show.
    ASSERT_EQ(kill(quib.Pid(), SIGSTOP), 0);
    const int count = 6;
    auto size = [](int i) { return static_cast<uint64_t>(3000000 - i * 100001); };
    for (int i = 0; i < count; ++i) {
        kebo.Command("send-host tesral.HostMessage.e2e.big" + std::to_string(i) + " " +
                     std::to_string(size(i)));
        kebo.Expect("sent", std::chrono::seconds(5));
    }
    for (int i = 0; i < count; ++i) {
        const std::string type = "tesral.HostMessage.e2e.big" + std::to_string(i);
        EXPECT_EQ(twel.Expect("recv-host ", std::chrono::seconds(20)),
                  Received(type, "KEBO", size(i)));
    }
    ASSERT_EQ(kill(quib.Pid(), SIGCONT), 0);
    for (int i = 0; i < count; ++i) {
        const std::string type = "tesral.HostMessage.e2e.big" + std::to_string(i);
        EXPECT_EQ(quib.Expect("recv-host ", std::chrono::seconds(20)),
                  Received(type, "KEBO", size(i)));
    }
}

TEST_F(BusMessaging, ASenderThatQuitsRightAfterSendingStillDeliversEverythingItQueued) {
    HostProcess& kebo = StartHost("KEBO", {DIRECT});
    HostProcess& quib = StartHost("QUIB", {DIRECT});
    Refresh(quib);
    ASSERT_TRUE(WaitUntil([&] { return Refresh(kebo).entries.size() == 2; }));
    // A receiver that takes a little while per message keeps the sender's queue for it full
    // (about a MiB of 32 KiB messages) when the sender, told at once to quit as well, leaves.
    quib.Command("slow 1");
    quib.Expect("ok slow");
    const int count = 200;
    kebo.Command("flood tesral.HostMessage.e2e.last " + std::to_string(count) + " 32768");
    int status = kebo.Quit(std::chrono::seconds(20));
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status;
    const std::string all = "count " + std::to_string(count);
    std::string counted;
    EXPECT_TRUE(WaitUntil([&] {
        quib.Command("count");
        counted = quib.SkipTo("count ");
        return counted == all;
    })) << counted;
}

TEST_F(BusMessaging, AStoppedReceiverPastItsBacklogHearsHowManyWereLostAndTheSenderHearsOnce) {
    Trio trio;
    ASSERT_NO_FATAL_FAILURE(StartConnectedTrio(trio, {"TESRAL_BACKLOG_BYTES=262144"}));
    HostProcess& kebo = *trio.kebo;
    HostProcess& quib = *trio.quib;
    HostProcess& twel = *trio.twel;

    ASSERT_EQ(kill(quib.Pid(), SIGSTOP), 0);
    // About 8 MiB: far more than the socket and the backlog hold, and than the queue of a
    // receiver that is not yet stalled.
    const int count = 40000;
    kebo.Command("stream " + std::to_string(count));
    // The stopped receiver holds the sender up for a moment at most, not for its whole stop.
    kebo.Expect("streamed", std::chrono::seconds(20));
    kebo.Command("send-host tesral.HostMessage.e2e.after 5");
    twel.Expect("recv-host tesral.HostMessage.e2e.after", std::chrono::seconds(20));
    twel.Command("tally");
    EXPECT_EQ(twel.Expect("tally"), "tally KEBO=" + std::to_string(count) + ":0");
    EXPECT_EQ(kebo.Expect("error ").rfind("error messages to QUIB (", 0), 0u);
    ASSERT_EQ(kill(quib.Pid(), SIGCONT), 0);

    quib.Expect("recv-host tesral.HostMessage.e2e.after", std::chrono::seconds(20));
    const std::string report = quib.Expect("error ");
    ASSERT_NE(report.find(" messages from KEBO ("), std::string::npos) << report;
    ASSERT_NE(report.find("were lost while this process was not reading"), std::string::npos)
        << report;
    const int lost = std::stoi(report.substr(6));
    // What arrived is in order up to the gap, and in order after it (counted as out of order by
    // the tally, which expects the next number).
    quib.Command("tally");
    const std::string tally = quib.Expect("tally");
    int inOrder = 0, after = 0;
    ASSERT_EQ(sscanf(tally.c_str(), "tally KEBO=%d:%d", &inOrder, &after), 2) << tally;
    EXPECT_GT(lost, 0);
    EXPECT_GT(inOrder, 0);
    EXPECT_EQ(inOrder + after + lost, count) << tally << " / " << report;
    EXPECT_FALSE(kebo.Has("error ")) << "the sender hears of one stall once:\n" << kebo.Pending();
    EXPECT_FALSE(quib.Has("error ")) << quib.Pending();
}

}  // namespace
}  // namespace tesral_e2e
