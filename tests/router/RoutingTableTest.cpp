#include <MessageTypes.h>
#include <RoutingTable.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using zarn::router::Route;
using zarn::router::RoutingTable;

TEST(RoutingTable, RoutesEachTypeByTheOneTable) {
    const struct {
        const char* type;
        Route route;
    } cases[] = {
        {"tesral.GetEndPoints", Route::ANSWER_END_POINTS},
        {"tesral.IsAppInstalled", Route::ANSWER_INSTALLED},
        {"tesral.IsAppRunning", Route::ANSWER_RUNNING},
        {"tesral.GetAppPath", Route::ANSWER_APP_PATH},
        {"tesral.GetTargetSpecifiers", Route::ANSWER_SPECIFIERS},
        {"tesral.LaunchApp", Route::ANSWER_LAUNCH},
        {"tesral.SuiteMessage.", Route::TO_DESTINATIONS},
        {"tesral.SuiteMessage.chat", Route::TO_DESTINATIONS},
        {"tesral.HostMessage.chat", Route::TO_OTHERS},
        {"tesral.ErrorMessage", Route::TO_OTHERS},
        {"tesral.GetEndPointsX", Route::TO_OTHERS},
        {"Tesral.GetEndPoints", Route::TO_OTHERS},
        {"tesral.SuiteMessage", Route::TO_OTHERS},
        {"", Route::TO_OTHERS},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoutingTable::RouteFor(c.type), c.route) << c.type;
        bool request = c.route != Route::TO_DESTINATIONS && c.route != Route::TO_OTHERS;
        EXPECT_EQ(RoutingTable::IsRequest(c.route), request) << c.type;
    }
}

TEST(RoutingTable, AnswersExactlyTheTypesThatTheLibraryTableMarksAsRequests) {
    for (const orvix::tesral::impl::MessageTypeInfo& info : orvix::tesral::impl::MESSAGE_TYPES) {
        const std::string type = std::string(info.type) + (info.isPrefix ? "chat" : "");
        EXPECT_EQ(RoutingTable::IsRequest(RoutingTable::RouteFor(type)), info.isRequest) << type;
    }
}

TEST(RoutingTable, SuiteDestinationsAreReadInBodyOrderWithoutRepeats) {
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
    RoutingTable::ReadSuiteDestinations("tesral.SuiteMessage.x", deep, ids);
    EXPECT_TRUE(ids.empty());
}
