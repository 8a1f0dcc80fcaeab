// The GLib main-loop example host of examples/, run as a host would run it: on a private bus it
// gets its answer on the loop's thread; with no bus to reach, the failure of its request reaches
// it there as an error instead of silence.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "PrivateBus.h"

namespace tesral_e2e {
namespace {

struct Outcome {
    int status = -1;  // wait status; -1 when it had to be killed
    std::string output;
};

// Runs the example in the launcher's work directory, for at most 20 s.
Outcome RunExample(const std::vector<std::string>& environment) {
    ChildProcess::Options options;
    options.stdinFrom = ChildProcess::Stdin::DevNull;
    options.output = {1, 2};
    options.workDir = TESRAL_E2E_WORK_DIR;
    ChildProcess child({TESRAL_E2E_GLIB_HOST}, environment, options);
    const int out = child.ReleaseOutput();
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{out, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out, buffer, sizeof buffer);
        if (n <= 0) break;
        outcome.output.append(buffer, static_cast<size_t>(n));
    }
    ::close(out);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(child.Pid(), &status, WNOHANG) == child.Pid()) {
            outcome.status = status;
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child.Pid(), SIGKILL);
    ::waitpid(child.Pid(), &status, 0);
    return outcome;
}

bool ExitedWith(const Outcome& outcome, int code) {
    return outcome.status != -1 && WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == code;
}

TEST(GlibExampleHost, GetsItsAnswerOnTheMainLoopThread) {
    PrivateBus bus(TESRAL_E2E_SESSION_CONF);
    const Outcome outcome = RunExample(bus.Environment());
    EXPECT_TRUE(ExitedWith(outcome, 0)) << outcome.output;
    EXPECT_NE(outcome.output.find("answer on the main loop: is glib-host running? no"),
              std::string::npos)
        << outcome.output;
}

TEST(GlibExampleHost, HearsOnTheMainLoopThatItsRequestCouldNotBeSentWithoutABus) {
    PrivateBus bus(TESRAL_E2E_SESSION_CONF);
    std::vector<std::string> environment;
    for (const std::string& entry : bus.Environment()) {
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0) continue;
        environment.push_back(entry);
    }
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.Path("runtime/no-bus-here"));
    const Outcome outcome = RunExample(environment);
    EXPECT_TRUE(ExitedWith(outcome, 2)) << outcome.output;
    EXPECT_NE(outcome.output.find("error on the main loop: could not send tesral.IsAppRunning: "),
              std::string::npos)
        << outcome.output;
    // Where it looked, so that the host can tell what to mend.
    EXPECT_NE(outcome.output.find("no session bus at unix:path=" + bus.Path("runtime/no-bus-here")),
              std::string::npos)
        << outcome.output;
}

}  // namespace
}  // namespace tesral_e2e
