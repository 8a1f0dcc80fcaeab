/*
 * Brings up a private message bus for a benchmark and finds which process routes its messages.
 * With the daemon, the fixture supplies address and environment; with the broker, both are built
 * here from the helper's ready line, and the router is then started directly. Either way m_address
 * must be set before OwnerPid is called, since each call opens its own connection there.
 */
#include "BenchBus.h"

#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ChildProcess.h"
#include "PeerProcess.h"
#include "PrivateBus.h"

extern char** environ;

namespace tesral_bench {

bool BenchBus::BrokerWanted() {
    const char* wanted = std::getenv("TESRAL_TEST_BUS");
    return wanted != nullptr && std::strcmp(wanted, "broker") == 0;
}

BenchBus::BenchBus(bool broker, const std::string& sessionConf, const std::string& brokerHelper,
                   const std::string& router) {
    if (!broker) {
        m_daemon = std::make_unique<tesral_e2e::PrivateBus>(sessionConf);
        m_address = m_daemon->Address();
        m_environment = m_daemon->Environment();
        m_busPid = OwnerPid("org.freedesktop.DBus");
        return;
    }
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry; ++entry) inherited.emplace_back(*entry);
    m_broker = std::make_unique<PeerProcess>(std::vector<std::string>{brokerHelper, sessionConf},
                                             inherited);
    // "ready ROOT BROKER_PID LAUNCHER_PID"
    std::istringstream ready(m_broker->ReadyLine());
    std::string word, root;
    int pid = 0;
    ready >> word >> root >> pid;
    // Extraction that fails leaves pid at 0, so a short line is rejected too. "ready /tmp/b 41 40"
    // gives root /tmp/b and pid 41; the launcher's pid is not read.
    if (word != "ready" || root.empty() || pid <= 0)
        throw std::runtime_error("bench_bus_broker said: " + m_broker->ReadyLine());
    m_busPid = pid;
    m_address = "unix:path=" + root + "/bus";
    // Inherited bus addresses and every XDG_ entry are dropped, so the values appended below have
    // no earlier duplicate that a lookup could find first.
    for (const std::string& e : inherited) {
        std::string name = e.substr(0, e.find('='));
        if (name == "DBUS_SESSION_BUS_ADDRESS" || name == "DBUS_STARTER_ADDRESS" ||
            name == "DBUS_STARTER_BUS_TYPE" || name.compare(0, 4, "XDG_") == 0)
            continue;
        m_environment.push_back(e);
    }
    m_environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_address);
    m_environment.push_back("XDG_DATA_HOME=" + root + "/data-home");
    m_environment.push_back("XDG_DATA_DIRS=" + root + "/data-dir");
    m_environment.push_back("XDG_CONFIG_HOME=" + root + "/config");
    m_environment.push_back("XDG_RUNTIME_DIR=" + root + "/runtime");
    // The broker activates only through a systemd manager, which is not ours to start.
    tesral_e2e::ChildProcess::Options options;
    options.stdinFrom = tesral_e2e::ChildProcess::Stdin::DevNull;
    tesral_e2e::ChildProcess child({router, "--idle-exit=0"}, m_environment, options);
    m_router = child.Pid();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A started router is usable only once it owns its name, so this polls every 20 ms.
    while (OwnerPid(tesral_e2e::PrivateBus::ROUTER_NAME) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The destructor does not run when a constructor throws, so the router has to be
            // stopped here.
            StopRouter();
            throw std::runtime_error("the router did not take its name on the broker in 10 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void BenchBus::StopRouter() {
    // Also covers the daemon case, where m_router stays -1: kill with -1 would signal every
    // process it may.
    if (m_router <= 0) return;
    kill(m_router, SIGTERM);
    int status = 0;
    while (waitpid(m_router, &status, 0) < 0 && errno == EINTR) {
    }
    m_router = -1;
}

BenchBus::~BenchBus() {
    // The router goes first, while the bus it is connected to still runs.
    StopRouter();
    m_broker.reset();
    m_daemon.reset();
}

// A failed connection or call also yields 0, which the constructor's polling loop takes as "not
// yet".
pid_t BenchBus::OwnerPid(const std::string& name) const {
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

}  // namespace tesral_bench
