/*
 * Checks which endpoint ids RoutingTable takes from a suite message's body, and what it does with
 * bodies that name no destinations, cannot be read or are nested very deeply.
 */
#include <RoutingTable.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using zarn::router::RoutingTable;

TEST(RoutingTable, SuiteDestinationsAreReadInBodyOrderWithoutRepeats) {
    // :1.7 appears twice with different application ids: the id alone makes it a repeat, and its
    // first place counts. The source :1.1 is no destination.
    std::string body =
        "<data><payload>eA==</payload><payloadEncoding>BASE64</payloadEncoding>"
        "<source><endPoint><endPointId>:1.1</endPointId><appId>QUIB</appId></endPoint></source>"
        "<destinations>"
        "<endPoint><endPointId>:1.7</endPointId><appId>NOXE</appId></endPoint>"
        "<endPoint><endPointId>:1.3</endPointId><appId>QUIB</appId></endPoint>"
        "<endPoint><endPointId>:1.7</endPointId><appId>OTHER</appId></endPoint>"
        "</destinations></data>";
    std::vector<std::string> ids;
    ASSERT_TRUE(RoutingTable::ReadSuiteDestinations("tesral.SuiteMessage.x", body, ids));
    EXPECT_EQ(ids, (std::vector<std::string>{":1.7", ":1.3"}));
}

TEST(RoutingTable, SuiteBodyWithoutDestinationsNamesNoneButAnUnreadableBodyIsRefused) {
    // The old entry shows that the list is emptied even when the body names nobody.
    std::vector<std::string> ids{"stale"};
    EXPECT_TRUE(RoutingTable::ReadSuiteDestinations("tesral.SuiteMessage.x",
                                                    "<data><payload/></data>", ids));
    EXPECT_TRUE(ids.empty());
    for (const char* garbage : {"", "<data>", "not xml <", "<other/>"}) {
        EXPECT_FALSE(RoutingTable::ReadSuiteDestinations("tesral.SuiteMessage.x", garbage, ids))
            << garbage;
    }
}

TEST(RoutingTable, DeeplyNestedSuiteBodyDoesNotBringTheRouterDown) {
    std::string deep = "<data>";
    for (int i = 0; i < 200000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 200000; ++i) {
        deep += "</a>";
    }
    deep += "</data>";
    std::vector<std::string> ids;
    // The return value is left open; what matters is that 200000 nested elements neither exhaust
    // the stack nor yield an id.
    RoutingTable::ReadSuiteDestinations("tesral.SuiteMessage.x", deep, ids);
    EXPECT_TRUE(ids.empty());
}
