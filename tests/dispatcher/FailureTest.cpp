// Failures that the dispatcher must make heard, and the two lifecycle faults it must not have:
// a lock held while the service library is called during Create, and one client ending the
// session of the others.
#include <VxServiceManagerAPI.h>

#include <atomic>
#include <future>
#include <thread>

#include "DispatcherTestSupport.h"

namespace dispatcher_test {
namespace {

std::string ErrorTextOf(TesralMessage& message) {
    auto& error = dynamic_cast<ErrorMessage&>(message);
    std::vector<char> buffer(error.GetErrorSize() + 1, '\0');
    error.GetError(buffer.data());
    return buffer.data();
}

std::string FaultOf(TesralMessage& message) {
    auto& error = dynamic_cast<ErrorMessage&>(message);
    std::vector<char> buffer(error.GetFaultSize() + 1, '\0');
    error.GetFault(buffer.data());
    return buffer.data();
}

class SendFailures : public ::testing::Test {
protected:
    void SetUp() override {
        errors.onMessage = [this](TesralMessage& message) {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(ErrorTextOf(message));
            faults.push_back(FaultOf(message));
        };
        dispatcher.reset(ITesralMessageDispatcher::Create("QUIB", &messages, &errors));
        ASSERT_NE(dispatcher, nullptr);
    }
    void TearDown() override { Lib().reset(); }

    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts;
    }
    // Reports come from a thread of the library's own: waits until `count` arrived, and a
    // little longer so that one too many would show.
    std::vector<std::string> TextsOnceThere(size_t count) {
        EXPECT_TRUE(errors.WaitForCount(count));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Texts();
    }

    RecordingListener messages, errors;
    std::mutex mutex;
    std::vector<std::string> texts, faults;
    Dispatcher dispatcher;
};

TEST_F(SendFailures, AFailedSendReachesTheErrorListenersOnceWithTypeReasonAndCode) {
    Lib().setDispatchStatus(-1, "no session bus <here> & now");
    for (int i = 0; i < 5; ++i) dispatcher->Send(HostMessage(HOST_TYPE));
    dispatcher->IsAppRunning("kebolt");

    ASSERT_EQ(TextsOnceThere(1).size(), 1u);
    EXPECT_EQ(Texts()[0], std::string("could not send ") + HOST_TYPE +
                              ": no session bus <here> & now (code -1)");
    EXPECT_EQ(faults.at(0), "<fault/>");
    EXPECT_EQ(errors.All().at(0).appId, "QUIB");
    EXPECT_EQ(messages.Count(), 0u);
    // Every send was still handed to the library.
    EXPECT_EQ(Lib().eventCount(), 6u);
}

TEST_F(SendFailures, AFailureIsReportedAgainAfterASuccessOrWithAnotherCode) {
    Lib().setDispatchStatus(-2, "nobody answers");
    dispatcher->Send(HostMessage(HOST_TYPE));
    dispatcher->Send(HostMessage(HOST_TYPE));
    Lib().setDispatchStatus(-3, nullptr);
    dispatcher->Send(HostMessage(HOST_TYPE));
    Lib().setDispatchStatus(0, nullptr);
    dispatcher->Send(HostMessage(HOST_TYPE));
    Lib().setDispatchStatus(-3, nullptr);
    dispatcher->Send(HostMessage(HOST_TYPE));

    const std::vector<std::string> expected = {
        std::string("could not send ") + HOST_TYPE + ": nobody answers (code -2)",
        std::string("could not send ") + HOST_TYPE +
            ": the service library gave no reason (code -3)",
        std::string("could not send ") + HOST_TYPE +
            ": the service library gave no reason (code -3)",
    };
    EXPECT_EQ(TextsOnceThere(expected.size()), expected);
}

TEST_F(SendFailures, AReportNeverRunsInsideTheSendSoAHostMayHoldItsOwnLockWhileSending) {
    std::mutex hostLock;
    const std::thread::id sender = std::this_thread::get_id();
    std::atomic<bool> onSender{false};
    RecordingListener locking;
    locking.onMessage = [&](TesralMessage&) {
        if (std::this_thread::get_id() == sender) {
            onSender = true;  // inside Send: taking the lock would hang for ever
            return;
        }
        std::lock_guard<std::mutex> lock(hostLock);  // the host's own lock
    };
    dispatcher->AddErrorListener(&locking);
    Lib().setDispatchStatus(-1, "down");
    {
        std::lock_guard<std::mutex> lock(hostLock);
        dispatcher->Send(HostMessage(HOST_TYPE));
    }
    ASSERT_TRUE(locking.WaitForCount(1));
    EXPECT_FALSE(onSender.load()) << "the report ran inside Send, on the sending thread";
    dispatcher->RemoveErrorListener(&locking);
}

TEST_F(SendFailures, AnErrorListenerMaySendFromInsideTheReport) {
    RecordingListener sending;
    sending.onMessage = [this](TesralMessage&) { dispatcher->Send(HostMessage(HOST_TYPE)); };
    dispatcher->AddErrorListener(&sending);
    Lib().setDispatchStatus(-1, "down");
    dispatcher->Send(HostMessage(HOST_TYPE));
    ASSERT_TRUE(sending.WaitForCount(1));
    ASSERT_TRUE(WaitUntil([] { return Lib().eventCount() == 2u; }));
    EXPECT_EQ(TextsOnceThere(1).size(), 1u);
    EXPECT_EQ(sending.Count(), 1u);
    dispatcher->RemoveErrorListener(&sending);
}

TEST_F(SendFailures, ARefreshWhoseRequestFailedIsNotPendingAndNeverCallsBack) {
    static std::atomic<int> calls{0};
    Lib().setDispatchStatus(-1, "no session bus");
    dispatcher->RefreshEndPoints([](void*) { ++calls; }, nullptr);
    EXPECT_FALSE(dispatcher->IsRefreshPending());
    ASSERT_EQ(TextsOnceThere(1).size(), 1u);
    EXPECT_NE(Texts()[0].find("tesral.GetEndPoints"), std::string::npos);

    // The next refresh goes out and its answer is taken.
    Lib().setDispatchStatus(0, nullptr);
    dispatcher->RefreshEndPoints([](void*) { ++calls; }, nullptr);
    EXPECT_TRUE(dispatcher->IsRefreshPending());
    Deliver(END_POINTS_TYPE, EndPointsAnswer({"me", "QUIB"}, {{"e1", "KEBO"}}));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(dispatcher->GetEndPointsCount(), 1u);
}

// A listener that asks Create for the dispatcher while the service library delivers inside
// RegisterForEvents: with a lock held across the registration it would wait for itself.
TEST(DispatcherCreationFaults, ADeliveryInsideTheRegistrationMayCallCreate) {
    // Opens the library, so that the double can be set up before the first Create.
    zarn::servicemgr::api::ServiceManager::Resolve("loopback_control");
    Lib().setDeliveryOnRegister(HOST_TYPE, HOST_BODY);
    RecordingListener listener;
    std::atomic<ITesralMessageDispatcher*> seen{nullptr};
    listener.onMessage = [&](TesralMessage& message) {
        ITesralMessageDispatcher* inside =
            ITesralMessageDispatcher::Create("NOXE", nullptr, nullptr);
        seen = inside;
        if (inside != nullptr) inside->Send(message);
    };
    auto created = std::async(std::launch::async, [&] {
        return ITesralMessageDispatcher::Create("QUIB", &listener, nullptr);
    });
    if (created.wait_for(BOUND) != std::future_status::ready) {
        ADD_FAILURE() << "Create did not return: it waits for its own delivery";
        std::_Exit(1);
    }
    Dispatcher dispatcher(created.get());
    ASSERT_NE(dispatcher, nullptr);
    EXPECT_EQ(listener.Count(), 1u);
    EXPECT_EQ(seen.load(), dispatcher.get());
    ASSERT_EQ(SentEvents().size(), 1u);
    EXPECT_EQ(SentEvents()[0].appId, "QUIB");
}

using zarn::servicemgr::api::IServiceManagerAPI;

TEST(DispatcherSessionFaults, AHostDeletingItsOwnClientLeavesTheDispatcherReceiving) {
    RecordingListener listener;
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", &listener, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    std::unique_ptr<IServiceManagerAPI> own(IServiceManagerAPI::Create());
    own.reset();  // only an explicit Terminate would end the session for everyone
    EXPECT_EQ(Lib().terminateCount(), 0u);
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    EXPECT_EQ(listener.Count(), 1u);

    dispatcher.reset();
    EXPECT_EQ(Lib().terminateCount(), 1u);
}

TEST(DispatcherSessionFaults, ADispatcherGoneWhileAnotherClientLivesIsNeverCalledAgain) {
    std::unique_ptr<IServiceManagerAPI> own(IServiceManagerAPI::Create());
    RecordingListener first, second;
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", &first, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    dispatcher.reset();
    EXPECT_EQ(Lib().terminateCount(), 0u);
    // The session and its registration live on; the event reaches no listener of the old one.
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    EXPECT_EQ(first.Count(), 0u);

    Dispatcher next(ITesralMessageDispatcher::Create("KEBO", &second, nullptr));
    ASSERT_NE(next, nullptr);
    // Still one registration in this session, so each event arrives once.
    EXPECT_EQ(Lib().registrationCount(), 1u);
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    EXPECT_EQ(second.Count(), 1u);
    EXPECT_EQ(first.Count(), 0u);

    next.reset();
    own.reset();
    EXPECT_EQ(Lib().terminateCount(), 1u);
}

}  // namespace
}  // namespace dispatcher_test
