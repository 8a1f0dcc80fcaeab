// Host and suite messages and the endpoint directory between real host processes.
#include <algorithm>
#include <set>

#include "BusSession.h"
#include "PayloadPattern.h"

namespace tesral_e2e {
namespace {

using BusMessaging = BusSession;

std::string IdOf(const std::string& endPoint) {
    return endPoint.substr(0, endPoint.find('/'));
}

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
        EXPECT_EQ(directory.self.rfind(":", 0), 0u) << "not a bus name: " << directory.self;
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

}  // namespace
}  // namespace tesral_e2e
