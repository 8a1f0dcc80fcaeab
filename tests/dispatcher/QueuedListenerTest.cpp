// The queue that moves deliveries to the host's thread, on its own: order, the descriptor's
// readiness, partial dispatches, and the capacity with its drop count under a concurrent
// producer.
#include <gtest/gtest.h>
#include <poll.h>

#include <TesralMessageLib.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Collector : tesral::ITesralMessageListener {
    std::vector<std::string> payloads;
    std::thread::id thread;
    void HandleMessage(tesral::TesralMessage& message) override {
        payloads.push_back(tesral::Payload(dynamic_cast<tesral::HostMessage&>(message)));
        thread = std::this_thread::get_id();
    }
};

bool Readable(int fd, int timeoutMs = 0) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN) != 0;
}

void Offer(tesral::QueuedListener& queue, const std::string& payload) {
    tesral::HostMessage message("tesral.HostMessage.q");
    message.SetPayload(payload.c_str());
    queue.HandleMessage(message);
}

TEST(QueuedListener, HandsClonesToTheTargetInArrivalOrderOnTheDispatchingThread) {
    Collector target;
    tesral::QueuedListener queue(target);
    EXPECT_FALSE(Readable(queue.Fd()));
    std::thread producer([&] {
        for (int i = 0; i < 3; ++i) Offer(queue, "m" + std::to_string(i));
    });
    producer.join();
    EXPECT_TRUE(target.payloads.empty());
    EXPECT_TRUE(Readable(queue.Fd()));

    EXPECT_EQ(queue.Dispatch(2), 2u);
    EXPECT_TRUE(Readable(queue.Fd()));  // one still waits
    EXPECT_EQ(queue.Dispatch(), 1u);
    EXPECT_FALSE(Readable(queue.Fd()));
    EXPECT_EQ(queue.Dispatch(), 0u);
    EXPECT_EQ(target.payloads, (std::vector<std::string>{"m0", "m1", "m2"}));
    EXPECT_EQ(target.thread, std::this_thread::get_id());
    EXPECT_EQ(queue.Dropped(), 0u);
}

TEST(QueuedListener, WhenFullDropsTheOldestAndCountsIt) {
    Collector target;
    tesral::QueuedListener queue(target, 2);
    for (const char* payload : {"a", "b", "c", "d"}) Offer(queue, payload);
    EXPECT_EQ(queue.Dropped(), 2u);
    EXPECT_EQ(queue.Dispatch(), 2u);
    EXPECT_EQ(target.payloads, (std::vector<std::string>{"c", "d"}));
    EXPECT_FALSE(Readable(queue.Fd()));
}

// The host's loop waits on the descriptor while another thread produces: every message is
// either handed over, in order, or counted as dropped, and a wake-up always follows a message.
TEST(QueuedListener, AConcurrentProducerWakesTheLoopAndLosesOnlyWhatItCounts) {
    constexpr int MESSAGES = 20000;
    Collector target;
    tesral::QueuedListener queue(target, 64);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (int i = 0; i < MESSAGES; ++i) Offer(queue, std::to_string(i));
        done = true;
    });
    while (!done.load() || Readable(queue.Fd())) {
        if (Readable(queue.Fd(), 100)) queue.Dispatch(7);
    }
    producer.join();
    queue.Dispatch();

    EXPECT_EQ(target.payloads.size() + queue.Dropped(), static_cast<size_t>(MESSAGES));
    for (size_t i = 1; i < target.payloads.size(); ++i) {
        ASSERT_LT(std::stoi(target.payloads[i - 1]), std::stoi(target.payloads[i]));
    }
    EXPECT_EQ(target.payloads.back(), std::to_string(MESSAGES - 1));
    EXPECT_FALSE(Readable(queue.Fd()));
}

TEST(QueuedListener, ATargetMayDeleteTheQueueFromInsideDispatch) {
    struct Deleting : tesral::ITesralMessageListener {
        tesral::QueuedListener* queue = nullptr;
        int calls = 0;
        void HandleMessage(tesral::TesralMessage&) override {
            ++calls;
            delete queue;  // the host is done with it
            queue = nullptr;
        }
    } target;
    target.queue = new tesral::QueuedListener(target);
    Offer(*target.queue, "first");
    Offer(*target.queue, "second");
    EXPECT_EQ(target.queue->Dispatch(), 1u);  // stops with the queue gone
    EXPECT_EQ(target.calls, 1);
    EXPECT_EQ(target.queue, nullptr);
}

}  // namespace
