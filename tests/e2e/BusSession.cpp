#include "BusSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tesral_e2e {

namespace {

// Variables that could lead a process of the test to another bus or to the user's own files.
const char* const OVERRIDDEN[] = {"DBUS_SESSION_BUS_ADDRESS",
                                  "DBUS_STARTER_ADDRESS",
                                  "DBUS_STARTER_BUS_TYPE",
                                  "XDG_DATA_HOME",
                                  "XDG_DATA_DIRS",
                                  "XDG_CONFIG_HOME",
                                  "XDG_RUNTIME_DIR"};

bool Overridden(const char* entry) {
    for (const char* name : OVERRIDDEN) {
        size_t n = std::strlen(name);
        if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
    }
    return false;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(&text[0]);
    pointers.push_back(nullptr);
    return pointers;
}

// Reads one line from `fd` within `timeout`.
bool ReadLine(int fd, std::string* line, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    for (;;) {
        size_t end = text.find('\n');
        if (end != std::string::npos) {
            *line = text.substr(0, end);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) return false;
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
}

}  // namespace

void BusSession::SetUp() {
    char pattern[] = "/tmp/tesral-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    m_root = pattern;
    for (const char* dir :
         {"data-home/applications", "data-dir/applications", "config", "runtime"}) {
        std::filesystem::create_directories(TempPath(dir));
    }
    chmod(TempPath("runtime").c_str(), 0700);
    m_address = "unix:path=" + TempPath("bus");

    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    std::vector<std::string> env = Environment();
    std::vector<std::string> argv = {"dbus-daemon",
                                     std::string("--config-file=") + TESRAL_E2E_SESSION_CONF,
                                     "--nofork", "--address=" + m_address, "--print-address=3"};
    std::vector<char*> argp = Pointers(argv), envp = Pointers(env);
    m_daemon = fork();
    if (m_daemon == 0) {
        // Its own process group, so that TearDown takes down the daemon and whatever it spawned.
        setpgid(0, 0);
        if (ready[1] == 3) {
            fcntl(3, F_SETFD, 0);
        } else if (dup2(ready[1], 3) < 0) {
            _exit(126);
        }
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(ready[1]);
    ASSERT_GT(m_daemon, 0) << "fork failed";
    setpgid(m_daemon, m_daemon);
    std::string printed;
    bool started = ReadLine(ready[0], &printed, std::chrono::seconds(10));
    close(ready[0]);
    ASSERT_TRUE(started) << "the private bus daemon did not start with " << TESRAL_E2E_SESSION_CONF;
}

void BusSession::TearDown() {
    for (auto& host : m_hosts) {
        if (!host->Running()) continue;
        int status = host->Quit();
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << host->Name() << " did not quit cleanly (wait status " << status << ")";
    }
    m_hosts.clear();
    if (m_daemon > 0) {
        if (pid_t router = OwnerPid(ROUTER_NAME)) kill(router, SIGKILL);
        kill(-m_daemon, SIGKILL);
        int status = 0;
        while (waitpid(m_daemon, &status, 0) < 0 && errno == EINTR) {
        }
        m_daemon = -1;
    }
    if (!m_root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
}

std::vector<std::string> BusSession::Environment() const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        if (!Overridden(*entry)) env.emplace_back(*entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_address);
    env.push_back("XDG_DATA_HOME=" + TempPath("data-home"));
    env.push_back("XDG_DATA_DIRS=" + TempPath("data-dir"));
    env.push_back("XDG_CONFIG_HOME=" + TempPath("config"));
    env.push_back("XDG_RUNTIME_DIR=" + TempPath("runtime"));
    return env;
}

HostProcess& BusSession::StartHost(const std::string& appId) {
    std::string name = appId + "#" + std::to_string(m_hosts.size() + 1);
    m_hosts.push_back(std::make_unique<HostProcess>(
        name, std::vector<std::string>{TESRAL_E2E_HOST_PROGRAM, appId}, Environment(),
        TESRAL_E2E_WORK_DIR));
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

pid_t BusSession::OwnerPid(const std::string& name) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return 0;
    uint32_t pid = 0;
    if (sd_bus_set_address(bus, m_address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetConnectionUnixProcessID", &error, &reply,
                               "s", name.c_str()) >= 0) {
            sd_bus_message_read(reply, "u", &pid);
        }
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    sd_bus_flush_close_unref(bus);
    return static_cast<pid_t>(pid);
}

void BusSession::KillRouter() {
    pid_t router = OwnerPid(ROUTER_NAME);
    ASSERT_NE(router, 0) << "the router is not on the bus";
    ASSERT_EQ(kill(router, SIGKILL), 0);
    ASSERT_TRUE(WaitUntil([&] { return !NameHasOwner(ROUTER_NAME); }))
        << "the router's name stayed on the bus";
}

int BusSession::RunTool(const std::vector<std::string>& argv, std::string* output) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> args = argv, env = Environment();
    std::vector<char*> argp = Pointers(args), envp = Pointers(env);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull < 0 || dup2(devnull, 0) < 0 || dup2(out[1], 1) < 0 || dup2(out[1], 2) < 0) {
            _exit(126);
        }
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return -1;
    }
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n == 0) break;
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    bool exited = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                            std::chrono::milliseconds(std::max<long>(
                                0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count())));
    if (!exited) {
        kill(pid, SIGKILL);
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
