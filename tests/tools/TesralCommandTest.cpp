// The tesral command run as a shell runs it, against a private bus with test hosts: its exit
// statuses and output, what its messages deliver, monitor, and giving up in time when the bus,
// the router or the service library is missing.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "BusSession.h"
#include "PayloadPattern.h"

namespace tesral_e2e {
namespace {

struct Outcome {
    int status = -1;     // the exit status, -1 when tesral did not exit by itself
    std::string output;  // stdout and stderr together
    std::chrono::duration<double> took{};
};

class TesralCommand : public BusSession {
protected:
    // Runs tesral in `workDir` (by default the hosts' own, where the service library's relative
    // path leads), with `environment` changes as env(1) takes them: "-u", "NAME" first, then
    // "NAME=value".
    Outcome Tesral(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {},
                   const std::string& workDir = TESRAL_E2E_WORK_DIR) {
        std::vector<std::string> argv = {"env", "-C", workDir};
        argv.insert(argv.end(), environment.begin(), environment.end());
        // ThreadSanitizer sleeps a second at exit by default, which is not tesral's time.
        const char* tsan = std::getenv("TSAN_OPTIONS");
        argv.push_back("TSAN_OPTIONS=" + std::string(tsan ? tsan : "") + ":atexit_sleep_ms=0");
        argv.push_back(TESRAL_COMMAND);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        Outcome outcome;
        const auto start = std::chrono::steady_clock::now();
        const int status = RunTool(argv, &outcome.output);
        outcome.took = std::chrono::steady_clock::now() - start;
        outcome.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }

    // Starts a test host and returns its endpoint id. The refresh that finds it also tells the
    // router the host's application id, which it learns from what a participant sends.
    std::string Join(const std::string& appId) { return IdOf(Refresh(StartHost(appId)).self); }

    static std::string IdOf(const std::string& endPoint) {
        return endPoint.substr(0, endPoint.find('/'));
    }

    void WriteEntry(const std::string& file, const std::string& exec,
                    const std::string& specifier) {
        WriteFile(DataHomeApplications() + "/" + file,
                  "[Desktop Entry]\nType=Application\nName=" + file + "\nExec=" + exec +
                      "\nX-Tesral-TargetSpecifier=" + specifier + "\n");
    }
};

// Runs of blanks become one, so that fragments need not know the column widths.
std::string Squeezed(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == ' ' && !result.empty() && result.back() == ' ') continue;
        result += c;
    }
    return result;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

TEST_F(TesralCommand, EveryCommandAnswersWithItsExitStatusAndOutput) {
    const std::string launched = TempPath("launched");
    const std::string program = TempPath("bin/quibbet");
    WriteFile(program,
              "#!/bin/sh\n: > '" + launched +
                  ".tmp'\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + launched +
                  ".tmp'; done\nmv '" + launched + ".tmp' '" + launched + "'\n",
              true);
    // Written before the first host starts the router, which reads them then.
    WriteEntry("quibbet.desktop", program, "quibbet-2.1");
    WriteEntry("kebolt.desktop", "/bin/true", "kebolt-1.0");
    const std::string kebo = Join("KEBO");
    const std::string quib = Join("QUIB");
    const std::string soltId = Join("SOLT");  // in the application table, not installed

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> fragments;  // each in the output, blanks squeezed
        const char* exactly = nullptr;       // or the whole output
    };
    const Case cases[] = {
        {{"endpoints"},
         0,
         {"ENDPOINT APPLICATION SPECIFIER", kebo + " KEBO kebolt\n", quib + " QUIB quibbet\n",
          soltId + " SOLT -\n", "TESRAL-CLI - (this process)"}},
        {{"--app-id", "MARQ", "endpoints", "--json"}, 0, {"\"appId\": \"MARQ\"", "\"self\": true"}},
        {{"running", "quibbet-2.1"}, 0, {}, "running\n"},
        {{"running", "twelkin"}, 1, {}, "not running\n"},
        {{"installed", "kebolt"}, 0, {}, "installed\n"},
        {{"installed", "zuntaro-1.0"}, 1, {}, "not installed\n"},
        {{"path", "quibbet-2.1"}, 0, {}, nullptr},  // checked below: the path alone
        {{"path", "zuntaro"}, 1, {"no path for zuntaro"}},
        {{"specifiers"}, 0, {}, "kebolt-1.0\nquibbet-2.1\n"},
        {{"launch", "quibbet-2.1", "--focus", "--", "one", "two words", "it's", "$HOME", "--x"},
         0,
         {},
         "launched\n"},
        {{"launch", "zuntaro"}, 1, {}, "not launched\n"},
        {{"pref", "set", "kebolt", "colour", "deep blue"}, 0, {}, ""},
        {{"pref", "get", "kebolt", "colour"}, 0, {}, "deep blue\n"},
        {{"pref", "delete", "kebolt", "colour"}, 0, {}, ""},
        {{"pref", "get", "kebolt", "colour"}, 1, {"no such preference"}},
        {{"send", "suite", "e2e.note", "--to", ":9.99"}, 1, {"no endpoint :9.99"}},
        {{"--version"}, 0, {"tesral 1."}},
        {{"--help"}, 0, {"endpoints", "monitor", "pref", "Exit status"}},
        // Usage errors: nothing is sent.
        {{}, 2, {"a command is required"}},
        {{"frobnicate"}, 2, {"frobnicate"}},
        {{"running"}, 2, {"SPECIFIER is required"}},
        {{"running", "a", "b"}, 2, {"not expected: b"}},
        {{"--timeout", "0", "endpoints"}, 2, {"--timeout"}},
        {{"send", "host", "tesral.SuiteMessage.e2e.x"}, 2, {"begins with tesral.HostMessage."}},
        {{"send", "host", "e2e.x", "--payload", "a", "--stdin"}, 2, {"excludes"}},
        {{"send", "host", "e2e.x", "--payload-file", TempPath("missing")}, 2, {"missing"}},
        {{"pref", "set", "kebolt", "colour", ""}, 2, {"tesral pref delete"}},
        {{"monitor", "--json", "--xml"}, 2, {"excludes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tesral " + Joined(c.arguments));
        const Outcome outcome = Tesral(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.output;
        if (c.exactly) {
            EXPECT_EQ(outcome.output, c.exactly);
        }
        const std::string output = Squeezed(outcome.output);
        for (const std::string& fragment : c.fragments) {
            EXPECT_NE(output.find(fragment), std::string::npos) << "no '" << fragment << "' in:\n"
                                                                << outcome.output;
        }
        if (!c.arguments.empty() && c.arguments.back() == "--json") {
            EXPECT_TRUE(nlohmann::json::accept(outcome.output)) << outcome.output;
        }
        if (!c.arguments.empty() && c.arguments[0] == "path" && c.status == 0) {
            EXPECT_EQ(outcome.output, program + "\n");
        }
    }

    // Each argument arrives as it was given, however the shell would have split it.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(launched); }));
    std::ifstream in(launched);
    std::stringstream arguments;
    arguments << in.rdbuf();
    EXPECT_EQ(arguments.str(), "one\ntwo words\nit's\n$HOME\n--x\n");
}

TEST_F(TesralCommand, SentMessagesReachAHostIntactWithTheSourceFilledIn) {
    HostProcess& quib = StartHost("QUIB");
    const std::string quibId = IdOf(Refresh(quib).self);

    // Every byte value, NUL included, and more than one bus message's worth of small events.
    const std::string payload = MakePayload(100000);
    WriteFile(TempPath("payload.bin"), payload);
    Outcome sent = Tesral({"send", "host", "e2e.file", "--payload-file", TempPath("payload.bin")});
    ASSERT_EQ(sent.status, 0) << sent.output;
    EXPECT_EQ(quib.Expect("recv-host "),
              "recv-host tesral.HostMessage.e2e.file TESRAL-CLI 100000 " +
                  Digest(payload.data(), payload.size()));

    sent = Tesral(
        {"send", "suite", "tesral.SuiteMessage.e2e.note", "--to", quibId, "--payload", "hello"});
    ASSERT_EQ(sent.status, 0) << sent.output;
    const std::string line = quib.Expect("recv-suite ");
    std::istringstream words(line);
    std::string word, type, appId, source, text;
    words >> word >> type >> appId >> source >> text;
    EXPECT_EQ(type, "tesral.SuiteMessage.e2e.note");
    EXPECT_EQ(appId, "TESRAL-CLI");
    EXPECT_EQ(source.rfind(":", 0), 0u) << "no source endpoint: " << line;
    EXPECT_EQ(text, "hello");
}

TEST_F(TesralCommand, MonitorPrintsTheMessageAHostSendsAsOneJsonLine) {
    HostProcess& kebo = StartHost("KEBO");
    const std::string keboId = IdOf(Refresh(kebo).self);

    Outcome monitored;
    std::thread monitor([&] {
        monitored = Tesral({"monitor", "--count", "1", "--json", "--type", "tesral.SuiteMessage."});
    });
    const bool joined = WaitUntil([&] {
        for (const std::string& entry : Refresh(kebo).entries) {
            if (entry.size() > 11 && entry.compare(entry.size() - 11, 11, "/TESRAL-CLI") == 0) {
                return true;
            }
        }
        return false;
    });
    // Filtered out by --type, so it is not the one message counted.
    kebo.Command("send-host tesral.HostMessage.e2e.skipped 3");
    kebo.Command("send-suite tesral.SuiteMessage.e2e.chat héllo");
    monitor.join();
    ASSERT_TRUE(joined) << "monitor did not join: " << monitored.output;

    EXPECT_EQ(monitored.status, 0) << monitored.output;
    std::istringstream lines(monitored.output);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '{') objects.push_back(nlohmann::json::parse(line));
    }
    ASSERT_EQ(objects.size(), 1u) << monitored.output;
    const nlohmann::json& message = objects[0];
    EXPECT_EQ(message["type"], "tesral.SuiteMessage.e2e.chat");
    EXPECT_EQ(message["scope"], "SUITE");
    EXPECT_EQ(message["appId"], "KEBO");
    EXPECT_EQ(message["source"], keboId);
    EXPECT_EQ(message["destinations"], nlohmann::json::array());
    EXPECT_EQ(message["size"], 6);
    EXPECT_EQ(message["text"], "héllo");
}

TEST_F(TesralCommand, WithoutBusRouterOrServiceLibraryItGivesUpWithStatus3InTime) {
    PrivateBus noRouter(TESRAL_NO_ROUTER_SESSION_CONF);
    const std::vector<std::string> noBus = {"-u", "DBUS_SESSION_BUS_ADDRESS",
                                            "XDG_RUNTIME_DIR=" + TempPath("runtime")};
    const std::vector<std::string> busWithoutRouter = {"DBUS_SESSION_BUS_ADDRESS=" +
                                                       noRouter.Address()};
    struct Case {
        std::vector<std::string> environment;
        std::string workDir;
        std::vector<std::string> arguments;
        const char* says;
    };
    const Case cases[] = {
        {noBus, TESRAL_E2E_WORK_DIR, {"endpoints"}, "no session bus address"},
        {noBus, TESRAL_E2E_WORK_DIR, {"pref", "get", "a", "b"}, "no session bus address"},
        // No service library at the relative path from there.
        {{}, TempPath(""), {"running", "quibbet"}, "service library not found at "},
        {busWithoutRouter, TESRAL_E2E_WORK_DIR, {"running", "quibbet"}, "router"},
        {busWithoutRouter, TESRAL_E2E_WORK_DIR, {"send", "host", "e2e.x"}, "router"},
        {busWithoutRouter, TESRAL_E2E_WORK_DIR, {"monitor"}, "router"},
        {busWithoutRouter, TESRAL_E2E_WORK_DIR, {"pref", "get", "a", "b"}, "router"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {"--timeout", "1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        SCOPED_TRACE("tesral " + Joined(arguments));
        const Outcome outcome = Tesral(arguments, c.environment, c.workDir);
        EXPECT_EQ(outcome.status, 3) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
        EXPECT_LT(outcome.took.count(), 2.0);
    }

    // A router that takes calls and never answers them: the library waits far longer than
    // the timeout, the command does not.
    HostProcess& kebo = StartHost("KEBO");
    Refresh(kebo);
    const pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_NE(router, 0);
    ASSERT_EQ(kill(router, SIGSTOP), 0);
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{"--timeout", "1", "running", "quibbet"},
                                               {"--timeout", "1", "pref", "get", "a", "b"}}) {
        SCOPED_TRACE("tesral " + Joined(arguments));
        const Outcome outcome = Tesral(arguments);
        EXPECT_EQ(outcome.status, 3) << outcome.output;
        EXPECT_NE(outcome.output.find("no answer within 1 s"), std::string::npos) << outcome.output;
        EXPECT_LT(outcome.took.count(), 2.0);
    }
    kill(router, SIGCONT);
}

}  // namespace
}  // namespace tesral_e2e
