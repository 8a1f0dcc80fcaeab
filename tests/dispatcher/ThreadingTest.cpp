// Deliveries on another thread than the host's: removal, destruction and a stress run.
#include <atomic>
#include <thread>

#include "DispatcherTestSupport.h"

namespace dispatcher_test {
namespace {

using namespace std::chrono_literals;

// Proves a negative only as far as the pause reaches; it can never fail a sound build.
constexpr auto PAUSE = 100ms;

class DispatcherThreads : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.reset(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
        ASSERT_NE(dispatcher, nullptr);
        dispatcher->AddMessageListener(nullptr);  // registers
    }

    Dispatcher dispatcher;
};

TEST_F(DispatcherThreads, RemoveWaitsForTheRunningCallAfterWhichTheHostMayDestroyTheListener) {
    Gate entered, release;
    auto* listener = new RecordingListener;
    listener->onMessage = [&](TesralMessage&) {
        entered.Open();
        release.Wait();
    };
    dispatcher->AddMessageListener(listener);
    std::thread delivery([] { Deliver(HOST_TYPE, HOST_BODY); });
    ASSERT_TRUE(entered.Wait());

    std::atomic<bool> removed{false};
    std::thread remover([&] {
        dispatcher->RemoveMessageListener(listener);
        removed = true;
        delete listener;  // the host's right once Remove has returned
    });
    std::this_thread::sleep_for(PAUSE);
    EXPECT_FALSE(removed.load());
    release.Open();
    remover.join();
    delivery.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);  // reaches nobody, and nothing freed is touched
}

TEST_F(DispatcherThreads, ListenerRemovedDuringADeliveryIsSkippedByTheRestOfIt) {
    Gate entered, release;
    RecordingListener first, second;
    first.onMessage = [&](TesralMessage&) {
        entered.Open();
        release.Wait();
    };
    dispatcher->AddMessageListener(&first);
    dispatcher->AddMessageListener(&second);
    dispatcher->AddErrorListener(&second);
    std::thread delivery([] { Deliver(HOST_TYPE, HOST_BODY); });
    ASSERT_TRUE(entered.Wait());

    // `second` is not being called, so removing it does not wait for the delivery.
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        dispatcher->RemoveMessageListener(&second);
        removed = true;
    });
    EXPECT_TRUE(WaitUntil([&] { return removed.load(); }));
    release.Open();
    remover.join();
    delivery.join();
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 0u);
    // Still an error listener: the two lists are separate.
    Deliver(ERROR_TYPE, ERROR_BODY);
    EXPECT_EQ(second.Count(), 1u);
}

TEST_F(DispatcherThreads, DeletionWaitsForARunningDeliveryWhichMayStillCallTheDispatcher) {
    Gate entered, finish;
    RecordingListener listener;
    ITesralMessageDispatcher* createdInside = reinterpret_cast<ITesralMessageDispatcher*>(1);
    ITesralMessageDispatcher* dying = dispatcher.get();
    listener.onMessage = [&](TesralMessage& message) {
        entered.Open();
        // Once the deletion has begun, a listener gets no dispatcher from Create, its sends
        // are dropped, and its reads still work.
        EXPECT_TRUE(WaitUntil([] { return Lib().terminateCount() > 0; }));
        createdInside = ITesralMessageDispatcher::Create("NOXE", nullptr, nullptr);
        dying->Send(message);
        dying->GetEndPointsCount();
        finish.Wait();
    };
    dispatcher->AddMessageListener(&listener);
    const size_t sentBefore = Lib().eventCount();
    std::thread delivery([] { Deliver(HOST_TYPE, HOST_BODY); });
    ASSERT_TRUE(entered.Wait());

    std::atomic<bool> deleted{false};
    std::thread deleter([&] {
        dispatcher.reset();
        deleted = true;
    });
    // A host thread that creates meanwhile waits for the deletion and gets a new dispatcher.
    std::atomic<ITesralMessageDispatcher*> next{nullptr};
    std::atomic<bool> created{false};
    std::thread creator([&] {
        EXPECT_TRUE(WaitUntil([] { return Lib().terminateCount() > 0; }));
        next = ITesralMessageDispatcher::Create("KEBO", nullptr, nullptr);
        created = true;
    });
    std::this_thread::sleep_for(PAUSE);
    EXPECT_FALSE(deleted.load());
    EXPECT_FALSE(created.load());
    finish.Open();
    delivery.join();
    deleter.join();
    creator.join();

    EXPECT_EQ(createdInside, nullptr);
    EXPECT_EQ(Lib().eventCount(), sentBefore);
    ASSERT_NE(next.load(), nullptr);
    Dispatcher fresh(next.load());
    fresh->Send(HostMessage(HOST_TYPE));
    EXPECT_EQ(SentEvents().back().appId, "KEBO");
}

// Listeners come and go and the directory is read while another thread delivers thousands of
// events; no delivery is lost for the listener that stays, and no removed listener is called.
TEST_F(DispatcherThreads, StressDeliveringWhileListenersChangeAndTheDirectoryIsRead) {
    constexpr int EVENTS = 3000;
    constexpr int MIN_ROUNDS = 64;

    static std::atomic<int> late{0};
    struct Guarded : ITesralMessageListener {
        std::atomic<bool> removed{false};
        void HandleMessage(TesralMessage&) override {
            if (removed.load()) ++late;
        }
    };
    // Half of the removed listeners are destroyed at once (the sanitizers see any later call),
    // half are kept, so that a later call shows in `late` in every build.
    std::vector<std::unique_ptr<Guarded>> kept;

    struct Counting : ITesralMessageListener {
        std::atomic<int> calls{0};
        void HandleMessage(TesralMessage&) override { ++calls; }
    } steadyMessages, steadyErrors;
    dispatcher->AddMessageListener(&steadyMessages);
    dispatcher->AddErrorListener(&steadyErrors);

    const std::vector<std::string> answers = {
        EndPointsAnswer({"me", "QUIB"}, {}),
        EndPointsAnswer({"me", "QUIB"}, {{"e1", "QUIX"}}),
        EndPointsAnswer({"me", "QUIB"}, {{"e1", "QUIB"}, {"e2", "NOXE"}, {"e3", "QUIX"}}),
    };
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        for (int i = 0; i < EVENTS; ++i) {
            switch (i % 3) {
                case 0:
                    Deliver(HOST_TYPE, HOST_BODY);
                    break;
                case 1:
                    Deliver(ERROR_TYPE, ERROR_BODY);
                    break;
                default:
                    Deliver(END_POINTS_TYPE, answers[static_cast<size_t>(i / 3) % answers.size()]);
                    break;
            }
        }
        done = true;
    });

    int rounds = 0;
    while (!done.load() || rounds < MIN_ROUNDS) {
        auto listener = std::make_unique<Guarded>();
        const bool errors = rounds % 2 == 1;
        if (errors) {
            dispatcher->AddErrorListener(listener.get());
        } else {
            dispatcher->AddMessageListener(listener.get());
        }

        // Never more than three entries: the copies fit even if an answer lands in between.
        EndPoint found[8];
        EXPECT_LE(dispatcher->GetEndPointsCount(), 3u);
        dispatcher->GetEndPoints(found);
        dispatcher->GetEndPointByIndex(static_cast<uint64_t>(rounds % 4));
        dispatcher->GetEndPointsByAppIdCount("QUIB");
        dispatcher->GetEndPointsByAppId("QUIB", found);
        dispatcher->GetEndPointsBySpecifier("quibbet-2", found);
        dispatcher->GetSelfEndPoint();
        if (rounds % 16 == 0) dispatcher->RefreshEndPoints(nullptr, nullptr);

        if (errors) {
            dispatcher->RemoveErrorListener(listener.get());
        } else {
            dispatcher->RemoveMessageListener(listener.get());
        }
        listener->removed = true;
        if (rounds % 4 < 2) kept.push_back(std::move(listener));
        ++rounds;
    }
    delivery.join();

    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(steadyMessages.calls.load(), EVENTS / 3);
    EXPECT_EQ(steadyErrors.calls.load(), EVENTS / 3);
    EXPECT_EQ(Lib().freedRecords(), Lib().deliveredRecords());
}

}  // namespace
}  // namespace dispatcher_test
