/*
 * Runs a session bus of its own in a temporary directory, together with the router that takes its
 * name there. A daemon starts the router itself through its service directory; for a broker,
 * StartRouter launches it and a watcher thread restarts it when a signal kills it. m_routerMutex
 * guards the router's pid, its process groups and m_stopping, which the watcher shares with the
 * thread that calls Stop. Stop takes everything down in a fixed order and removes the directory.
 * Environment gives participants the variables that lead them to this bus.
 */
#include "PrivateBus.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "ChildProcess.h"

extern char** environ;

namespace tesral_e2e {

namespace {

// Variables that could lead a participant to another bus or to the user's own files.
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
        // For "XDG_DATA_HOME=/x", n is 13 and entry[13] is '='; "XDG_DATA_HOME2=/x" has a '2'
        // there and is passed on. Equal first n characters guarantee that entry[n] is still within
        // the string.
        if (std::strncmp(entry, name, n) == 0 && entry[n] == '=') return true;
    }
    return false;
}

// Waits up to 10 s for the daemon to print its address, which it does once it listens.
bool ReadLine(int fd) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    // The text itself is dropped, since the address was chosen beforehand; the newline alone is
    // the signal.
    while (text.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        // End of file before a newline means the writing end was closed, so no address will come.
        if (n == 0) return false;
        if (n > 0) text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// Whether a bus answers at `address`: what a client sees once the broker runs.
bool Answers(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return false;
    bool answers = sd_bus_set_address(bus, address.c_str()) >= 0 &&
                   sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
    if (answers) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
        sd_bus_message* reply = nullptr;
        // sd_bus_start may return before the connection is fully set up, so a complete call and
        // reply is what proves that the bus works.
        answers = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "GetId", &error, &reply, "") >= 0;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
    }
    sd_bus_flush_close_unref(bus);
    return answers;
}

}  // namespace

std::string PrivateBus::WithOwnRouter(const std::string& sessionConf,
                                      const std::string& routerExec) const {
    std::ifstream in(sessionConf);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    size_t open = text.find("<servicedir>");
    size_t close = text.find("</servicedir>");
    // Without the element there would be nowhere to point the bus at the service file written
    // below.
    if (open == std::string::npos || close == std::string::npos) {
        throw std::runtime_error(sessionConf + " names no service directory");
    }
    std::filesystem::create_directories(Path("services"));
    std::ofstream(Path("services/com.orvix.zarn.Router.service"))
        << "[D-BUS Service]\nName=" << ROUTER_NAME << "\nExec=" << routerExec << "\n";
    // The replaced range stops before "</servicedir>", so the closing tag stays and the new text
    // supplies just the opening tag and path. Only the first such element changes.
    text.replace(open, close - open, "<servicedir>" + Path("services"));
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // bus reads it.
    std::ofstream(Path("session.conf")) << text;
    return Path("session.conf");
}

PrivateBus::Kind PrivateBus::KindFromEnvironment() {
    const char* bus = std::getenv("TESRAL_TEST_BUS");
    // Unset and empty both mean the daemon; an unknown word throws, so that a mistyped choice does
    // not quietly test the default.
    if (bus == nullptr || bus[0] == '\0' || std::strcmp(bus, "daemon") == 0) return Kind::DAEMON;
    if (std::strcmp(bus, "broker") == 0) return Kind::BROKER;
    throw std::runtime_error(std::string("TESRAL_TEST_BUS is ") + bus +
                             "; it names the bus: daemon (the default) or broker");
}

PrivateBus::PrivateBus(const std::string& sessionConf, const std::string& routerExec, Kind kind)
    : m_kind(kind) {
    // mkdtemp writes the chosen name into this array, so it must be writable and not a string
    // literal.
    char pattern[] = "/tmp/tesral-bus-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
    m_root = pattern;
    for (const char* dir :
         {"data-home/applications", "data-dir/applications", "config", "runtime"}) {
        std::filesystem::create_directories(Path(dir));
    }
    // The XDG rules want the runtime directory to be accessible to its owner alone.
    chmod(Path("runtime").c_str(), 0700);
    // A fixed address, known before the bus starts, so that it can be in its environment.
    m_address = "unix:path=" + Path("bus");
    try {
        const std::string config =
            routerExec.empty() ? sessionConf : WithOwnRouter(sessionConf, routerExec);
        if (m_kind == Kind::DAEMON) {
            StartDaemon(config);
        } else {
            StartBroker(config);
            // The order matters: the router needs a bus on which to take its name, and StartRouter
            // reads m_routerExec. An empty line means that no router is started.
            m_routerExec = ActivationExec(config);
            if (!m_routerExec.empty()) StartRouter();
        }
    } catch (const std::exception& e) {
        // The destructor does not run when the constructor throws, so the processes and the
        // directory are cleaned up here.
        Stop();
        throw std::runtime_error(std::string(e.what()) + " (bus configuration " + sessionConf +
                                 ")");
    }
}

void PrivateBus::StartDaemon(const std::string& config) {
    ChildProcess::Options options;
    // Descriptor 3 matches --print-address=3 below, which keeps the address apart from the
    // daemon's ordinary output.
    options.output = {3};
    options.searchPath = true;
    options.ownProcessGroup = true;
    ChildProcess daemon({"dbus-daemon", "--config-file=" + config, "--nofork",
                         "--address=" + m_address, "--print-address=3"},
                        Environment(), options);
    // Stored before the wait, so that Stop can kill a daemon that does not get ready. --nofork
    // keeps this pid the daemon's own and the leader of its group.
    m_daemon = daemon.Pid();
    int ready = daemon.ReleaseOutput();
    bool started = ReadLine(ready);
    close(ready);
    if (!started) throw std::runtime_error("the bus daemon did not start");
}

void PrivateBus::StartBroker(const std::string& config) {
    ChildProcess::Options options;
    options.ownProcessGroup = true;
    ChildProcess broker({TESRAL_E2E_PRIVATE_BROKER, config, Path("bus"), Path("broker.log")},
                        Environment(), options);
    m_daemon = broker.Pid();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The broker is tried from outside, as a client would, until it replies.
    while (!Answers(m_address)) {
        int status = 0;
        if (waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
            // waitpid has already reaped it, and Stop must not signal that pid or wait for it
            // again.
            m_daemon = -1;
            throw std::runtime_error("the broker exited (wait status " + std::to_string(status) +
                                     ")");
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("the broker did not answer within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string PrivateBus::ActivationExec(const std::string& config) {
    std::ifstream in(config);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t open = text.find("<servicedir>");
    const size_t close = text.find("</servicedir>");
    if (open == std::string::npos || close == std::string::npos) return "";
    // Skips the 12 characters of the opening tag, so the range up to `close` is the bare directory
    // path.
    const size_t from = open + std::strlen("<servicedir>");
    std::ifstream service(text.substr(from, close - from) + "/" + ROUTER_NAME + ".service");
    for (std::string line; std::getline(service, line);) {
        // "Exec=/x/router --y" yields "/x/router --y". A service file that cannot be opened has no
        // lines and ends in the empty text.
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    }
    return "";
}

void PrivateBus::StartRouter() {
    ChildProcess::Options options;
    // Its own group, so that what it launches goes with it.
    options.ownProcessGroup = true;
    {
        // The check, the fork and the recording of the group are one step under the lock. Stop
        // thus either finds the new group in its copy or has set m_stopping first, and no router
        // starts behind its back.
        std::lock_guard<std::mutex> lock(m_routerMutex);
        if (m_stopping) return;
        // The activation line is not a shell's, but ours are simple enough for one.
        ChildProcess router({"/bin/sh", "-c", "exec " + m_routerExec}, Environment(), options);
        m_router = router.Pid();
        m_routerGroups.push_back(m_router);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Having started is not enough: callers may rely on the name being owned. The lock is taken
    // just for the check of m_stopping, so Stop is not held up by this wait.
    while (OwnerPid(ROUTER_NAME) == 0) {
        {
            std::lock_guard<std::mutex> lock(m_routerMutex);
            if (m_stopping) return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("the router did not take its name within 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A restart runs on the watcher thread itself, which then goes on watching, so a second thread
    // is not created.
    if (!m_routerWatch.joinable()) m_routerWatch = std::thread([this] { WatchRouter(); });
}

void PrivateBus::WatchRouter() {
    for (;;) {
        pid_t router;
        {
            std::lock_guard<std::mutex> lock(m_routerMutex);
            router = m_router;
        }
        int status = 0;
        // Waits without the lock, because Stop needs it while the router is still running.
        while (waitpid(router, &status, 0) < 0 && errno == EINTR) {
        }
        {
            std::lock_guard<std::mutex> lock(m_routerMutex);
            m_router = -1;
            // A router killed by a signal is started again; one that exited by itself stays down,
            // and so does one that ends during Stop.
            if (m_stopping || !WIFSIGNALED(status)) return;
        }
        // An exception leaving a thread's function would terminate the whole test program, so a
        // failed restart is printed and ends the watching.
        try {
            StartRouter();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "private bus: %s\n", e.what());
            return;
        }
    }
}

PrivateBus::~PrivateBus() {
    Stop();
}

// May run more than once: pids and the root path are reset after use.
void PrivateBus::Stop() {
    std::vector<pid_t> routerGroups;
    {
        // Set before the kills below, as the watcher would otherwise take them for a crash and
        // start another router.
        std::lock_guard<std::mutex> lock(m_routerMutex);
        m_stopping = true;
        routerGroups = m_routerGroups;
    }
    // The router may have left the bus's process group; it goes first, by its pid.
    if (m_daemon > 0) {
        // Asks the bus who owns the name, so it has to come before the bus is killed.
        if (pid_t router = OwnerPid(ROUTER_NAME)) kill(router, SIGKILL);
    }
    // A negative pid addresses the whole process group, which includes what the router launched
    // and left in it.
    for (pid_t group : routerGroups) kill(-group, SIGKILL);
    // Joined after the kills, which end the watcher's waitpid, and without the lock, which the
    // watcher needs in order to finish.
    if (m_routerWatch.joinable()) m_routerWatch.join();
    if (m_daemon > 0) {
        kill(-m_daemon, SIGKILL);
        int status = 0;
        while (waitpid(m_daemon, &status, 0) < 0 && errno == EINTR) {
        }
        m_daemon = -1;
    }
    if (!m_root.empty()) {
        std::error_code ignored;
        // The error code overload reports failures without throwing, which matters in a call from
        // the destructor.
        std::filesystem::remove_all(m_root, ignored);
        m_root.clear();
    }
}

std::vector<std::string> PrivateBus::Environment() const {
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        // The inherited values are left out first, so that each name added below occurs once.
        if (!Overridden(*entry)) env.emplace_back(*entry);
    }
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_address);
    env.push_back("XDG_DATA_HOME=" + Path("data-home"));
    env.push_back("XDG_DATA_DIRS=" + Path("data-dir"));
    env.push_back("XDG_CONFIG_HOME=" + Path("config"));
    env.push_back("XDG_RUNTIME_DIR=" + Path("runtime"));
    return env;
}

// Opens a connection of its own for the call, so the watcher and the test thread share none. 0
// stands for an unowned name and equally for a bus that cannot be reached.
pid_t PrivateBus::OwnerPid(const std::string& name) const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return 0;
    uint32_t pid = 0;
    if (sd_bus_set_address(bus, m_address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0) {
        sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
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

}  // namespace tesral_e2e
