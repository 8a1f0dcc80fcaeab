// What the dispatcher hands to the service library when it sends: one event per message.
#include "DispatcherTestSupport.h"

namespace dispatcher_test {
namespace {

// Checks the event that reaches the service library for each send, whether a test passes a message
// to Send or calls a query method that builds its own. SendOne runs one such call, checks that it
// added exactly one event and returns that event for comparison. The fixture creates the
// dispatcher without registering it, so answers stay out of the way until the last test adds a
// listener and switches the loopback on.
class DispatcherSend : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.reset(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
        ASSERT_NE(dispatcher, nullptr);
    }

    // The one event that `send` dispatched.
    SentEvent SendOne(const std::function<void()>& send) {
        // Create does not open the library, the first send does, so there may be nothing to ask
        // for a count yet. Taking the count beforehand keeps earlier events out of the comparison.
        const size_t before = Loaded() != nullptr ? Lib().eventCount() : 0;
        send();
        std::vector<SentEvent> events = SentEvents();
        EXPECT_EQ(events.size(), before + 1);
        // An empty list has already failed the check above; the blank event just keeps back() from
        // being called on an empty vector.
        return events.empty() ? SentEvent{} : events.back();
    }

    // Destroyed with the fixture, after the listeners local to a test body, so no delivery may
    // still be running when a test returns.
    Dispatcher dispatcher;
};

// Mixes messages with fields set and messages left in their default state. The expected type,
// scope and body are read from the message itself, so this shows that Send passes them on
// unchanged; the literal texts are checked in the two tests that follow.
TEST_F(DispatcherSend, EventCarriesTypeScopeBodyAndTheDispatchersAppIdForEveryClass) {
    std::vector<std::unique_ptr<TesralMessage>> messages;
    auto host = std::make_unique<HostMessage>(HOST_TYPE);
    host->SetPayload("hi");
    messages.push_back(std::move(host));
    auto suite = std::make_unique<SuiteMessage>("tesral.SuiteMessage.sync");
    EndPoint destination;
    destination.SetId("e7");
    destination.SetAppId("NOXE");
    suite->SetDestination(destination);
    suite->SetPayload("abc");
    messages.push_back(std::move(suite));
    messages.push_back(std::make_unique<ErrorMessage>());
    auto installed = std::make_unique<IsAppInstalledMessage>();
    installed->SetTargetSpecifier("noxeline");
    messages.push_back(std::move(installed));
    messages.push_back(std::make_unique<IsAppRunningMessage>());
    messages.push_back(std::make_unique<GetAppPathMessage>());
    auto launch = std::make_unique<LaunchAppMessage>();
    launch->SetCmdLine("-x");
    messages.push_back(std::move(launch));
    messages.push_back(std::make_unique<GetTargetSpecifiersMessage>());

    for (const auto& message : messages) {
        SCOPED_TRACE(TypeOf(*message));
        // The message's own application id is not what travels.
        MessageUtil::SetAppId(*message, "OTHER");
        const SentEvent event = SendOne([&] { dispatcher->Send(*message); });
        EXPECT_EQ(event.serviceId, SERVICE_ID);
        EXPECT_EQ(event.type, TypeOf(*message));
        EXPECT_EQ(event.scope, static_cast<int32_t>(message->GetScope()));
        EXPECT_EQ(event.data, DataOf(*message));
        EXPECT_EQ(event.appId, "QUIB");
        EXPECT_EQ(event.auxText1, "");
        EXPECT_EQ(AppIdOf(*message), "OTHER");  // untouched
    }
}

// Compares with fixed values instead of the message's own accessors, so a change to the scope's
// number or to the body's form fails here even if both sides change together. In Base64 the
// payload "hi" becomes aGk=.
TEST_F(DispatcherSend, HostMessageTravelsWithScopeHostAndItsBase64Body) {
    HostMessage message(HOST_TYPE);
    message.SetPayload("hi");
    const SentEvent event = SendOne([&] { dispatcher->Send(message); });
    EXPECT_EQ(event.type, HOST_TYPE);
    EXPECT_EQ(event.scope, 1);
    EXPECT_EQ(event.data, HOST_BODY);
}

// A request has the same form as its answer, so its result element is already there, empty or
// false. A null command line or specifier is sent as an empty element, not left out.
TEST_F(DispatcherSend, QueriesSendExactlyTheirRequestBodies) {
    struct Case {
        const char* name;
        // Takes the dispatcher as an argument, so the table's lambdas need no capture.
        std::function<void(ITesralMessageDispatcher&)> query;
        const char* type;
        const char* data;
    };
    const std::vector<Case> cases = {
        {"GetTargetSpecifiers", [](ITesralMessageDispatcher& d) { d.GetTargetSpecifiers(); },
         "tesral.GetTargetSpecifiers", "<data><result></result></data>"},
        {"LaunchApp",
         [](ITesralMessageDispatcher& d) { d.LaunchApp("quibbet-2.1", true, "--open a"); },
         "tesral.LaunchApp",
         "<data><targetSpecifier>quibbet-2.1</targetSpecifier><cmdLine>--open a</cmdLine>"
         "<focus>true</focus><result>false</result></data>"},
        {"LaunchApp without command line",
         [](ITesralMessageDispatcher& d) { d.LaunchApp("kebolt", false, nullptr); },
         "tesral.LaunchApp",
         "<data><targetSpecifier>kebolt</targetSpecifier><cmdLine></cmdLine>"
         "<focus>false</focus><result>false</result></data>"},
        {"IsAppInstalled", [](ITesralMessageDispatcher& d) { d.IsAppInstalled("noxeline"); },
         "tesral.IsAppInstalled",
         "<data><targetSpecifier>noxeline</targetSpecifier><result>false</result></data>"},
        {"IsAppRunning", [](ITesralMessageDispatcher& d) { d.IsAppRunning("soltane"); },
         "tesral.IsAppRunning",
         "<data><targetSpecifier>soltane</targetSpecifier><result>false</result></data>"},
        {"IsAppRunning(null)", [](ITesralMessageDispatcher& d) { d.IsAppRunning(nullptr); },
         "tesral.IsAppRunning",
         "<data><targetSpecifier></targetSpecifier><result>false</result></data>"},
        {"GetAppPath", [](ITesralMessageDispatcher& d) { d.GetAppPath("weravane"); },
         "tesral.GetAppPath",
         "<data><targetSpecifier>weravane</targetSpecifier><result></result></data>"},
        {"RefreshEndPoints",
         [](ITesralMessageDispatcher& d) { d.RefreshEndPoints(nullptr, nullptr); },
         "tesral.GetEndPoints",
         "<data><result><source><endPoint><endPointId>INVALID</endPointId><appId>INVALID</appId>"
         "</endPoint></source><endPoints></endPoints></result></data>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SentEvent event = SendOne([&] { c.query(*dispatcher); });
        EXPECT_EQ(event.serviceId, SERVICE_ID);
        EXPECT_EQ(event.type, c.type);
        // Unlike a host message, which travels with scope 1, every query here goes out with scope
        // 0.
        EXPECT_EQ(event.scope, 0);
        EXPECT_EQ(event.data, c.data);
        EXPECT_EQ(event.appId, "QUIB");
    }
}

// The road of one request: no answer reaches a dispatcher that is not registered; once it is,
// each answer reaches the message listeners as a message of the request's type.
TEST_F(DispatcherSend, QueryAnswersArriveOnlyOnceRegisteredEachNamingItsSpecifier) {
    // The loopback is a setting of the opened library, so one send must come first. It is sent
    // before the loopback is on and so gets no answer.
    dispatcher->GetTargetSpecifiers();  // opens the library
    Lib().setLoopback(1);
    dispatcher->IsAppRunning("quibbet");
    // The request went out, but without a listener call the dispatcher is not registered and
    // nothing is handed to it.
    EXPECT_EQ(Lib().deliveredRecords(), 0u);

    RecordingListener listener;
    // Adding the first listener registers the dispatcher. The earlier quibbet request is not
    // answered afterwards, which is why two messages are expected below and not three.
    dispatcher->AddMessageListener(&listener);
    dispatcher->IsAppRunning("quibbet");
    dispatcher->IsAppRunning("noxeline");
    // Switched off before the checks, because a failing ASSERT returns from the test at once and
    // would skip it.
    Lib().setLoopback(0);

    const std::vector<Received> received = listener.All();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, "tesral.IsAppRunning");
    // The loopback hands the request back as its answer, so the sender is the dispatcher's own id
    // and the result is the request's default false, not a statement about a running application.
    EXPECT_EQ(received[0].appId, "QUIB");
    EXPECT_EQ(received[0].data,
              "<data><targetSpecifier>quibbet</targetSpecifier><result>false</result></data>");
    EXPECT_EQ(received[1].data,
              "<data><targetSpecifier>noxeline</targetSpecifier><result>false</result></data>");
    // Checked while the dispatcher still exists, so the records must be freed by the deliveries
    // themselves and not by its destruction.
    EXPECT_EQ(Lib().freedRecords(), Lib().deliveredRecords());
}

}  // namespace
}  // namespace dispatcher_test
