// Creation, the process-wide instance, registration and destruction of the dispatcher.
#include <atomic>
#include <thread>

#include "DispatcherTestSupport.h"

namespace dispatcher_test {
namespace {

// The first Create decides both the app id and the listeners. The later call with "NOXE" hands
// back the existing object, so the message sent afterwards still goes out as "QUIB" and the second
// pair of listeners stays silent.
TEST(DispatcherCreation, SecondCreateReturnsTheSameDispatcherAndIgnoresItsArguments) {
    RecordingListener first, second, error;
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", &first, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    // The result is compared as a raw pointer and not wrapped in a second Dispatcher, because two
    // owners of one object would delete it twice.
    EXPECT_EQ(ITesralMessageDispatcher::Create("NOXE", &second, &error), dispatcher.get());

    HostMessage message(HOST_TYPE);
    dispatcher->Send(message);
    ASSERT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    ASSERT_EQ(Deliver(ERROR_TYPE, ERROR_BODY), 1u);

    // Two deliveries but a count of one: the error message does not reach a plain message
    // listener.
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 0u);
    EXPECT_EQ(error.Count(), 0u);
    EXPECT_EQ(SentEvents().at(0).appId, "QUIB");
    EXPECT_EQ(Lib().registrationCount(), 1u);
}

TEST(DispatcherCreation, MissingOrEmptyAppIdIsSentAsUnknown) {
    // Each pass destroys its dispatcher at the closing brace, so the next Create makes a new one
    // with its own app id instead of returning the old one.
    for (const char* appId : {static_cast<const char*>(nullptr), ""}) {
        Dispatcher dispatcher(ITesralMessageDispatcher::Create(appId, nullptr, nullptr));
        ASSERT_NE(dispatcher, nullptr);
        dispatcher->Send(HostMessage(HOST_TYPE));
        // The last event is read, so the check holds even if the log still has the event of the
        // earlier pass.
        EXPECT_EQ(SentEvents().back().appId, "UNKNOWN") << Text(appId);
    }
}

TEST(DispatcherCreation, CreateDeleteCreateGivesANewWorkingDispatcher) {
    RecordingListener old, fresh;
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", &old, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    // The old dispatcher must be gone before Create runs again. Passing Create's result straight
    // to reset() while it lived would give back the same pointer, and unique_ptr would then delete
    // the object it had just stored.
    dispatcher.reset();
    EXPECT_EQ(Lib().terminateCount(), 1u);
    EXPECT_EQ(Lib().liveRegistrationCount(), 0u);

    dispatcher.reset(ITesralMessageDispatcher::Create("KEBO", &fresh, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    // This count is cumulative, one for each dispatcher, while the live count above fell back to
    // 0.
    EXPECT_EQ(Lib().registrationCount(), 2u);
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    EXPECT_EQ(old.Count(), 0u);
    EXPECT_EQ(fresh.Count(), 1u);
    dispatcher->Send(HostMessage(HOST_TYPE));
    EXPECT_EQ(SentEvents().back().appId, "KEBO");
}

TEST(DispatcherCreation, ThreadsCreatingAtOnceGetTheSameDispatcher) {
    constexpr int THREADS = 8;
    RecordingListener listeners[THREADS];
    ITesralMessageDispatcher* results[THREADS] = {};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < THREADS; ++i) {
        threads.emplace_back([&, i] {
            // Each thread reports in and then spins until all eight have done so, which makes the
            // Create calls overlap. Without this, an early thread could finish before the last one
            // started.
            ++ready;
            while (ready.load() < THREADS) std::this_thread::yield();
            // Each thread writes only its own slot, so the array needs no lock; the joins make the
            // values visible to the main thread.
            results[i] = ITesralMessageDispatcher::Create("QUIB", &listeners[i], nullptr);
        });
    }
    for (std::thread& thread : threads) thread.join();
    // All eight results are one object, so just one of them is given an owner.
    Dispatcher dispatcher(results[0]);
    ASSERT_NE(dispatcher, nullptr);
    for (ITesralMessageDispatcher* result : results) EXPECT_EQ(result, dispatcher.get());
    EXPECT_EQ(Lib().registrationCount(), 1u);

    // Exactly the winner's listener was added.
    Deliver(HOST_TYPE, HOST_BODY);
    // Which thread wins is not fixed, so the sum over all listeners is checked and not a
    // particular one.
    size_t called = 0;
    for (const RecordingListener& listener : listeners) called += listener.Count();
    EXPECT_EQ(called, 1u);
}

TEST(DispatcherRegistration, RegistersOnceUnderTheServiceIdWhatEverListenersComeAndGo) {
    RecordingListener message, error, more;
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", &message, &error));
    ASSERT_NE(dispatcher, nullptr);
    ASSERT_EQ(Lib().registrationCount(), 1u);
    EXPECT_STREQ(Lib().registrationServiceId(0), SERVICE_ID);

    // Each of these three calls would register a dispatcher that was not yet registered. Here they
    // must find the existing registration and leave the count at 1.
    dispatcher->AddMessageListener(&more);
    dispatcher->AddErrorListener(&more);
    dispatcher->RefreshEndPoints(nullptr, nullptr);
    dispatcher->RemoveMessageListener(&message);
    dispatcher->RemoveMessageListener(&more);
    dispatcher->RemoveErrorListener(&error);
    dispatcher->RemoveErrorListener(&more);
    EXPECT_EQ(Lib().registrationCount(), 1u);
    // Removing every listener does not unregister.
    EXPECT_EQ(Lib().liveRegistrationCount(), 1u);
    // Deliver counts registrations reached, not listeners called, so it still gives 1 with no
    // listener left.
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
}

// The first operation that registers a dispatcher created without listeners; sending and the
// queries never do.
TEST(DispatcherRegistration, HappensAtTheFirstListenerOrRefreshNeverOnSend) {
    RecordingListener listener;
    using Operation = std::function<void(ITesralMessageDispatcher&)>;
    const std::vector<std::pair<const char*, Operation>> cases = {
        {"AddMessageListener",
         [&](ITesralMessageDispatcher& d) { d.AddMessageListener(&listener); }},
        {"AddErrorListener", [&](ITesralMessageDispatcher& d) { d.AddErrorListener(&listener); }},
        {"AddMessageListener(null)",
         [](ITesralMessageDispatcher& d) { d.AddMessageListener(nullptr); }},
        {"RefreshEndPoints",
         [](ITesralMessageDispatcher& d) { d.RefreshEndPoints(nullptr, nullptr); }},
    };
    for (const auto& registering : cases) {
        SCOPED_TRACE(registering.first);
        Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
        ASSERT_NE(dispatcher, nullptr);
        // None of these four calls may register, so the delivery after them reaches nobody.
        dispatcher->Send(HostMessage(HOST_TYPE));
        dispatcher->IsAppRunning("quibbet");
        dispatcher->GetTargetSpecifiers();
        dispatcher->RemoveMessageListener(&listener);
        EXPECT_EQ(Lib().registrationCount(), 0u);
        EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 0u);

        registering.second(*dispatcher);
        EXPECT_EQ(Lib().registrationCount(), 1u);
        EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
        // The same operation a second time must not register again.
        registering.second(*dispatcher);
        EXPECT_EQ(Lib().registrationCount(), 1u);
        // The dispatcher goes first, while the library still has its records. Clearing them
        // afterwards lets the next case start from a registration count of 0, which would
        // otherwise still include this one.
        dispatcher.reset();
        Lib().reset();
    }
}

TEST(DispatcherRegistration, ErrorListenerAloneReceivesErrorsAndOrdinaryMessagesGoNowhere) {
    RecordingListener error;
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    dispatcher->AddErrorListener(&error);
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    EXPECT_EQ(Deliver(ERROR_TYPE, ERROR_BODY), 1u);
    EXPECT_EQ(error.Types(), std::vector<std::string>{ERROR_TYPE});
}

TEST(DispatcherDestruction, TerminatesTheLibraryAndDropsAPendingRefresh) {
    // The refresh callback is a plain function pointer, so its lambda cannot capture; a static
    // counter is reachable without a context.
    static std::atomic<int> calls{0};
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    dispatcher->RefreshEndPoints([](void*) { ++calls; }, nullptr);
    dispatcher.reset();
    EXPECT_EQ(Lib().terminateCount(), 1u);
    EXPECT_EQ(Lib().liveRegistrationCount(), 0u);
    // The late answer finds no registration and the callback is never run. Lib() works here only
    // because the library stays open after the dispatcher is deleted.
    EXPECT_EQ(Deliver(END_POINTS_TYPE, EndPointsAnswer({"self", "QUIB"}, {})), 0u);
    EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace dispatcher_test
