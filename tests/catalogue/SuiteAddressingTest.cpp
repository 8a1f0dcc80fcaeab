// What the bus reads of a suite message's addressing (SuiteAddressing), with which the service
// library sends a suite message to its destinations and checks the source a sender claims.
#include <SuiteAddressing.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvix::tesral::impl::SuiteAddressing;

// Repeats are judged by the endpoint id alone: the second :1.7 is dropped although its application
// id differs, and the first keeps its place ahead of :1.3.
TEST(SuiteAddressing, DestinationsAreReadInBodyOrderWithoutRepeatsWithTheSource) {
    std::string body =
        "<data><payload>eA==</payload><payloadEncoding>BASE64</payloadEncoding>"
        "<source><endPoint><endPointId>:1.1</endPointId><appId>QUIB</appId></endPoint></source>"
        "<destinations>"
        "<endPoint><endPointId>:1.7</endPointId><appId>NOXE</appId></endPoint>"
        "<endPoint><endPointId>:1.3</endPointId><appId>QUIB</appId></endPoint>"
        "<endPoint><endPointId>:1.7</endPointId><appId>OTHER</appId></endPoint>"
        "</destinations></data>";
    std::vector<std::string> ids;
    std::string sourceId;
    ASSERT_TRUE(SuiteAddressing::Read(body, ids, sourceId));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(ids, (std::vector<std::string>{":1.7", ":1.3"}));
    EXPECT_EQ(sourceId, ":1.1");
}

// Read replaces what its outputs held, so they start with stale values. A missing destinations
// element is a valid empty list; broken XML or a root other than data is a failure.
TEST(SuiteAddressing, ABodyWithoutDestinationsNamesNoneButAnUnreadableBodyIsRefused) {
    std::vector<std::string> ids{"stale"};
    std::string sourceId = "stale";
    EXPECT_TRUE(SuiteAddressing::Read("<data><payload/></data>", ids, sourceId));
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(sourceId, "") << "no source, so none is claimed";
    for (const char* garbage : {"", "<data>", "not xml <", "<other/>"}) {
        // Filled again in each round, because the call before has emptied it.
        ids.assign(1, "stale");
        EXPECT_FALSE(SuiteAddressing::Read(garbage, ids, sourceId)) << garbage;
        EXPECT_TRUE(ids.empty()) << garbage;
    }
}

// INVALID is the id of a default endpoint, so a sender that never set a source claims none.
TEST(SuiteAddressing, TheInvalidEndpointAsSourceNamesNoSource) {
    std::vector<std::string> ids;
    std::string sourceId;
    ASSERT_TRUE(SuiteAddressing::Read(
        "<data><source><endPoint><endPointId>INVALID</endPointId><appId>INVALID</appId>"
        "</endPoint></source></data>",
        ids, sourceId));
    EXPECT_EQ(sourceId, "");
}

// A reader that recursed once per level could exhaust the stack at this depth. The call has to
// return and name no destination.
TEST(SuiteAddressing, ADeeplyNestedBodyIsRefusedWithoutBringingTheReaderDown) {
    std::string deep = "<data>";
    for (int i = 0; i < 200000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 200000; ++i) {
        deep += "</a>";
    }
    deep += "</data>";
    std::vector<std::string> ids;
    std::string sourceId;
    SuiteAddressing::Read(deep, ids, sourceId);
    EXPECT_TRUE(ids.empty());
}
