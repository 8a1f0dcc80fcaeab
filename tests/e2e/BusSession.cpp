/*
 * Drives one end-to-end test around a private bus. SetUp starts the bus, StartHost launches host
 * programs in the bus's environment, and TearDown asks the hosts still running to quit before it
 * takes the bus down, because they are connected to it. Refresh turns a host's text answer into a
 * Directory, while RunTool and KillRouter act on the same bus from outside the hosts. Waiting is
 * done by polling against a deadline, so a stuck process ends in a result and not in a hang.
 */
#include "BusSession.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"

namespace tesral_e2e {

void BusSession::SetUp() {
    try {
        m_bus = std::make_unique<PrivateBus>(TESRAL_E2E_SESSION_CONF, RouterExec());
    } catch (const std::exception& e) {
        // Turns the exception into a fatal failure, upon which gtest skips the test body but still
        // runs TearDown; m_bus is then null and m_hosts empty, which TearDown copes with.
        FAIL() << e.what();
    }
}

void BusSession::TearDown() {
    for (auto& host : m_hosts) {
        if (!host->Running()) continue;
        int status = host->Quit();
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << host->Name() << " did not quit cleanly (wait status " << status << ")";
    }
    m_hosts.clear();
    m_bus.reset();
}

HostProcess& BusSession::StartHost(const std::string& appId,
                                   const std::vector<std::string>& environment) {
    std::string name = appId + "#" + std::to_string(m_hosts.size() + 1);
    std::vector<std::string> env = m_bus->Environment();
    for (const std::string& entry : environment) {
        // The given value wins over one of the same name that the bus passes on.
        const std::string prefix = entry.substr(0, entry.find('=') + 1);
        // The prefix includes the '=', so "FOO=1" replaces "FOO=0" but leaves "FOOBAR=2" alone.
        env.erase(std::remove_if(env.begin(), env.end(),
                                 [&](const std::string& old) { return old.rfind(prefix, 0) == 0; }),
                  env.end());
        env.push_back(entry);
    }
    m_hosts.push_back(std::make_unique<HostProcess>(
        name, std::vector<std::string>{TESRAL_E2E_HOST_PROGRAM, appId}, env, TESRAL_E2E_WORK_DIR));
    // The vector holds pointers, so this reference stays valid when later hosts make it grow; it
    // ends with TearDown's clear().
    HostProcess& host = *m_hosts.back();
    std::string first;
    if (!host.Wait("ready", &first, std::chrono::seconds(10))) {
        ADD_FAILURE() << name << " did not start; output:\n" << host.Pending();
    }
    return host;
}

void BusSession::WriteFile(const std::string& path, const std::string& content, bool executable) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
        ASSERT_TRUE(out.good()) << "cannot write " << path;
    }
    chmod(path.c_str(), executable ? 0755 : 0644);
}

void BusSession::KillRouter() {
    pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_NE(router, 0) << "the router is not on the bus";
    ASSERT_EQ(kill(router, SIGKILL), 0);
    // The launchers start a new router as soon as the name is lost, so it may be back already.
    ASSERT_TRUE(WaitUntil([&] {
        const pid_t owner = OwnerPid(ROUTER_NAME);
        // With router 100 killed: owner 100 keeps waiting, a new owner 140 ends the wait, and
        // owner 0 ends it only where the next call can activate a router.
        return owner != router && (CanActivate() || owner != 0);
    })) << "the killed router's name stayed on the bus";
}

int BusSession::RunTool(const std::vector<std::string>& argv, std::string* output) {
    ChildProcess::Options options;
    options.stdinFrom = ChildProcess::Stdin::DevNull;
    options.output = {1, 2};
    options.searchPath = true;
    pid_t pid;
    int out;
    try {
        ChildProcess child(argv, m_bus->Environment(), options);
        pid = child.Pid();
        // Taken over before `child` goes out of scope, since its destructor closes an unreleased
        // pipe end.
        out = child.ReleaseOutput();
    } catch (const std::runtime_error&) {
        return -1;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(out, buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    close(out);
    int status = 0;
    // Reading and exiting share one deadline: output that ends after 3 s leaves 7 s for the exit.
    // The clamp to 0 still allows one waitpid, as WaitUntil tests its condition before the time.
    bool exited = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                            std::chrono::milliseconds(std::max<long>(
                                0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count())));
    if (!exited) {
        kill(pid, SIGKILL);
        // Reaps the killed tool so that no zombie stays; its status is then replaced by -1.
        waitpid(pid, &status, 0);
        status = -1;
    }
    if (output) *output = text;
    return status;
}

Directory BusSession::Refresh(HostProcess& host) {
    host.Command("refresh");
    std::string line = host.Expect("endpoints ");
    Directory directory;
    std::istringstream in(line);
    std::string word;
    in >> word;  // "endpoints"
    // "endpoints self=7/a list=7/a,9/b" gives self "7/a" and the entries "7/a" and "9/b". An empty
    // list gives no entries, and the empty line of a failed Expect an empty Directory.
    while (in >> word) {
        if (word.rfind("self=", 0) == 0) {
            directory.self = word.substr(5);
        } else if (word.rfind("list=", 0) == 0) {
            std::istringstream entries(word.substr(5));
            std::string entry;
            while (std::getline(entries, entry, ',')) directory.entries.push_back(entry);
        }
    }
    return directory;
}

}  // namespace tesral_e2e
