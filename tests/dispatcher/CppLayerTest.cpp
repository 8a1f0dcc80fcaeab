// The C++ layer over the loopback service library: text and payload helpers, the consistent
// directory snapshot, the owning Dispatcher with its handlers, refreshes and requests.
#include <poll.h>

#include <TesralMessageLib.hpp>
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "DispatcherTestSupport.h"

namespace dispatcher_test {
namespace {

using namespace std::chrono_literals;

TEST(CppLayerTexts, PayloadsKeepEveryByteAndTextsComeBackUnescaped) {
    // The explicit length of 7 keeps both zero bytes; built from the literal alone, the string
    // would end after "a".
    const std::string bytes("a\0b<&>\0", 7);
    HostMessage host("tesral.HostMessage.t&<x>");
    host.SetPayload(bytes.data(), bytes.size());
    EXPECT_EQ(tesral::Payload(host), bytes);
    EXPECT_EQ(tesral::Type(host), "tesral.HostMessage.t&<x>");

    SuiteMessage suite("tesral.SuiteMessage.s");
    suite.SetPayload(bytes.data(), bytes.size());
    EXPECT_EQ(tesral::Payload(suite), bytes);
    EXPECT_EQ(tesral::Payload(SuiteMessage("tesral.SuiteMessage.empty")), "");

    // The envelope escapes the markup; reading it back restores every byte.
    std::unique_ptr<TesralMessage> back = tesral::FromXml(tesral::Xml(host));
    // FromXml returns the base type and picks the class from the text, so the cast checks that
    // choice. The rebuilt pointer only borrows; back stays the owner.
    auto* rebuilt = dynamic_cast<HostMessage*>(back.get());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(tesral::Payload(*rebuilt), bytes);
    EXPECT_EQ(tesral::Type(*rebuilt), tesral::Type(host));
    // Unreadable input is reported as null, not as an exception, so a caller has to test the
    // pointer before using it.
    EXPECT_EQ(tesral::FromXml("<message>not closed"), nullptr);
    EXPECT_EQ(tesral::FromXml(""), nullptr);

    EndPoint endPoint;
    endPoint.SetId("id <1> & 2");
    endPoint.SetAppId("QU&IB");
    EXPECT_EQ(tesral::Id(endPoint), "id <1> & 2");
    EXPECT_EQ(tesral::AppId(endPoint), "QU&IB");

    ErrorMessage error;
    error.SetData("<data><error>a &lt;b&gt; &amp; c</error><fault><code>1</code></fault></data>");
    // The two member pointers must belong to the same property, since the first one sizes the
    // buffer that the second one fills.
    EXPECT_EQ(tesral::Text(error, &ErrorMessage::GetErrorSize, &ErrorMessage::GetError),
              "a <b> & c");
    // Members of a base class, read through an object of the derived class.
    EXPECT_EQ(tesral::Text(error, &TesralMessage::GetTypeSize, &TesralMessage::GetType),
              "tesral.ErrorMessage");
    EXPECT_EQ(tesral::AppId(error), "");
}

TEST(CppLayerDirectory, TheSnapshotIsOneWholeAnswerWhileAnotherThreadStoresAnswers) {
    // Dispatcher is a smart pointer over the library's own object here, whereas tesral::Dispatcher
    // in the later tests is the wrapper class.
    Dispatcher dispatcher(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
    ASSERT_NE(dispatcher, nullptr);
    dispatcher->AddMessageListener(nullptr);  // registers
    // Answer n lists n % 5 + 1 entries, all of application id "A<n % 5>".
    std::vector<std::string> answers;
    // Every answer can be recognised by any of its entries: answer 2 has three of them, all with
    // the application id "A2".
    for (int n = 0; n < 5; ++n) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (int i = 0; i <= n; ++i)
            entries.emplace_back("e" + std::to_string(i), "A" + std::to_string(n));
        answers.push_back(EndPointsAnswer({"me", "QUIB"}, entries));
    }
    std::atomic<bool> done{false};
    std::thread storing([&] {
        // The 1500 deliveries cycle through the five answers, so the size of the directory keeps
        // changing under the reader.
        for (size_t n = 0; n < 1500; ++n) Deliver(END_POINTS_TYPE, answers[n % answers.size()]);
        done = true;
    });
    int reads = 0;
    // Reading goes on until the other thread has finished, and for at least 100 rounds in case
    // that thread is done very quickly.
    while (!done.load() || reads < 100) {
        const std::vector<EndPoint> snapshot = tesral::EndPoints(*dispatcher);
        ++reads;
        // Before the first answer is stored the directory is empty, and an empty snapshot has no
        // entry that says which answer it belongs to.
        if (snapshot.empty()) continue;
        const std::string appId = tesral::AppId(snapshot.front());
        // An id of "A3" demands four entries. A size taken from one answer with entries from
        // another would break this check or the next one.
        ASSERT_EQ(snapshot.size(), static_cast<size_t>(std::stoi(appId.substr(1)) + 1));
        for (const EndPoint& entry : snapshot) ASSERT_EQ(tesral::AppId(entry), appId);
    }
    storing.join();
}

// The fixture records what the two handlers hear. They may run on a delivering thread or on a
// thread of the dispatcher, so the mutex guards both lists while such a thread can still be at
// work.
class CppLayerDispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.reset(new tesral::Dispatcher(
            "QUIB",
            [this](TesralMessage& message) {
                std::lock_guard<std::mutex> lock(mutex);
                messages.push_back(tesral::Type(message));
            },
            [this](ErrorMessage& error) {
                std::lock_guard<std::mutex> lock(mutex);
                errors.push_back(
                    tesral::Text(error, &ErrorMessage::GetErrorSize, &ErrorMessage::GetError));
            }));
    }
    void TearDown() override {
        // The handlers use the mutex and the lists of this fixture, so the dispatcher has to be
        // gone before those members are.
        dispatcher.reset();
        Lib().reset();
    }

    // Answers the request sent last, on another thread, as the bus would.
    static std::thread AnswerLater(const std::string& type, const std::string& body) {
        // Both texts are copied into the thread, because it may run after the caller's strings
        // have ended. The caller has to join the returned thread.
        return std::thread([type, body] { Deliver(type, body); });
    }

    std::mutex mutex;
    std::vector<std::string> messages, errors;
    std::unique_ptr<tesral::Dispatcher> dispatcher;
};

TEST_F(CppLayerDispatcher, HandlersReceiveMessagesAndErrorsAndTheDispatcherGoesWithIt) {
    Deliver(HOST_TYPE, HOST_BODY);
    Deliver(ERROR_TYPE, ERROR_BODY);
    // The handlers have run by the time Deliver returns, so the lists can be checked without
    // waiting.
    EXPECT_EQ(messages, std::vector<std::string>{HOST_TYPE});
    EXPECT_EQ(errors, std::vector<std::string>{"Disk full"});

    // The handlers capture the fixture and not the Dispatcher object, so they keep working when
    // their registration passes to the new owner.
    tesral::Dispatcher moved(std::move(*dispatcher));
    Deliver(HOST_TYPE, HOST_BODY);
    EXPECT_EQ(messages.size(), 2u);
    dispatcher.reset();  // the moved-from owner holds nothing
    moved.Send(HostMessage(HOST_TYPE));
    EXPECT_EQ(SentEvents().back().appId, "QUIB");
}

TEST_F(CppLayerDispatcher, ARefreshCallsBackOnceItsAnswerIsStored) {
    std::atomic<int> calls{0};
    dispatcher->RefreshEndPoints([&] { ++calls; });
    EXPECT_EQ(SentEvents().back().type, END_POINTS_TYPE);
    // The answer carries one entry, and its count and id are checked after the callback to show
    // that the directory was updated as well.
    Deliver(END_POINTS_TYPE, EndPointsAnswer({"me", "QUIB"}, {{"e1", "KEBO"}}));
    EXPECT_EQ(calls.load(), 1);
    ASSERT_EQ(dispatcher->EndPoints().size(), 1u);
    EXPECT_EQ(tesral::Id(dispatcher->EndPoints()[0]), "e1");

    // A request that cannot be sent: no callback, nothing pending, the reason in onError.
    Lib().setDispatchStatus(-1, "no session bus");
    dispatcher->RefreshEndPoints([&] { ++calls; });
    EXPECT_FALSE(dispatcher->Raw().IsRefreshPending());
    Lib().setDispatchStatus(0, nullptr);
    // This refresh has no callback of its own. Had the failed one stayed in the queue, the next
    // answer would have called it and the count would be 2 instead of 1.
    dispatcher->RefreshEndPoints();
    Deliver(END_POINTS_TYPE, EndPointsAnswer({"me", "QUIB"}, {}));
    EXPECT_EQ(calls.load(), 1);
    // The report may arrive on another thread, so the test polls for it and takes the lock for
    // each look at the list.
    EXPECT_TRUE(WaitUntil([this] {
        std::lock_guard<std::mutex> lock(mutex);
        return errors.size() == 1u;
    }));
}

TEST_F(CppLayerDispatcher, EachAnswerGoesToTheRequestOfItsSpecifierAndNotToTheHandler) {
    // Both requests have the same message type, so the type alone cannot tell their answers apart.
    auto kebolt = dispatcher->IsAppRunning("kebolt-1.0");
    auto quibbet = dispatcher->IsAppRunning("quibbet-2.1");
    EXPECT_EQ(SentEvents().back().type, "tesral.IsAppRunning");
    // The answers come in the reverse order of the requests. Matching by arrival would give
    // "kebolt-1.0" the result false and "quibbet-2.1" the result true, the opposite of what is
    // expected below.
    std::thread answers([] {
        Deliver(
            "tesral.IsAppRunning",
            "<data><targetSpecifier>quibbet-2.1</targetSpecifier><result>false</result></data>");
        Deliver("tesral.IsAppRunning",
                "<data><targetSpecifier>kebolt-1.0</targetSpecifier><result>true</result></data>");
    });
    // The bounded wait turns a lost answer into a failed check; get alone would block for as long
    // as no answer came.
    ASSERT_EQ(kebolt.wait_for(BOUND), std::future_status::ready);
    ASSERT_EQ(quibbet.wait_for(BOUND), std::future_status::ready);
    answers.join();
    EXPECT_TRUE(kebolt.get()->GetResult());
    EXPECT_FALSE(quibbet.get()->GetResult());
    EXPECT_TRUE(messages.empty());

    // An answer nobody waits for reaches the handler.
    Deliver("tesral.IsAppRunning",
            "<data><targetSpecifier>other</targetSpecifier><result>true</result></data>");
    EXPECT_EQ(messages, std::vector<std::string>{"tesral.IsAppRunning"});
}

TEST_F(CppLayerDispatcher, EveryQuestionGetsItsAnswerThroughTheCallback) {
    struct Case {
        const char* type;
        std::string answer;
        // Sends the request and passes on whether the answer was the expected one. A null answer,
        // which is how a callback learns of a failure, counts as false.
        std::function<void(std::function<void(bool)>)> ask;
    };
    const std::vector<Case> cases = {
        {"tesral.GetTargetSpecifiers",
         "<data><result><targetSpecifier>kebolt-1.0</targetSpecifier></result></data>",
         [this](const std::function<void(bool)>& seen) {
             // The inner callback copies the function because it runs after this lambda has
             // returned, when the reference parameter may no longer be valid.
             dispatcher->GetTargetSpecifiers(
                 [seen](std::unique_ptr<GetTargetSpecifiersMessage> answer) {
                     seen(answer && answer->GetResultCount() == 1);
                 });
         }},
        {"tesral.LaunchApp",
         "<data><targetSpecifier>kebolt</targetSpecifier><cmdLine>-x</cmdLine><focus>true</focus>"
         "<result>true</result></data>",
         [this](const std::function<void(bool)>& seen) {
             dispatcher->LaunchApp("kebolt", true, "-x",
                                   [seen](std::unique_ptr<LaunchAppMessage> answer) {
                                       seen(answer && answer->GetResult());
                                   });
         }},
        {"tesral.IsAppInstalled",
         "<data><targetSpecifier>kebolt</targetSpecifier><result>true</result></data>",
         [this](const std::function<void(bool)>& seen) {
             dispatcher->IsAppInstalled("kebolt", [seen](std::unique_ptr<IsAppInstalledMessage> a) {
                 seen(a && a->GetResult());
             });
         }},
        {"tesral.GetAppPath",
         "<data><targetSpecifier>kebolt</targetSpecifier><result>/opt/k</result></data>",
         [this](const std::function<void(bool)>& seen) {
             dispatcher->GetAppPath("kebolt", [seen](std::unique_ptr<GetAppPathMessage> a) {
                 // The null test comes first, so a request without an answer is not dereferenced.
                 seen(a && tesral::Text(*a, &GetAppPathMessage::GetResultSize,
                                        &GetAppPathMessage::GetResult) == "/opt/k");
             });
         }},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.type);
        // A promise can be fulfilled once, so each case needs a new one, and a callback that ran
        // twice would meet an exception from set_value.
        std::promise<bool> seen;
        entry.ask([&seen](bool ok) { seen.set_value(ok); });
        EXPECT_EQ(SentEvents().back().type, entry.type);
        // The answer starts after the request has been sent. The other way round it would find no
        // request and go to the message handler, which the check after the loop would notice.
        std::thread answer = AnswerLater(entry.type, entry.answer);
        auto result = seen.get_future();
        ASSERT_EQ(result.wait_for(BOUND), std::future_status::ready);
        EXPECT_TRUE(result.get());
        answer.join();
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(CppLayerDispatcher, AQuestionWithoutAnswerTimesOut) {
    // The two forms report a timeout differently: the future throws a TimeoutError, while the
    // callback receives null.
    auto future = dispatcher->GetAppPath("zuntaro", 20ms);
    std::promise<bool> nullGiven;
    dispatcher->IsAppInstalled(
        "zuntaro",
        [&](std::unique_ptr<IsAppInstalledMessage> answer) { nullGiven.set_value(!answer); }, 20ms);
    ASSERT_EQ(future.wait_for(BOUND), std::future_status::ready);
    try {
        future.get();
        ADD_FAILURE() << "no timeout";
    } catch (const tesral::TimeoutError& timeout) {
        // The text names the message type, the specifier and the time allowed, so a host can tell
        // which of several requests ran out.
        EXPECT_STREQ(timeout.what(), "no answer to tesral.GetAppPath zuntaro within 20 ms");
    }
    auto given = nullGiven.get_future();
    ASSERT_EQ(given.wait_for(BOUND), std::future_status::ready);
    EXPECT_TRUE(given.get());
    // A late answer finds no request and goes to the handler.
    Deliver("tesral.GetAppPath",
            "<data><targetSpecifier>zuntaro</targetSpecifier><result>/x</result></data>");
    EXPECT_EQ(messages, std::vector<std::string>{"tesral.GetAppPath"});
}

}  // namespace
}  // namespace dispatcher_test

namespace dispatcher_test {
namespace {

using namespace std::chrono_literals;

// The specifier equals the one used in the request for "kebolt"; with another one this answer
// would go to the message handler.
const char* const RUNNING_ANSWER =
    "<data><targetSpecifier>kebolt</targetSpecifier><result>true</result></data>";

TEST(CppLayerOwnership, ASecondDispatcherIsRefusedWithTheFirstsApplicationId) {
    tesral::Dispatcher first("QUIB", nullptr, nullptr);
    try {
        // The constructor throws, so no second object exists and no destructor runs that could
        // disturb the first one.
        tesral::Dispatcher second("KEBO", nullptr, nullptr);
        ADD_FAILURE() << "a second Dispatcher was made";
    } catch (const tesral::Error& error) {
        EXPECT_NE(std::string(error.what()).find("for QUIB already"), std::string::npos)
            << error.what();
    }
    first.Send(HostMessage(HOST_TYPE));  // the first one is untouched
    EXPECT_EQ(SentEvents().back().appId, "QUIB");
    Lib().reset();
}

TEST(CppLayerOwnership, AHostsOwnDispatcherOutlivesADispatcherThatJoinedIt) {
    Dispatcher own(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
    ASSERT_NE(own, nullptr);
    std::atomic<int> heard{0};
    {
        // The application id matches that of the dispatcher the process already has, so this one
        // joins it. The test before this one shows that a different id is refused.
        tesral::Dispatcher joined(
            "QUIB", [&](TesralMessage&) { ++heard; }, nullptr);
        EXPECT_EQ(&joined.Raw(), own.get());
        Deliver(HOST_TYPE, HOST_BODY);
        EXPECT_EQ(heard.load(), 1);
    }
    // Its handlers are gone, the host's dispatcher is not.
    Deliver(HOST_TYPE, HOST_BODY);
    EXPECT_EQ(heard.load(), 1);
    own->Send(HostMessage(HOST_TYPE));
    EXPECT_EQ(SentEvents().back().appId, "QUIB");
    // Leaving the inner scope took away the joined handlers without shutting down the service
    // library, which the host's own dispatcher still needs.
    EXPECT_EQ(Lib().terminateCount(), 0u);
    // And once it is gone too, a Dispatcher may be made again.
    own.reset();
    // The temporary is made and destroyed within this statement, so nothing is left behind for the
    // next test.
    EXPECT_NO_THROW(tesral::Dispatcher("KEBO", nullptr, nullptr));
    Lib().reset();
}

TEST(CppLayerOwnership, AnEmptyApplicationIdIsRefusedWithTheReason) {
    try {
        tesral::Dispatcher dispatcher("", nullptr, nullptr);
        ADD_FAILURE() << "made";
    } catch (const tesral::Error& error) {
        EXPECT_NE(std::string(error.what()).find("application id is empty"), std::string::npos);
    }
}

TEST(CppLayerLifetime, DestructionWaitsForATimeoutCallbackRunningOnTheTimerThread) {
    // Held by pointer, so that another thread can start the destruction at a chosen moment.
    auto dispatcher = std::make_unique<tesral::Dispatcher>("QUIB", nullptr, nullptr);
    // The first gate tells the test that the callback has begun; the second holds it there while
    // the destruction is under way.
    Gate entered, release;
    std::atomic<bool> callbackDone{false};
    // No answer is delivered, so the timeout of 1 ms is what runs the callback.
    dispatcher->IsAppRunning(
        "kebolt",
        [&](std::unique_ptr<IsAppRunningMessage>) {
            entered.Open();
            release.Wait();
            callbackDone = true;
        },
        1ms);
    // Destruction must not begin earlier: a request that is still pending is dropped without a
    // call, and there would be no running callback to wait for.
    ASSERT_TRUE(entered.Wait());
    std::atomic<bool> destroyed{false};
    // The destructor blocks until the gate opens, and this thread is the one that opens it.
    // Destroying here directly would wait for ever.
    std::thread destroying([&] {
        dispatcher.reset();
        destroyed = true;
    });
    // A destructor that did not wait for the callback would have finished well within this time.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(destroyed.load()) << "the destructor did not wait for the running callback";
    release.Open();
    destroying.join();
    // The destruction has ended by now, so the callback must have reached its last statement
    // before it.
    EXPECT_TRUE(callbackDone.load());
    Lib().reset();
}

TEST(CppLayerLifetime, ADispatcherDestroyedFromItsOwnCallbackFinishesAfterIt) {
    auto dispatcher = std::make_unique<tesral::Dispatcher>("QUIB", nullptr, nullptr);
    Gate done;
    std::atomic<int> later{0};
    // This request is still pending when its dispatcher goes. Its callback must not run
    // afterwards, neither with an answer nor with null.
    dispatcher->IsAppRunning(
        "zuntaro", [&](std::unique_ptr<IsAppRunningMessage>) { ++later; }, 10s);
    dispatcher->IsAppRunning(
        "kebolt",
        [&](std::unique_ptr<IsAppRunningMessage>) {
            // The destructor runs on the very thread whose callback it would normally wait for, so
            // waiting here would never end. The rest of the callback still runs and uses only
            // variables of the test.
            dispatcher.reset();
            done.Open();
        },
        1ms);
    ASSERT_TRUE(done.Wait());
    // The process's dispatcher goes once the callback has returned; a new one can be made.
    EXPECT_TRUE(WaitUntil([] {
        // The gate opens before the callback has returned, so the old dispatcher may still exist
        // during the first attempts. Each refusal leads to another try.
        try {
            tesral::Dispatcher next("KEBO", nullptr, nullptr);
            return true;
        } catch (const tesral::Error&) {
            return false;
        }
    }));
    EXPECT_EQ(later.load(), 0);  // the other request never ends after destruction
    Lib().reset();
}

TEST(CppLayerLifetime, ARequestCallbackThatThrowsAtItsTimeoutIsStoppedLikeADeliveryHandler) {
    tesral::Dispatcher dispatcher("QUIB", nullptr, nullptr);
    Gate thrown;
    dispatcher.IsAppRunning(
        "kebolt",
        [&](std::unique_ptr<IsAppRunningMessage>) {
            // The gate opens before the throw, because nothing after the throw would run.
            thrown.Open();
            // An exception that left the timer thread's function would end the process, so it has
            // to be caught around the callback.
            throw std::runtime_error("host bug");
        },
        1ms);
    ASSERT_TRUE(thrown.Wait());
    // The timer thread lives on: the next request still times out.
    auto next = dispatcher.IsAppInstalled("kebolt", 1ms);
    ASSERT_EQ(next.wait_for(BOUND), std::future_status::ready);
    EXPECT_THROW(next.get(), tesral::TimeoutError);
    Lib().reset();
}

// Adds nothing to the fixture; it gives the tests about failed requests a suite name of their own.
class CppLayerRefusals : public CppLayerDispatcher {};

TEST_F(CppLayerRefusals, ARequestThatCannotLeaveFailsAtOnceWithTheLibrarysReasonEachTime) {
    Lib().setDispatchStatus(-5, "the application id \"zarn\" belongs to the router");
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {  // the second one is not suppressed
        // The request allows 10 s but the wait just 2 s, so a future that is ready in time cannot
        // owe that to the timeout.
        auto answer = dispatcher->IsAppRunning("kebolt", 10s);
        ASSERT_EQ(answer.wait_for(2s), std::future_status::ready) << "request " << i;
        try {
            answer.get();
            ADD_FAILURE() << "no failure";
        } catch (const tesral::TimeoutError&) {
            // Handled ahead of the general error, so that a timeout cannot pass for a failure with
            // a reason.
            ADD_FAILURE() << "a timeout instead of the reason";
        } catch (const tesral::Error& error) {
            EXPECT_EQ(std::string(error.what()),
                      "could not send tesral.IsAppRunning: the application id \"zarn\" belongs "
                      "to the router (code -5)");
        }
    }
    // Both rounds together take less than one request timeout, which rules out that either of them
    // waited for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // The callback forms: Result gets the error, Reply gets null and onError hears why.
    std::promise<std::string> result;
    // The parameters of the callback choose the form. With an exception pointer it is told of the
    // failure directly; with the answer alone it sees null, and the reason needs another way out.
    dispatcher->GetAppPath(
        "kebolt", [&](std::unique_ptr<GetAppPathMessage> answer, std::exception_ptr failure) {
            result.set_value(!answer && failure ? "failed" : "answered");
        });
    std::promise<bool> reply;
    dispatcher->GetAppPath("kebolt", [&](std::unique_ptr<GetAppPathMessage> answer) {
        reply.set_value(answer == nullptr);
    });
    auto resultSeen = result.get_future();
    auto replySeen = reply.get_future();
    ASSERT_EQ(resultSeen.wait_for(2s), std::future_status::ready);
    ASSERT_EQ(replySeen.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(resultSeen.get(), "failed");
    EXPECT_TRUE(replySeen.get());
    // Four requests failed but one report is expected: the two futures and the callback with the
    // exception pointer already delivered their reason to the caller.
    EXPECT_TRUE(WaitUntil([this] {
        std::lock_guard<std::mutex> lock(mutex);
        return errors.size() == 1u;
    }));
    Lib().setDispatchStatus(0, nullptr);
}

TEST_F(CppLayerRefusals, ARequestTheServiceLibraryCouldNotHandToTheRouterEndsWithItsReport) {
    // The two requests share the specifier and differ in type, so the type named in the report
    // decides which one ends.
    auto running = dispatcher->IsAppRunning("kebolt", 10s);
    auto path = dispatcher->GetAppPath("kebolt", 10s);
    Deliver(ERROR_TYPE,
            "<data><error>The request tesral.IsAppRunning failed: nobody owns the router's "
            "name</error><fault><code>-2</code><request>tesral.IsAppRunning</request></fault>"
            "</data>");
    // Ready within 2 s of a 10 s timeout, so it was the report that ended the request.
    ASSERT_EQ(running.wait_for(2s), std::future_status::ready);
    try {
        running.get();
        ADD_FAILURE() << "no failure";
    } catch (const tesral::Error& error) {
        EXPECT_NE(std::string(error.what()).find("nobody owns the router"), std::string::npos);
    }
    // Only that request ended, and the report went to it rather than to onError.
    EXPECT_EQ(path.wait_for(50ms), std::future_status::timeout);
    // The path request is still open and the dispatcher is alive, so the list is read under the
    // lock.
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(errors.empty());
}

TEST(CppLayerHostLoop, EveryHandlerAndCallbackRunsInsideDispatchOnTheHostsThread) {
    std::vector<std::string> seen;
    const std::thread::id host = std::this_thread::get_id();
    // A plain flag and a plain list are enough, because all four callbacks are expected on this
    // thread. The or-assignment keeps an earlier hit from being overwritten by a later correct
    // call.
    bool offThread = false;
    tesral::Dispatcher dispatcher(
        "QUIB",
        [&](TesralMessage& message) {
            offThread |= std::this_thread::get_id() != host;
            seen.push_back("message " + tesral::Type(message));
        },
        [&](ErrorMessage&) {
            offThread |= std::this_thread::get_id() != host;
            seen.push_back("error");
        },
        tesral::Dispatcher::Delivery::ON_HOST_LOOP);
    ASSERT_GE(dispatcher.Fd(), 0);
    dispatcher.IsAppRunning("kebolt", [&](std::unique_ptr<IsAppRunningMessage> answer) {
        offThread |= std::this_thread::get_id() != host;
        seen.push_back(answer ? "answer" : "none");
    });
    // No answer is delivered for this request, so its timeout adds the fourth event, which starts
    // on the dispatcher's own side and not in a delivery.
    dispatcher.GetAppPath(
        "kebolt",
        [&](std::unique_ptr<GetAppPathMessage> answer) {
            offThread |= std::this_thread::get_id() != host;
            seen.push_back(answer ? "path" : "timeout");
        },
        1ms);
    // The deliveries come from another thread and are complete after the join, so the empty list
    // below means that the events were held back, not that they were late.
    std::thread([] {
        Deliver(HOST_TYPE, HOST_BODY);
        Deliver(ERROR_TYPE, ERROR_BODY);
        Deliver("tesral.IsAppRunning", RUNNING_ANSWER);
    }).join();
    std::this_thread::sleep_for(20ms);  // the timeout has passed too
    EXPECT_TRUE(seen.empty()) << "a handler ran outside Dispatch";
    pollfd ready{dispatcher.Fd(), POLLIN, 0};
    // Waiting events must make the descriptor readable, since that is how a host's loop learns
    // that it should call Dispatch.
    ASSERT_EQ(::poll(&ready, 1, 1000), 1);
    // The events need not all be waiting at the first call, so Dispatch is repeated until four
    // have been seen or the wait gives up.
    ASSERT_TRUE(WaitUntil([&] {
        dispatcher.Dispatch();
        return seen.size() == 4u;
    }));
    EXPECT_FALSE(offThread);
    // The timeout is not ordered against the deliveries, so the list is sorted before the
    // comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"answer", "error",
                                              "message " + std::string(HOST_TYPE), "timeout"}));
    // A descriptor that stayed readable with nothing waiting would wake the host's loop again and
    // again.
    EXPECT_EQ(::poll(&ready, 1, 0), 0);  // nothing waits any more
    Lib().reset();
}

}  // namespace
}  // namespace dispatcher_test
