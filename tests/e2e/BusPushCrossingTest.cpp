// A pushed endpoint list that the router sent before it took a host's request for one: the
// host's refresh ends with the answer, never with the push, whatever the events carry.
#include "BusSession.h"

namespace tesral_e2e {
namespace {

class BusPushCrossing : public BusSession {
protected:
    std::string RouterExec() const override { return TESRAL_E2E_CROSSING_ROUTER; }
};

TEST_F(BusPushCrossing, ARefreshEndsWithItsOwnAnswerNotWithAPushThatCrossedItsRequest) {
    HostProcess& quib = StartHost("QUIB");
    // Each request is crossed by a push naming the host "UNKNOWN"; the answer names it QUIB.
    for (int i = 0; i < 3; ++i) {
        const Directory directory = Refresh(quib);
        EXPECT_EQ(directory.self.substr(directory.self.find('/')), "/QUIB") << i;
        ASSERT_EQ(directory.entries.size(), 1u) << i;
        EXPECT_EQ(directory.entries[0], directory.self) << i;
    }
}

}  // namespace
}  // namespace tesral_e2e
