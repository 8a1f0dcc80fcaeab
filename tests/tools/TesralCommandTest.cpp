// The tesral command run as a shell runs it, against a private bus with test hosts: its exit
// statuses and output, what its messages deliver, monitor, and giving up in time when the bus,
// the router or the service library is missing.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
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
    // Not in the library's table of applications: only its entry names VEXI's specifiers.
    WriteFile(DataHomeApplications() + "/vexil.desktop",
              "[Desktop Entry]\nType=Application\nName=Vexil\nExec=/bin/true\n"
              "X-Tesral-AppId=VEXI\nX-Tesral-TargetSpecifier=vexil-2.0;vexil-3;\n");
    HostProcess& keboHost = StartHost("KEBO");
    const std::string kebo = IdOf(Refresh(keboHost).self);
    const std::string keboPid = std::to_string(keboHost.Pid());
    const std::string quib = Join("QUIB");
    const std::string soltId = Join("SOLT");  // in the application table, not installed
    const std::string vexi = Join("VEXI");
    // Larger than a message carries, without taking the disk's room.
    const std::string huge = TempPath("huge.bin");
    std::ofstream(huge).close();
    std::filesystem::resize_file(huge, 50000000);
    const std::vector<std::string> noSessionBus = {"-u", "DBUS_SESSION_BUS_ADDRESS"};

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::vector<std::string> fragments;  // each in the output, blanks squeezed
        const char* exactly = nullptr;       // or the whole output
        std::vector<std::string> environment = {};
    };
    const Case cases[] = {
        {{"endpoints"},
         0,
         {"ENDPOINT APPLICATION PID PROCESS SPECIFIERS\n",
          kebo + " KEBO " + keboPid + " tesral_test_hos kebolt\n", quib + " QUIB ", " quibbet\n",
          soltId + " SOLT ", " -\n", " vexil-2.0,vexil-3\n", " TESRAL-CLI ",
          " tesral - (this process)"}},
        {{"--app-id", "MARQ", "endpoints", "--json"},
         0,
         {"\"appId\": \"MARQ\"", "\"self\": true", "\"pid\": " + keboPid,
          "\"process\": \"tesral_test_hos\"", "\"vexil-3\"", "\"partial\": false"}},
        {{"running", "quibbet-2.1"}, 0, {}, "running\n"},
        {{"running", "quibbet-2.1", "--json"},
         0,
         {},
         "{\"specifier\":\"quibbet-2.1\",\"running\":true}\n"},
        {{"running", "twelkin"}, 1, {}, "not running\n"},
        {{"installed", "kebolt"}, 0, {}, "installed\n"},
        {{"installed", "zuntaro-1.0"}, 1, {}, "not installed\n"},
        {{"installed", "zuntaro-1.0", "--json"},
         1,
         {},
         "{\"specifier\":\"zuntaro-1.0\",\"installed\":false}\n"},
        {{"path", "quibbet-2.1"}, 0, {}, nullptr},  // checked below: the path alone
        {{"path", "quibbet-2.1", "--json"}, 0, {"{\"specifier\":\"quibbet-2.1\",\"path\":\"/"}},
        {{"path", "zuntaro"}, 1, {"no path for zuntaro"}},
        {{"path", "zuntaro", "--json"}, 1, {}, "{\"specifier\":\"zuntaro\",\"path\":null}\n"},
        {{"specifiers"}, 0, {}, "kebolt-1.0\nquibbet-2.1\nvexil-2.0\nvexil-3\n"},
        {{"specifiers", "--json"},
         0,
         {},
         "{\"specifiers\":[\"kebolt-1.0\",\"quibbet-2.1\",\"vexil-2.0\",\"vexil-3\"]}\n"},
        {{"launch", "quibbet-2.1", "--focus", "--", "one", "two words", "it's", "$HOME", "--x"},
         0,
         {},
         "launched\n"},
        {{"launch", "zuntaro", "--json"},
         1,
         {},
         "{\"specifier\":\"zuntaro\",\"launched\":false}\n"},
        {{"pref", "set", "kebolt", "colour", "deep blue"}, 0, {}, ""},
        {{"pref", "get", "kebolt", "colour"}, 0, {}, "deep blue\n"},
        {{"pref", "get", "kebolt", "colour", "--json"},
         0,
         {},
         "{\"text1\":\"kebolt\",\"text2\":\"colour\",\"value\":\"deep blue\"}\n"},
        {{"pref", "delete", "kebolt", "colour"}, 0, {}, ""},
        {{"pref", "get", "kebolt", "colour"}, 1, {"no such preference"}},
        {{"send", "suite", "e2e.note", "--to", ":9.99"}, 1, {"no endpoint :9.99"}},
        // A script starts an application, waits for it, then talks to it.
        {{"wait", "KEBO"}, 0, {}, nullptr},  // checked below: the endpoint id alone
        {{"wait", "VEXI", "--json"}, 0, {"{\"appId\":\"VEXI\",\"id\":\"" + vexi + "\"}\n"}},
        {{"--timeout", "1", "wait", "NOBODY"}, 1, {"no participant NOBODY joined within 1 s"}},
        // Any bus, by its address.
        {{"--address", Address(), "specifiers"}, 0, {"vexil-3\n"}, nullptr, noSessionBus},
        {{"specifiers"},
         0,
         {"vexil-3\n"},
         nullptr,
         {"-u", "DBUS_SESSION_BUS_ADDRESS", "TESRAL_BUS_ADDRESS=" + Address()}},
        {{"--version"}, 0, {"tesral 1."}},
        {{"--help"},
         0,
         {"endpoints", "monitor", "pref", "wait", "--address", "Exit status", "4 refused"}},
        // What the bus would refuse is refused before anything is sent, with status 4.
        {{"--app-id", "zarn-router", "endpoints"}, 4, {"the router's own"}},
        {{"--app-id", "KE\x1b[2JBO", "endpoints"}, 4, {"control characters"}},
        {{"send", "host", "e2e.big", "--payload-file", huge},
         4,
         {"50,000,000 bytes; a message carries at most 49,639,122 payload bytes (47.3 MiB)"}},
        {{"send", "host", "e2e.zero", "--payload-file", "/dev/zero"},
         4,
         {"more than 49,639,122 bytes"}},
        // Usage errors: nothing is sent.
        {{}, 2, {"a command is required"}},
        {{"frobnicate"}, 2, {"frobnicate"}},
        {{"running"}, 2, {"SPECIFIER is required"}},
        {{"running", "a", "b"}, 2, {"not expected: b"}},
        {{"--timeout", "0", "endpoints"}, 2, {"--timeout"}},
        {{"monitor", "--count", "0"}, 2, {"the count is a whole number of messages, at least 1"}},
        {{"monitor", "--count", "-3"}, 2, {"at least 1"}},
        {{"send", "host", "tesral.SuiteMessage.e2e.x"}, 2, {"begins with tesral.HostMessage."}},
        {{"send", "host", "e2e.x", "--payload", "a", "--stdin"}, 2, {"excludes"}},
        {{"send", "host", "e2e.x", "--payload-file", TempPath("missing")}, 2, {"missing"}},
        {{"pref", "set", "kebolt", "colour", ""}, 2, {"tesral pref delete"}},
        {{"monitor", "--json", "--xml"}, 2, {"excludes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("tesral " + Joined(c.arguments));
        const Outcome outcome = Tesral(c.arguments, c.environment);
        EXPECT_EQ(outcome.status, c.status) << outcome.output;
        if (c.exactly) {
            EXPECT_EQ(outcome.output, c.exactly);
        }
        const std::string output = Squeezed(outcome.output);
        for (const std::string& fragment : c.fragments) {
            EXPECT_NE(output.find(fragment), std::string::npos) << "no '" << fragment << "' in:\n"
                                                                << outcome.output;
        }
        if (!c.arguments.empty() && c.arguments.back() == "--json" && c.status == 0) {
            EXPECT_TRUE(nlohmann::json::accept(outcome.output)) << outcome.output;
        }
        if (!c.arguments.empty() && c.arguments[0] == "path" && c.arguments.size() == 2 &&
            c.status == 0) {
            EXPECT_EQ(outcome.output, program + "\n");
        }
        if (c.arguments == std::vector<std::string>{"wait", "KEBO"}) {
            EXPECT_EQ(outcome.output, kebo + "\n");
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
    // Stdin redirected from a file is read as that file is; a pipe's bytes are kept in a
    // temporary file first, or in memory where none can be written, and said so with -v.
    const std::string file = "'" + TempPath("payload.bin") + "'";
    const std::string send = "'" + std::string(TESRAL_COMMAND) + "' -v send host e2e.stdin --stdin";
    for (const std::string& command :
         {send + " < " + file, "cat " + file + " | " + send,
          "cat " + file + " | TMPDIR='" + TempPath("no-such-dir") + "' " + send}) {
        SCOPED_TRACE(command);
        std::string output;
        const int status = RunTool(
            {"sh", "-c", "cd '" + std::string(TESRAL_E2E_WORK_DIR) + "' && " + command}, &output);
        ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_EQ(quib.Expect("recv-host "),
                  "recv-host tesral.HostMessage.e2e.stdin TESRAL-CLI 100000 " +
                      Digest(payload.data(), payload.size()));
        EXPECT_EQ(output.find("holding it in memory") != std::string::npos,
                  command.find("TMPDIR") != std::string::npos)
            << output;
    }

    sent = Tesral(
        {"send", "suite", "tesral.SuiteMessage.e2e.note", "--to", quibId, "--payload", "hello"});
    ASSERT_EQ(sent.status, 0) << sent.output;
    const std::string line = quib.Expect("recv-suite ");
    std::istringstream words(line);
    std::string word, type, appId, source, text;
    words >> word >> type >> appId >> source >> text;
    EXPECT_EQ(type, "tesral.SuiteMessage.e2e.note");
    EXPECT_EQ(appId, "TESRAL-CLI");
    EXPECT_EQ(source.rfind(':', 0), 0u) << "no source endpoint: " << line;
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

TEST_F(TesralCommand, TextsFromPeersReachTheTerminalEscapedInPlainAndXmlForms) {
    // A peer chooses its application id and its message types: here, ones that would clear
    // the watcher's screen and set its window title.
    const std::string appId =
        "KE\x1b[2J\x1b]0;owned\x07"
        "BO";
    HostProcess& kebo = StartHost(appId);
    Refresh(kebo);
    const Outcome listed = Tesral({"endpoints"});
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(listed.output.find("KE\\x1b[2J\\x1b]0;owned\\x07BO"), std::string::npos)
        << listed.output;

    struct Case {
        std::vector<std::string> arguments;
        const char* shown;  // how the type's ESC appears
    };
    const Case cases[] = {{{"monitor", "--count", "1"}, "e2e.\\x1b[31mred"},
                          {{"monitor", "--count", "1", "--xml"}, "e2e.&#x1B;[31mred"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("tesral " + Joined(c.arguments));
        Outcome monitored;
        std::thread monitor([&] { monitored = Tesral(c.arguments); });
        // Once the monitor is in the directory, it hears what KEBO sends.
        const bool joined = WaitUntil([&] {
            for (const std::string& entry : Refresh(kebo).entries) {
                if (entry.size() > 11 && entry.compare(entry.size() - 11, 11, "/TESRAL-CLI") == 0) {
                    return true;
                }
            }
            return false;
        });
        kebo.Command("send-host tesral.HostMessage.e2e.\x1b[31mred 3");
        monitor.join();
        ASSERT_TRUE(joined) << monitored.output;
        EXPECT_EQ(monitored.status, 0) << monitored.output;
        EXPECT_EQ(monitored.output.find('\x1b'), std::string::npos) << monitored.output;
        EXPECT_EQ(monitored.output.find('\x07'), std::string::npos) << monitored.output;
        EXPECT_NE(monitored.output.find(c.shown), std::string::npos) << monitored.output;
    }
}

TEST_F(TesralCommand, RightAfterARouterRestartEndpointsWaitsForEveryParticipantToRegisterAgain) {
    HostProcess& kebo = StartHost("KEBO");
    const std::string keboId = IdOf(Refresh(kebo).self);
    // KEBO cannot register with the next router until it runs again.
    ASSERT_EQ(kill(kebo.Pid(), SIGSTOP), 0);
    KillRouter();
    Outcome listed;
    std::thread endpoints([&] { listed = Tesral({"endpoints"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(kebo.Pid(), SIGCONT);
    endpoints.join();
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_NE(Squeezed(listed.output).find(keboId + " KEBO "), std::string::npos)
        << "listed before KEBO was back:\n"
        << listed.output;

    // With no time to wait, the list says that it may be partial.
    ASSERT_EQ(kill(kebo.Pid(), SIGSTOP), 0);
    KillRouter();
    const Outcome hurried = Tesral({"--timeout", "0.5", "endpoints", "--json"});
    kill(kebo.Pid(), SIGCONT);
    EXPECT_EQ(hurried.status, 0) << hurried.output;
    EXPECT_NE(hurried.output.find("\"partial\": true"), std::string::npos) << hurried.output;
}

TEST_F(TesralCommand, BashCompletionOffersCommandsOptionsAndNamesFromTheLiveBus) {
    const char* const COMPLETION = "/usr/share/bash-completion/bash_completion";
    if (!std::filesystem::exists(COMPLETION)) GTEST_SKIP() << "bash-completion is not installed";
    WriteEntry("kebolt.desktop", "/bin/true", "kebolt-1.0");
    HostProcess& quib = StartHost("QUIB");
    Refresh(quib);
    const std::string tool = TESRAL_COMMAND;
    struct Case {
        std::string line;  // the command line up to the cursor
        std::vector<std::string> offered;
    };
    const Case cases[] = {
        {"tesral ", {"endpoints", "send", "monitor", "wait", "pref", "specifiers"}},
        {"tesral --", {"--app-id", "--address", "--timeout", "--version"}},
        {"tesral monitor --", {"--count", "--json", "--xml", "--type"}},
        {"tesral running --", {"--json"}},
        {"tesral running keb", {"kebolt-1.0"}},
        {"tesral wait Q", {"QUIB"}},
        {"tesral send ", {"host", "suite"}},
        {"tesral pref ", {"get", "set", "delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The line's words as bash splits them, the last one possibly empty; the command is
        // the built one, which the completion asks.
        const std::string line = tool + c.line.substr(std::string("tesral").size());
        const std::string script =
            "cd " + std::string(TESRAL_E2E_WORK_DIR) + " && source " + COMPLETION + " && source " +
            TESRAL_COMPLETION + " && COMP_LINE='" + line +
            "' && COMP_POINT=${#COMP_LINE} && read -ra COMP_WORDS <<<\"$COMP_LINE\"; "
            "[[ $COMP_LINE == *' ' ]] && COMP_WORDS+=(''); "
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tesral; printf '%s\\n' \"${COMPREPLY[@]}\"";
        std::string output;
        const int status = RunTool({"bash", "-c", script}, &output);
        EXPECT_TRUE(status != -1 && WIFEXITED(status)) << output;
        std::istringstream lines(output);
        std::vector<std::string> offered;
        for (std::string word; std::getline(lines, word);) offered.push_back(word);
        for (const std::string& word : c.offered) {
            EXPECT_NE(std::find(offered.begin(), offered.end(), word), offered.end())
                << word << " not offered; offered:\n"
                << output;
        }
    }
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
