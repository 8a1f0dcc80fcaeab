// The router's life on the bus: restarts by activation, stored preferences, garbage from
// participants and from command-line tools, and hosts that go away while events arrive.
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "BusSession.h"
#include "PayloadPattern.h"

namespace tesral_e2e {
namespace {

using BusRouter = BusSession;

const char* const OBJECT = "/com/orvix/zarn/Router";
const char* const INTERFACE = "com.orvix.zarn.Router1";
const char* const PARTICIPANT_PATH = "/com/orvix/zarn/Participant";
const char* const PARTICIPANT_INTERFACE = "com.orvix.zarn.Participant1";
const char* const SERVICE = "com.orvix.zarn.TesralMessage";

std::string Repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

std::string Received(const std::string& type, const std::string& appId, uint64_t size) {
    std::string payload = MakePayload(size);
    return "recv-host " + type + " " + appId + " " + std::to_string(size) + " " +
           Digest(payload.data(), payload.size());
}

TEST_F(BusRouter, APreferenceSurvivesARouterRestart) {
    HostProcess& kebo = StartHost("KEBO");
    kebo.Command("pref-store kebolt colour deep blue");
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");
    // The texts are keys: path characters in them must not reach the file system.
    kebo.Command("pref-store ../../escape a/b elsewhere");
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");
    kebo.Command("pref-store kebolt gone soon");
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");
    kebo.Command("pref-store kebolt gone");  // an empty value deletes
    ASSERT_EQ(kebo.Expect("pref-stored "), "pref-stored 0");

    pid_t before = OwnerPid(ROUTER_NAME);
    KillRouter();

    kebo.Command("pref-get kebolt colour");
    EXPECT_EQ(kebo.Expect("pref "), "pref 0 deep blue");
    EXPECT_NE(OwnerPid(ROUTER_NAME), before);
    kebo.Command("pref-get ../../escape a/b");
    EXPECT_EQ(kebo.Expect("pref "), "pref 0 elsewhere");
    kebo.Command("pref-get kebolt gone");
    std::string missing = kebo.Expect("pref ");
    EXPECT_NE(missing.rfind("pref 0", 0), 0u) << "a deleted entry was read: " << missing;

    EXPECT_FALSE(std::filesystem::exists(TempPath("escape")));
    for (const auto& entry : std::filesystem::directory_iterator(TempPath("config"))) {
        EXPECT_EQ(entry.path().filename(), "zarn") << "written outside its folder";
    }
}

TEST_F(BusRouter, HostMessagesFlowWhileTheRouterIsKilledAndItComesBackKnowingEveryHost) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    ASSERT_TRUE(WaitUntil([&] { return Refresh(kebo).entries.size() == 2; }));

    // A stream in flight while the router dies: none of it passes through the router.
    kebo.Command("stream 20000");
    KillRouter();
    kebo.Expect("streamed", std::chrono::seconds(60));
    EXPECT_TRUE(WaitUntil([&] {
        quib.Command("tally");
        return quib.Expect("tally") == "tally KEBO=20000:0";
    })) << "the stream did not arrive whole and in order";

    // The launchers start a new router and register again, with their application ids, so
    // that the directory is whole without anyone sending first.
    ASSERT_TRUE(WaitUntil([&] { return NameHasOwner(ROUTER_NAME); }));
    EXPECT_TRUE(WaitUntil([&] {
        Directory directory = Refresh(quib);
        return directory.entries.size() == 2 && directory.self.find("/QUIB") != std::string::npos &&
               (directory.entries[0].find("/KEBO") != std::string::npos ||
                directory.entries[1].find("/KEBO") != std::string::npos);
    })) << "the new router does not know both hosts by their application ids";
    quib.Command("send-host tesral.HostMessage.e2e.back 65");
    EXPECT_EQ(kebo.Expect("recv-host tesral.HostMessage.e2e.back"),
              Received("tesral.HostMessage.e2e.back", "QUIB", 65));
}

TEST_F(BusRouter, ARefreshInFlightWhenTheRouterDiesIsAnsweredByTheNextRouter) {
    if (!CanActivate()) GTEST_SKIP() << "the bus cannot start a new router";
    HostProcess& kebo = StartHost("KEBO");
    Refresh(kebo);
    const pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_EQ(kill(router, SIGSTOP), 0);
    kebo.Command("refresh");  // taken by the stopped router, never answered by it
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(kebo.Has("endpoints")) << "the stopped router answered";
    ASSERT_EQ(kill(router, SIGKILL), 0);
    const std::string line = kebo.Expect("endpoints ", std::chrono::seconds(30));
    EXPECT_NE(line.find("/KEBO"), std::string::npos) << line;
}

TEST_F(BusRouter, AStoppedRouterHoldsUpNeitherSendsOnOtherThreadsNorDeliveries) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    std::string quibId = IdOf(Refresh(quib).self);
    ASSERT_TRUE(WaitUntil([&] { return Refresh(kebo).entries.size() == 2; }));
    pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_EQ(kill(router, SIGSTOP), 0);

    // This call waits for the router, on a thread of its own, until the router goes on.
    kebo.Command("bg pref-store kebolt colour blue");
    kebo.Command("send-host tesral.HostMessage.e2e.meanwhile 100");
    kebo.Expect("sent");
    EXPECT_EQ(quib.Expect("recv-host tesral.HostMessage.e2e.meanwhile"),
              Received("tesral.HostMessage.e2e.meanwhile", "KEBO", 100));
    kebo.Command("send-suite tesral.SuiteMessage.e2e.note meanwhile " + quibId);
    EXPECT_NE(quib.Expect("recv-suite ").find(" meanwhile"), std::string::npos);
    quib.Command("send-host tesral.HostMessage.e2e.back 7");
    EXPECT_EQ(kebo.Expect("recv-host tesral.HostMessage.e2e.back"),
              Received("tesral.HostMessage.e2e.back", "QUIB", 7));
    EXPECT_FALSE(kebo.Has("pref-stored")) << "the router answered while stopped";

    ASSERT_EQ(kill(router, SIGCONT), 0);
    EXPECT_EQ(kebo.Expect("pref-stored ", std::chrono::seconds(30)), "pref-stored 0");
    kebo.Expect("bg-done");
}

TEST_F(BusRouter, MalformedCallsGetErrorsWhileTheRouterKeepsServing) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    // QUIB's own answer shows the router has taken its registration; the bus orders nothing
    // between two connections, so KEBO's request could otherwise overtake it.
    Refresh(quib);
    ASSERT_EQ(Refresh(kebo).entries.size(), 2u);
    pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_NE(router, 0);

    // busctl sends exactly the signature it is given, so these reach the router as they are.
    const std::vector<std::vector<std::string>> refused = {
        {"Dispatch", "ss", "com.orvix.zarn.TesralMessage", "tesral.GetEndPoints"},
        {"Dispatch", "siisss", "com.orvix.zarn.TesralMessage", "1", "2", "x", "y", "z"},
        // The body used to be a text; it is bytes now.
        {"Dispatch", "ssisss", "com.orvix.zarn.TesralMessage", "tesral.HostMessage.e2e.x", "0",
         "QUIB", "", "z"},
        // Hosts read a body as one NUL-terminated text.
        {"Dispatch", "ssissay", "com.orvix.zarn.TesralMessage", "tesral.HostMessage.e2e.x", "0",
         "QUIB", "", "3", "97", "0", "98"},
        {"Register", "i", "5"},
        {"StorePreference", "ss", "a", "b"},
        {"GetPreference", ""},
        {"NoSuchMethod", ""},
    };
    for (const auto& call : refused) {
        std::vector<std::string> argv = {
            "busctl", "--address=" + Address(), "call", ROUTER_NAME, OBJECT, INTERFACE};
        argv.insert(argv.end(), call.begin(), call.end());
        std::string output;
        int status = RunTool(argv, &output);
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0)
            << call[0] << " " << call[1] << " was accepted: " << output;
    }
    std::string output;
    int status =
        RunTool({"gdbus", "call", "--address", Address(), "--dest", ROUTER_NAME, "--object-path",
                 OBJECT, "--method", std::string(INTERFACE) + ".Explode", "now"},
                &output);
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
    // Well-typed calls with unreadable or hostile bodies: an error or silence, never a crash.
    RunTool(
        {"gdbus", "call", "--address", Address(), "--dest", ROUTER_NAME, "--object-path", OBJECT,
         "--method", std::string(INTERFACE) + ".Dispatch", "com.orvix.zarn.TesralMessage",
         "tesral.IsAppRunning", "0", "QUIB", "", "[byte 60" + Repeat(", 60", 29999) + "]"},
        &output);
    // The body is bytes: busctl takes their count, then each one.
    std::vector<std::string> nested = {"busctl", "--address=" + Address(), "call", ROUTER_NAME};
    nested.insert(nested.end(), {OBJECT, INTERFACE, "Dispatch", "ssissay"});
    nested.insert(nested.end(), {"com.orvix.zarn.TesralMessage", "tesral.SuiteMessage.e2e.x"});
    nested.insert(nested.end(), {"0", "QUIB", "", "90000"});
    for (int i = 0; i < 30000; ++i) nested.insert(nested.end(), {"60", "97", "62"});  // "<a>"
    RunTool(nested, &output);

    // A participant whose request cannot be read is told so, with a fault.
    quib.Command("raw tesral.IsAppRunning text <data><targetSpecifier>open");
    quib.Expect("raw-sent ");
    std::string error = quib.Expect("error ");
    EXPECT_NE(error.find(" | <fault"), std::string::npos) << error;
    quib.Command("raw tesral.GetAppPath nest 200000");
    quib.Expect("raw-sent ");
    quib.Command("raw tesral.HostMessage.e2e.huge big 140000000");
    std::string huge = quib.Expect("raw-sent ", std::chrono::seconds(20));
    EXPECT_NE(huge.rfind("raw-sent 0", 0), 0u) << "an event too large for the bus was taken";

    EXPECT_EQ(OwnerPid(ROUTER_NAME), router) << "the router was restarted meanwhile";
    kebo.Command("send-host tesral.HostMessage.e2e.still 100");
    EXPECT_EQ(quib.Expect("recv-host tesral.HostMessage.e2e.still"),
              Received("tesral.HostMessage.e2e.still", "KEBO", 100));
    EXPECT_EQ(Refresh(quib).entries.size(), 2u);
}

TEST_F(BusRouter, ARequestWithATextTooLongForTheRouterReachesTheErrorListenersSayingWhichText) {
    // Longer than any text the router takes: the launcher refuses it before the router would.
    HostProcess& asker = StartHost(std::string(5000, 'A'));
    asker.Command("running quibbet");
    std::string error = asker.Expect("error ");
    EXPECT_EQ(error,
              "error could not send tesral.IsAppRunning: the application id is 5000 bytes long; "
              "the router takes at most 4096 (code -3) | <fault/>");
    EXPECT_FALSE(asker.Has("running ")) << asker.Pending();
}

// A connection of this test process to the private bus, speaking the router's interface itself.
class RawConnection {
public:
    explicit RawConnection(const std::string& address) {
        if (sd_bus_new(&m_bus) >= 0 && sd_bus_set_address(m_bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(m_bus, 1) >= 0 && sd_bus_start(m_bus) >= 0) {
            return;
        }
        m_bus = sd_bus_flush_close_unref(m_bus);
    }
    ~RawConnection() { sd_bus_flush_close_unref(m_bus); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Open() const { return m_bus != nullptr; }

    // Calls Register or Dispatch and waits for the answer; the D-Bus error name, or "" on success.
    std::string Call(const char* member, const char* serviceId, const char* type = nullptr,
                     const std::string& body = {}) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
        int r = sd_bus_message_new_method_call(m_bus, &call, PrivateBus::ROUTER_NAME, OBJECT,
                                               INTERFACE, member);
        if (r >= 0) r = sd_bus_message_append(call, "s", serviceId);
        if (r >= 0 && type != nullptr) {
            r = sd_bus_message_append(call, "siss", type, 0, "BYTE", "");
            if (r >= 0) r = sd_bus_message_append_array(call, 'y', body.data(), body.size());
        }
        if (r >= 0) r = sd_bus_call(m_bus, call, 25 * 1000 * 1000, &error, &reply);
        std::string result = r >= 0 ? "" : error.name != nullptr ? error.name : strerror(-r);
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        return result;
    }

    struct Listed {
        std::string endPointId, appId, processName;
        uint32_t pid = 0, uid = 0;
        std::vector<std::string> specifiers;
    };
    // The router's ListParticipants; fields after the ones known here are passed over.
    bool ListParticipants(const char* serviceId, std::vector<Listed>& listed) {
        sd_bus_message* reply = nullptr;
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
        int r = sd_bus_call_method(m_bus, PrivateBus::ROUTER_NAME, OBJECT, INTERFACE,
                                   "ListParticipants", &error, &reply, "s", serviceId);
        if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', nullptr);
        while (r > 0 && !sd_bus_message_at_end(reply, 0) &&
               (r = sd_bus_message_enter_container(reply, 'r', nullptr)) > 0) {
            const char* id = nullptr;
            const char* appId = nullptr;
            const char* name = nullptr;
            char** specifiers = nullptr;
            Listed entry;
            r = sd_bus_message_read(reply, "ssuus", &id, &appId, &entry.pid, &entry.uid, &name);
            if (r >= 0) r = sd_bus_message_read_strv(reply, &specifiers);
            for (char** s = specifiers; s != nullptr && *s != nullptr; ++s) {
                entry.specifiers.push_back(*s);
                free(*s);
            }
            free(specifiers);
            specifiers = nullptr;
            while (r >= 0 && !sd_bus_message_at_end(reply, 0)) {
                r = sd_bus_message_skip(reply, nullptr);
            }
            if (r >= 0) r = sd_bus_message_exit_container(reply);
            if (r < 0) break;
            entry.endPointId = id;
            entry.appId = appId;
            entry.processName = name;
            listed.push_back(entry);
            r = 1;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return r >= 0;
    }

    // Subscribes to the participants' broadcast events of serviceId.
    bool Subscribe(const char* serviceId) {
        std::string rule = std::string("type='signal',interface='") + PARTICIPANT_INTERFACE +
                           "',member='Event',arg0='" + serviceId + "'";
        return sd_bus_add_match(m_bus, nullptr, rule.c_str(), nullptr, nullptr) >= 0;
    }

    // Sends one participant's Event signal to `destination` (broadcast when empty).
    bool Emit(const std::string& destination, const char* serviceId, const char* type,
              const char* appId, const std::string& body) {
        sd_bus_message* signal = nullptr;
        int r = sd_bus_message_new_signal(m_bus, &signal, PARTICIPANT_PATH, PARTICIPANT_INTERFACE,
                                          "Event");
        if (r >= 0 && !destination.empty()) {
            r = sd_bus_message_set_destination(signal, destination.c_str());
        }
        if (r >= 0) r = sd_bus_message_append(signal, "ssiss", serviceId, type, 1, appId, "");
        if (r >= 0) r = sd_bus_message_append_array(signal, 'y', body.data(), body.size());
        if (r >= 0) r = sd_bus_message_append(signal, "ist", 0, "", ++m_sequence);
        if (r >= 0) r = sd_bus_send(m_bus, signal, nullptr);
        if (r >= 0) r = sd_bus_flush(m_bus);
        sd_bus_message_unref(signal);
        return r >= 0;
    }

    // Waits up to 10 s for the next Event signal and returns its type and body.
    bool NextEvent(std::string& type, std::string& body) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            sd_bus_message* message = nullptr;
            int r = sd_bus_process(m_bus, &message);
            if (r < 0) return false;
            bool found = false;
            if (message != nullptr &&
                (sd_bus_message_is_signal(message, INTERFACE, "Event") ||
                 sd_bus_message_is_signal(message, PARTICIPANT_INTERFACE, "Event"))) {
                const char* serviceId = nullptr;
                const char* eventType = nullptr;
                int32_t scope = 0;
                const char* appId = nullptr;
                const char* aux = nullptr;
                const void* bytes = nullptr;
                size_t size = 0;
                found = sd_bus_message_read(message, "ssiss", &serviceId, &eventType, &scope,
                                            &appId, &aux) >= 0 &&
                        sd_bus_message_read_array(message, 'y', &bytes, &size) >= 0;
                if (found) {
                    type = eventType;
                    body.assign(static_cast<const char*>(bytes), size);
                }
            }
            sd_bus_message_unref(message);
            if (found) return true;
            if (r == 0) sd_bus_wait(m_bus, 100 * 1000);
        }
        return false;
    }

    // Tells the router which application this connection is for serviceId.
    bool SetAppId(const char* serviceId, const char* appId) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
        int r = sd_bus_call_method(m_bus, PrivateBus::ROUTER_NAME, OBJECT, INTERFACE, "SetAppId",
                                   &error, nullptr, "ss", serviceId, appId);
        sd_bus_error_free(&error);
        return r >= 0;
    }

    // Waits up to 10 s for the next acknowledgement sent to this connection: its service id.
    bool NextConsumed(std::string& serviceId) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            sd_bus_message* message = nullptr;
            int r = sd_bus_process(m_bus, &message);
            if (r < 0) return false;
            const char* id = nullptr;
            uint64_t sequence = 0;
            bool found = message != nullptr &&
                         sd_bus_message_is_signal(message, PARTICIPANT_INTERFACE, "Consumed") &&
                         sd_bus_message_read(message, "st", &id, &sequence) >= 0;
            if (found) serviceId = id;
            sd_bus_message_unref(message);
            if (found) return true;
            if (r == 0) sd_bus_wait(m_bus, 100 * 1000);
        }
        return false;
    }

private:
    sd_bus* m_bus = nullptr;
    uint64_t m_sequence = 0;
};

TEST_F(BusRouter, AnEventBodyTravelsAsBytesAndOnlyWhatAParticipantMayClaimIsDelivered) {
    HostProcess& kebo = StartHost("KEBO");
    std::string keboId = IdOf(Refresh(kebo).self);
    RawConnection raw(Address());
    ASSERT_TRUE(raw.Open());
    ASSERT_TRUE(raw.Subscribe(SERVICE));
    // A connection without a direct socket gets host messages by the bus once the directory
    // lists it, as a participant of an older build would.
    ASSERT_EQ(raw.Call("Register", SERVICE), "");
    ASSERT_TRUE(WaitUntil([&] { return Refresh(kebo).entries.size() == 2; }));

    // Not UTF-8, and markup-like: the bus and the launcher must pass it on untouched.
    const char fromHost[] = "\xff<\x80>\xfe";
    kebo.Command(std::string("raw tesral.HostMessage.e2e.launcher text ") + fromHost);
    EXPECT_EQ(kebo.Expect("raw-sent "), "raw-sent 0 ");
    std::string type, body;
    do {
        ASSERT_TRUE(raw.NextEvent(type, body));
    } while (type == "tesral.GetEndPoints");  // the router's pushes to the new participant
    EXPECT_EQ(type, "tesral.HostMessage.e2e.launcher");
    EXPECT_EQ(body, fromHost);

    // What a participant may not claim never reaches the host; each is followed by a message
    // that does, so the host has seen the forged one by the time the next arrives.
    struct Case {
        const char* what;
        const char* type;
        const char* appId;
        std::string body;
    };
    const std::string FINE =
        "<data><payload>eA==</payload><payloadEncoding>BASE64</payloadEncoding></data>";
    const std::string endPoints =
        "<data><result><source><endPoint><endPointId>" + keboId +
        "</endPointId><appId>KEBO</appId></endPoint></source><endPoints/></result></data>";
    const Case forged[] = {
        {"a body holding a NUL byte", "tesral.HostMessage.e2e.nul", "BYTE",
         std::string("<data>cut\0short</data>", 22)},
        {"the router's application id", "tesral.HostMessage.e2e.router", "zarn-router", FINE},
        {"an answer to a request", "tesral.GetEndPoints", "BYTE", endPoints},
        {"another participant as the source", "tesral.SuiteMessage.e2e.as", "BYTE",
         "<data><payload>eA==</payload><source><endPoint><endPointId>" + keboId +
             "</endPointId><appId>KEBO</appId></endPoint></source></data>"},
    };
    for (const Case& c : forged) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(raw.Emit(keboId, SERVICE, c.type, c.appId, c.body));
        ASSERT_TRUE(raw.Emit(keboId, SERVICE, "tesral.HostMessage.e2e.fine", "BYTE", FINE));
        EXPECT_EQ(kebo.Expect("recv-"),
                  "recv-host tesral.HostMessage.e2e.fine BYTE 1 " + Digest("x", 1));
    }
    EXPECT_FALSE(kebo.Has("recv-")) << kebo.Pending();
    EXPECT_FALSE(kebo.Has("endpoints")) << kebo.Pending();
}

TEST_F(BusRouter, EventsUnderAServiceIdTheHostNeverRegisteredLeaveNoTraceNotEvenAnAcknowledgement) {
    HostProcess& kebo = StartHost("KEBO");
    std::string keboId = IdOf(Refresh(kebo).self);
    RawConnection raw(Address());
    ASSERT_TRUE(raw.Open());
    const std::string FINE =
        "<data><payload>eA==</payload><payloadEncoding>BASE64</payloadEncoding></data>";
    // Enough under one invented service id for an acknowledgement, were they counted; then as
    // many under the host's own, which are.
    const int ENOUGH = 64;
    for (int i = 0; i < ENOUGH; ++i) {
        ASSERT_TRUE(
            raw.Emit(keboId, "invented.service", "tesral.HostMessage.e2e.fine", "BYTE", FINE));
    }
    for (int i = 0; i < ENOUGH; ++i) {
        ASSERT_TRUE(raw.Emit(keboId, SERVICE, "tesral.HostMessage.e2e.fine", "BYTE", FINE));
    }
    for (int i = 0; i < ENOUGH; ++i) {
        ASSERT_EQ(kebo.Expect("recv-"),
                  "recv-host tesral.HostMessage.e2e.fine BYTE 1 " + Digest("x", 1));
    }
    std::string acknowledged;
    ASSERT_TRUE(raw.NextConsumed(acknowledged));
    EXPECT_EQ(acknowledged, SERVICE);
    EXPECT_FALSE(kebo.Has("recv-")) << kebo.Pending();
}

TEST_F(BusRouter, AHostsStreamArrivesWholeWhileAPeerFloodsItsSenderWithEventsForNothing) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    std::string keboId = IdOf(Refresh(kebo).self);
    Refresh(quib);
    // The sender's delivery thread reads the flood and drops it while the host sends, and the
    // sends go on beside it.
    std::atomic<bool> flooding{true};
    std::atomic<int> flooded{0};
    std::thread flood([&] {
        RawConnection raw(Address());
        const std::string FINE =
            "<data><payload>eA==</payload><payloadEncoding>BASE64</payloadEncoding></data>";
        for (int i = 0; flooding.load() && raw.Open(); ++i) {
            if (!raw.Emit(keboId, ("invented.service" + std::to_string(i)).c_str(),
                          "tesral.HostMessage.e2e.fine", "BYTE", FINE)) {
                break;
            }
            flooded.fetch_add(1);
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return flooded.load() >= 1000; }));
    const int COUNT = 2000;
    kebo.Command("flood tesral.HostMessage.e2e.stream " + std::to_string(COUNT) + " 1024");
    for (int i = 0; i < COUNT; ++i) {
        ASSERT_EQ(quib.Expect("recv-"), Received("tesral.HostMessage.e2e.stream", "KEBO", 1024))
            << "message " << i;
    }
    kebo.Expect("flooded");
    flooding.store(false);
    flood.join();
    EXPECT_FALSE(kebo.Has("recv-")) << kebo.Pending();
    EXPECT_FALSE(quib.Has("recv-")) << quib.Pending();
    int status = kebo.Quit();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status;
}

TEST_F(BusRouter, AnEventClaimingAnotherApplicationThanTheRouterListsForItsSenderIsDropped) {
    HostProcess& kebo = StartHost("KEBO", {"TESRAL_LOG=debug"});
    std::string keboId = IdOf(Refresh(kebo).self);
    RawConnection raw(Address());
    ASSERT_TRUE(raw.Open());
    const std::string FINE =
        "<data><payload>eA==</payload><payloadEncoding>BASE64</payloadEncoding></data>";
    // Not listed yet: taken at its word.
    ASSERT_TRUE(raw.Emit(keboId, SERVICE, "tesral.HostMessage.e2e.early", "QUIB", FINE));
    EXPECT_EQ(kebo.Expect("recv-"),
              "recv-host tesral.HostMessage.e2e.early QUIB 1 " + Digest("x", 1));

    ASSERT_EQ(raw.Call("Register", SERVICE), "");
    ASSERT_TRUE(raw.SetAppId(SERVICE, "BYTE"));
    ASSERT_TRUE(WaitUntil([&] {
        Directory directory = Refresh(kebo);
        return directory.entries.size() == 2 &&
               (directory.entries[0].find("/BYTE") != std::string::npos ||
                directory.entries[1].find("/BYTE") != std::string::npos);
    }));
    // Listed as BYTE: speaking as another application is dropped, as itself delivered.
    ASSERT_TRUE(raw.Emit(keboId, SERVICE, "tesral.HostMessage.e2e.forged", "QUIB", FINE));
    ASSERT_TRUE(raw.Emit(keboId, SERVICE, "tesral.HostMessage.e2e.own", "BYTE", FINE));
    EXPECT_EQ(kebo.Expect("recv-"),
              "recv-host tesral.HostMessage.e2e.own BYTE 1 " + Digest("x", 1));
    EXPECT_FALSE(kebo.Has("recv-")) << kebo.Pending();
}

TEST_F(BusRouter, TheRouterListsEachParticipantWithThePidUidAndProcessNameTheBusGave) {
    // Read when asked: an entry naming QUIB's application id gives it its specifiers.
    WriteFile(DataHomeApplications() + "/zuntaro.desktop",
              "[Desktop Entry]\nType=Application\nName=Z\nExec=/bin/true\nX-Tesral-AppId=QUIB\n"
              "X-Tesral-TargetSpecifier=zuntaro-1.0;zuntaro-2;\n");
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    const std::string keboId = Refresh(kebo).self;
    const std::string quibId = Refresh(quib).self;
    RawConnection raw(Address());
    ASSERT_TRUE(raw.Open());

    std::vector<RawConnection::Listed> listed;
    ASSERT_TRUE(raw.ListParticipants(SERVICE, listed));
    ASSERT_EQ(listed.size(), 2u);
    const std::pair<const HostProcess*, std::string> expected[] = {{&kebo, keboId},
                                                                   {&quib, quibId}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].second);
        EXPECT_EQ(listed[i].endPointId + "/" + listed[i].appId, expected[i].second);
        EXPECT_EQ(listed[i].pid, static_cast<uint32_t>(expected[i].first->Pid()));
        EXPECT_EQ(listed[i].uid, static_cast<uint32_t>(geteuid()));
        // The kernel keeps the first 15 bytes of the program's name.
        EXPECT_EQ(listed[i].processName, std::string("tesral_test_host").substr(0, 15));
    }
    EXPECT_TRUE(listed[0].specifiers.empty());
    EXPECT_EQ(listed[1].specifiers, (std::vector<std::string>{"zuntaro-1.0", "zuntaro-2"}));

    // Only the service id asked for; an asker need not be a participant.
    listed.clear();
    ASSERT_TRUE(raw.ListParticipants("another service", listed));
    EXPECT_TRUE(listed.empty());
}

TEST_F(BusRouter, DeletingTheDispatcherWhileEventsAreDeliveredNeitherCrashesNorLeaks) {
    HostProcess& kebo = StartHost("KEBO");
    HostProcess& quib = StartHost("QUIB");
    // A slow listener keeps the delivery thread busy with a backlog when the dispatcher goes.
    quib.Command("slow 1");
    quib.Expect("ok slow");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        kebo.Command("flood tesral.HostMessage.e2e.flood 400 1024");
        quib.Expect("recv-host tesral.HostMessage.e2e.flood");
        quib.Command("delete");
        // Nothing is delivered once the delete has returned, and the next round must see
        // fresh deliveries: the lines before go.
        quib.SkipTo("deleted");
        EXPECT_FALSE(quib.Has("recv-host")) << "delivered after delete:\n" << quib.Pending();
        kebo.Expect("flooded");
        quib.Command("create");
        quib.Expect("ready");
    }
    kebo.Command("flood tesral.HostMessage.e2e.flood 400 1024");
    quib.Expect("recv-host tesral.HostMessage.e2e.flood");
    int status = quib.Quit();
    EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "wait status " << status;
}

}  // namespace
}  // namespace tesral_e2e
