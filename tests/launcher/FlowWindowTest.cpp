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
    return first + count;
}

}  // namespace

TEST(FlowWindow, ASenderWaitsForAReceiverThatLagsAWholeWindowBehindUntilItAcknowledges) {
    FlowWindow window;
    window.Consumed(":1.7", SERVICE, 0);  // the receiver is known from its first word
    uint64_t next = Broadcast(window, 1, FlowWindow::MAX_PENDING_EVENTS - 1, 100);
    EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
    next = Broadcast(window, next, 1, 100);
    EXPECT_FALSE(window.HasRoom(SERVICE, nullptr));
    window.Consumed(":1.7", SERVICE, 1);
    EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
    EXPECT_GT(next, 1u);
}

TEST(FlowWindow, BytesCountAsWellAndOneLargeEventStillGoesWhenNothingIsOutstanding) {
    FlowWindow window;
    window.Consumed(":1.7", SERVICE, 0);
    window.Sent(SERVICE, nullptr, 1, FlowWindow::MAX_PENDING_BYTES * 2);
    EXPECT_FALSE(window.HasRoom(SERVICE, nullptr));
    window.Consumed(":1.7", SERVICE, 1);
    EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
}

TEST(FlowWindow, OnlyTheReceiversOfAnEventCanHoldItBack) {
    FlowWindow window;
    window.Consumed(":1.7", SERVICE, 0);
    window.Consumed(":1.8", SERVICE, 0);
    window.Consumed(":1.9", "other.service", 0);
    const std::vector<std::string> toSeven = {":1.7"};
    const std::vector<std::string> toEight = {":1.8", ":1.20"};  // :1.20 never spoke: not held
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
        window.Consumed(":1.7", SERVICE, 0);
        window.Consumed(":1.8", SERVICE, 0);
        Broadcast(window, 1, FlowWindow::MAX_PENDING_EVENTS, 10);
        window.Consumed(":1.8", SERVICE, FlowWindow::MAX_PENDING_EVENTS);
        EXPECT_FALSE(window.HasRoom(SERVICE, nullptr));
        c.drop(window);
        EXPECT_TRUE(window.HasRoom(SERVICE, nullptr));
        // The receiver that kept up is still known.
        Broadcast(window, FlowWindow::MAX_PENDING_EVENTS + 1, FlowWindow::MAX_PENDING_EVENTS, 10);
        EXPECT_FALSE(window.HasRoom(SERVICE, nullptr));
    }
}
