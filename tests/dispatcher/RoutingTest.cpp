// Routing of incoming events to the two listener lists.
#include <stdexcept>

#include "DispatcherTestSupport.h"

namespace dispatcher_test {
namespace {

// Sends events through the loopback library into one dispatcher and compares what each listener
// recorded. The fixture creates and registers that dispatcher; a test then adds listeners, calls
// Deliver and reads their records. The 1 that Deliver returns does not count listeners, since it
// also comes back when none is called. Listeners are locals of the test body and are gone before
// TearDown, so nothing may be delivered from there.
class DispatcherRouting : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.reset(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
        ASSERT_NE(dispatcher, nullptr);
        dispatcher->AddMessageListener(nullptr);  // registers without a receiver
    }
    // The dispatcher goes first, so the counters are compared once it can no longer hold a record.
    void TearDown() override {
        dispatcher.reset();
        // Every record handed to the client went back to the library.
        EXPECT_EQ(Lib().freedRecords(), Lib().deliveredRecords());
    }

    Dispatcher dispatcher;
};

TEST_F(DispatcherRouting, ErrorsReachOnlyErrorListenersAndAllElseOnlyMessageListeners) {
    RecordingListener message, error, both;
    dispatcher->AddMessageListener(&message);
    dispatcher->AddErrorListener(&error);
    dispatcher->AddMessageListener(&both);
    dispatcher->AddErrorListener(&both);

    // The sender's id differs from the dispatcher's own QUIB, so a message stamped with the
    // receiver's id would fail the appId checks below.
    ASSERT_EQ(Deliver(HOST_TYPE, HOST_BODY, "NOXE"), 1u);
    ASSERT_EQ(Deliver(ERROR_TYPE, ERROR_BODY, "KEBO"), 1u);
    ASSERT_EQ(
        Deliver("tesral.IsAppRunning",
                "<data><targetSpecifier>quibbet</targetSpecifier><result>true</result></data>"),
        1u);

    EXPECT_EQ(message.Types(), (std::vector<std::string>{HOST_TYPE, "tesral.IsAppRunning"}));
    EXPECT_EQ(error.Types(), std::vector<std::string>{ERROR_TYPE});
    // Being in both lists does not double anything: three events give three entries, in order of
    // arrival, because each event goes to one list.
    EXPECT_EQ(both.Types(),
              (std::vector<std::string>{HOST_TYPE, ERROR_TYPE, "tesral.IsAppRunning"}));

    // The message is rebuilt from the event: its type, the sender's id and the body.
    const Received host = message.All().at(0);
    EXPECT_EQ(host.appId, "NOXE");
    EXPECT_EQ(host.data, HOST_BODY);
    EXPECT_EQ(host.scope, HOST);
    const Received fault = error.All().at(0);
    EXPECT_EQ(fault.appId, "KEBO");
    EXPECT_EQ(fault.data, ERROR_BODY);
    EXPECT_EQ(message.All().at(1).data,
              "<data><targetSpecifier>quibbet</targetSpecifier><result>true</result></data>");
}

// Entries are counted, not listeners: two entries give 2 calls, one removal leaves one entry and
// the count reaches 3, and the second removal leaves it at 3.
TEST_F(DispatcherRouting, ListenerIsCalledOncePerEntryAndRemovedOneEntryAtATime) {
    RecordingListener twice, never;
    dispatcher->RemoveMessageListener(&twice);  // from an empty list: nothing happens
    dispatcher->AddMessageListener(&twice);
    dispatcher->AddMessageListener(&twice);
    dispatcher->RemoveMessageListener(&never);
    dispatcher->RemoveErrorListener(&twice);  // not in that list

    Deliver(HOST_TYPE, HOST_BODY);
    EXPECT_EQ(twice.Count(), 2u);
    dispatcher->RemoveMessageListener(&twice);
    Deliver(HOST_TYPE, HOST_BODY);
    EXPECT_EQ(twice.Count(), 3u);
    dispatcher->RemoveMessageListener(&twice);
    Deliver(HOST_TYPE, HOST_BODY);
    EXPECT_EQ(twice.Count(), 3u);
}

TEST_F(DispatcherRouting, EventsWithoutAMessageClassAndEndpointListsReachNoListener) {
    RecordingListener message, error;
    dispatcher->AddMessageListener(&message);
    dispatcher->AddErrorListener(&error);
    // The near misses differ from a known type by an extra letter, by case or by a leading space,
    // so loose matching would show up as a call.
    for (const char* type : {"", "tesral.Unknown", "tesral.ErrorMessageX", "TESRAL.HostMessage.x",
                             " tesral.HostMessage.x", "tesral.GetEndPoints"}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(Deliver(type, HOST_BODY), 1u);
    }
    // A record without any text is an event of the empty type.
    LoopbackEvent empty{};
    EXPECT_EQ(Lib().deliverRecord(SERVICE_ID, &empty), 1u);
    EXPECT_EQ(message.Count(), 0u);
    EXPECT_EQ(error.Count(), 0u);
}

TEST_F(DispatcherRouting, UnreadableBodyIsStillDeliveredInTheStateItsClassGivesIt) {
    RecordingListener message;
    dispatcher->AddMessageListener(&message);
    Deliver(HOST_TYPE, "not xml <");
    ASSERT_EQ(message.Count(), 1u);
    // This text comes from the rebuilt message, not from the event: nothing of the unreadable
    // input remains, just an empty payload and the encoding's name.
    EXPECT_EQ(message.All()[0].data,
              "<data><payload></payload><payloadEncoding>BASE64</payloadEncoding></data>");
}

class ThrowingListener : public ITesralMessageListener {
public:
    void HandleMessage(TesralMessage&) override {
        // Counted before the throw, so failed calls are included.
        ++calls;
        throw std::runtime_error("listener failed");
    }
    int calls = 0;
};

// The thrower is added first in both lists, so the recording listeners are reached after its
// exception. Its 3 calls are two host events and one error, which also shows that throwing does
// not unregister it.
TEST_F(DispatcherRouting, ThrowingListenerDoesNotCostTheOthersTheirMessage) {
    ThrowingListener thrower;
    RecordingListener message, error;
    dispatcher->AddMessageListener(&thrower);
    dispatcher->AddMessageListener(&message);
    dispatcher->AddErrorListener(&thrower);
    dispatcher->AddErrorListener(&error);

    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    EXPECT_EQ(Deliver(ERROR_TYPE, ERROR_BODY), 1u);
    EXPECT_EQ(Deliver(HOST_TYPE, HOST_BODY), 1u);
    EXPECT_EQ(thrower.calls, 3);
    EXPECT_EQ(message.Count(), 2u);
    EXPECT_EQ(error.Count(), 1u);
}

// A removal made on the delivering thread leaves the running delivery as it was, so `second` is
// still called once after `first` removed it. A host that removes a listener this way must keep it
// alive until that delivery ends. ThreadingTest.cpp shows the other case, where a removal from
// another thread takes effect at once.
TEST_F(DispatcherRouting, ListenerChangesMadeInsideHandleMessageHoldFromTheNextDelivery) {
    RecordingListener first, second, added;
    bool changed = false;
    first.onMessage = [&](TesralMessage&) {
        if (changed) return;
        changed = true;
        dispatcher->RemoveMessageListener(&first);   // itself
        dispatcher->RemoveMessageListener(&second);  // a later one of this delivery
        dispatcher->AddMessageListener(&added);
    };
    dispatcher->AddMessageListener(&first);
    dispatcher->AddMessageListener(&second);

    Deliver(HOST_TYPE, HOST_BODY);
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 1u);
    EXPECT_EQ(added.Count(), 0u);

    Deliver(HOST_TYPE, HOST_BODY);
    EXPECT_EQ(first.Count(), 1u);
    EXPECT_EQ(second.Count(), 1u);
    EXPECT_EQ(added.Count(), 1u);
}

TEST_F(DispatcherRouting, ListenerMayCallTheDispatcherFromInsideHandleMessage) {
    RecordingListener listener;
    ITesralMessageDispatcher* seen = nullptr;
    listener.onMessage = [&](TesralMessage& message) {
        // While a dispatcher lives, Create returns that same object and the new id is ignored, as
        // the QUIB below shows. The result must therefore not be put into a second owner.
        seen = ITesralMessageDispatcher::Create("OTHER", nullptr, nullptr);
        seen->Send(message);  // answering from the delivery thread
        seen->GetEndPointsCount();
    };
    dispatcher->AddMessageListener(&listener);
    const size_t before = Lib().eventCount();
    Deliver(HOST_TYPE, HOST_BODY);
    EXPECT_EQ(seen, dispatcher.get());
    // One more event, from Send alone: reading the endpoint count sends nothing.
    ASSERT_EQ(Lib().eventCount(), before + 1);
    EXPECT_EQ(SentEvents().back().appId, "QUIB");
}

}  // namespace
}  // namespace dispatcher_test
