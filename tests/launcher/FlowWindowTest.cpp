/*
 * Checks how a sender's window decides whether another event may go out. Sent records an event
 * under a service id and a sequence number, Consumed takes a receiver's acknowledgement, and
 * HasRoom answers from the difference. A null receiver list means a broadcast; otherwise only the
 * listed receivers are concerned. A receiver counts only after a first valid acknowledgement, so
 * most tests start with Meet, then fill the window and see what opens it again.
 */
#include <FlowWindow.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using zarn::launcher::FlowWindow;

namespace {

const std::string SERVICE = "com.orvix.zarn.TesralMessage";

// Sends `count` broadcasts of `bytes` each, numbered from `first`.
uint64_t Broadcast(FlowWindow& window, uint64_t first, size_t count, size_t bytes) {
    for (size_t i = 0; i < count; ++i) window.Sent(SERVICE, nullptr, first + i, bytes);
    // The next unused number, so that another call can carry on from it.
    return first + count;
}

// A receiver becomes known by acknowledging the first broadcast it got.
void Meet(FlowWindow& window, const std::string& receiver, const std::string& service) {
    // Number 0 is sent and acknowledged at once, which leaves the receiver known with nothing
    // outstanding. The tests can then count from 1.
    window.Sent(service, nullptr, 0, 1);
    ASSERT_TRUE(window.Consumed(receiver, service, 0));
}

}  // namespace

TEST(FlowWindow, ASenderWaitsForAReceiverThatLagsAWholeWindowBehindUntilItAcknowledges) {
    FlowWindow window;
    Meet(window, ":1.7", SERVICE);
    // One event short of the limit, so the single broadcast that follows is the one that closes
    // the window.
    uint64_t next = Broadcast(window, 1, FlowWindow::MAX_PENDING_EVENTS - 1, 100);
    EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
    next = Broadcast(window, next, 1, 100);
    EXPECT_FALSE(window.HasRoom(SERVICE, nullptr));
    // Releases one event of a full window, which leaves MAX_PENDING_EVENTS - 1 outstanding and
    // room for exactly one more.
    window.Consumed(":1.7", SERVICE, 1);
    EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
    EXPECT_GT(next, 1u);
}

TEST(FlowWindow, BytesCountAsWellAndOneLargeEventStillGoesWhenNothingIsOutstanding) {
    FlowWindow window;
    Meet(window, ":1.7", SERVICE);
    // HasRoom is asked before sending and is not told a size, so an event of twice the byte limit
    // can go into an empty window. It then blocks the next one until it is acknowledged.
    window.Sent(SERVICE, nullptr, 1, FlowWindow::MAX_PENDING_BYTES * 2);
    EXPECT_FALSE(window.HasRoom(SERVICE, nullptr));
    window.Consumed(":1.7", SERVICE, 1);
    EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
}

TEST(FlowWindow, OnlyTheReceiversOfAnEventCanHoldItBack) {
    FlowWindow window;
    Meet(window, ":1.7", SERVICE);
    Meet(window, ":1.8", SERVICE);
    Meet(window, ":1.9", "other.service");
    const std::vector<std::string> toSeven = {":1.7"};
    const std::vector<std::string> toEight = {":1.8", ":1.20"};  // :1.20 never spoke: not held
    // Addressed to :1.7 alone, so :1.8 falls no further behind although it is known on the same
    // service id.
    for (uint64_t i = 1; i <= FlowWindow::MAX_PENDING_EVENTS; ++i) {
        window.Sent(SERVICE, &toSeven, i, 10);
    }
    EXPECT_FALSE(window.HasRoom(SERVICE, &toSeven));
    EXPECT_FALSE(window.HasRoom(SERVICE, nullptr)) << "a broadcast reaches :1.7 too";
    EXPECT_TRUE(window.HasRoom(SERVICE, &toEight));
    EXPECT_TRUE(window.HasRoom("other.service", nullptr));
}

TEST(FlowWindow, AReceiverThatLeavesOrIsGivenUpHoldsNothingBack) {
    const struct {
        const char* how;
        void (*drop)(FlowWindow&);
    } cases[] = {
        {"left the bus", [](FlowWindow& window) { window.Forget(":1.7"); }},
        {"given up", [](FlowWindow& window) { window.ForgetBlocking(SERVICE, nullptr); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        FlowWindow window;
        Meet(window, ":1.7", SERVICE);
        Meet(window, ":1.8", SERVICE);
        Broadcast(window, 1, FlowWindow::MAX_PENDING_EVENTS, 10);
        // One acknowledgement covers every earlier number too. Now only :1.7 lags, and
        // ForgetBlocking has to drop it without touching :1.8.
        window.Consumed(":1.8", SERVICE, FlowWindow::MAX_PENDING_EVENTS);
        EXPECT_FALSE(window.HasRoom(SERVICE, nullptr));
        c.drop(window);
        EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
        // The receiver that kept up is still known.
        Broadcast(window, FlowWindow::MAX_PENDING_EVENTS + 1, FlowWindow::MAX_PENDING_EVENTS, 10);
        // Had :1.8 been dropped as well, no receiver would be counted and there would be room.
        EXPECT_FALSE(window.HasRoom(SERVICE, nullptr));
    }
}

TEST(FlowWindow, AnAcknowledgementOfNothingThisSenderSentIsDroppedAndHoldsNothingBack) {
    const std::vector<std::string> toSeven = {":1.7"};
    const struct {
        const char* what;
        const char* receiver;
        const char* service;
        uint64_t sequence;
    } cases[] = {
        {"a service id never sent on", ":1.7", "invented.service", 0},
        {"a later event than was sent", ":1.7", SERVICE.c_str(), 2},
        {"a connection never addressed", ":1.66", SERVICE.c_str(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FlowWindow window;
        // With number 1 sent to :1.7 on SERVICE, each case is wrong in one respect only: the
        // service id, the number (2 is beyond 1) or the connection.
        window.Sent(SERVICE, &toSeven, 1, 10);  // addressed only: no broadcast yet
        EXPECT_FALSE(window.Consumed(c.receiver, c.service, c.sequence));
        // Nothing was kept of it: the acknowledging connection is no receiver of what follows.
        Broadcast(window, 2, FlowWindow::MAX_PENDING_EVENTS, 10);
        // The service id comes into use only now, after the refused acknowledgement. Had that one
        // been remembered, its sender would count here as a receiver that lags.
        window.Sent("invented.service", nullptr, 1, 10);
        for (uint64_t i = 2; i <= FlowWindow::MAX_PENDING_EVENTS; ++i) {
            window.Sent("invented.service", nullptr, i, 10);
        }
        // Both service ids now carry a full window of unacknowledged broadcasts, so a single
        // receiver kept by mistake would turn one of these false.
        EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
        EXPECT_TRUE(window.HasRoom("invented.service", nullptr));
    }
    // The connection addressed is heard, until it leaves.
    FlowWindow window;
    window.Sent(SERVICE, &toSeven, 1, 10);
    EXPECT_TRUE(window.Consumed(":1.7", SERVICE, 1));
    window.Forget(":1.7");
    // The same acknowledgement was accepted two lines earlier, so Forget also drops the record of
    // having addressed the connection.
    EXPECT_FALSE(window.Consumed(":1.7", SERVICE, 1));
}
