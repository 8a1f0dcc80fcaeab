// The private bus a benchmark runs on: the project's dbus-daemon fixture, or with
// TESRAL_TEST_BUS=broker a private dbus-broker (bench_bus_broker), on which nothing can be
// activated, so the router is started here. Either way the same configuration, the same
// temporary XDG directories and the pid of the process that routes the messages, so that its
// processor time and memory are those of the bus itself. Used by one thread; the destructor
// stops the router it started and the bus.
#ifndef TESRAL_BENCH_BENCH_BUS_H
#define TESRAL_BENCH_BENCH_BUS_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace tesral_e2e {
class PrivateBus;
}

namespace tesral_bench {

class PeerProcess;

class BenchBus {
public:
    // From TESRAL_TEST_BUS: "broker" for dbus-broker, anything else (or unset) for dbus-daemon.
    static bool BrokerWanted();

    // brokerHelper and router are the paths of bench_bus_broker and zarn-router. Throws
    // std::runtime_error when the bus or the router does not start.
    BenchBus(bool broker, const std::string& sessionConf, const std::string& brokerHelper,
             const std::string& router);
    BenchBus(const BenchBus&) = delete;
    BenchBus& operator=(const BenchBus&) = delete;
    ~BenchBus();

    // "dbus-daemon" or "dbus-broker".
    const char* Name() const { return m_broker ? "dbus-broker" : "dbus-daemon"; }
    // What every participant of this bus runs with.
    std::vector<std::string> Environment() const { return m_environment; }
    // The process that routes the messages.
    pid_t BusPid() const { return m_busPid; }
    // The pid of the connection owning `name`, 0 when nobody owns it. Never activates anything.
    pid_t OwnerPid(const std::string& name) const;

private:
    // Stops the router started for the broker, if any, and reaps it.
    void StopRouter();

    std::unique_ptr<tesral_e2e::PrivateBus> m_daemon;
    std::unique_ptr<PeerProcess> m_broker;
    std::string m_address;
    std::vector<std::string> m_environment;
    pid_t m_busPid = 0;
    pid_t m_router = -1;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_BENCH_BUS_H
