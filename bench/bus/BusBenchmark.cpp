// Host messages between launchers against raw sd-bus traffic between processes on the same
// private bus daemon, in one run: round trip of a 1 KiB payload, the one-way rate of 1 KiB
// messages, and the rate at which 1 KiB messages reach every one of FAN_OUT receivers (host
// messages against a raw broadcast signal). The peers are this program started again in a peer
// role; the further fan-out receivers start only before the fan-out figures, so that they cost
// the other figures nothing.
//
// Both round trips are measured the same way: a timed iteration is a chain of CHAIN round
// trips in which the answer's handler sends the next request (the host's delivery callback,
// the raw client's reply callback), and the benchmark thread waits once per chain. A host that
// instead waits for each answer on a thread of its own adds one thread hand-off per round trip,
// which the raw client, answered on its calling thread, does not have. The one-way figures send
// BATCH messages from the benchmark thread and wait for the peer's count.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "BenchProtocol.h"
#include "CpuMeter.h"
#include "EchoHost.h"
#include "HostClient.h"
#include "PeerProcess.h"
#include "PrivateBus.h"
#include "RatioReporter.h"
#include "RawClient.h"
#include "RawPeer.h"

using orvix::tesral::api::HostMessage;
using namespace tesral_bench;

namespace {

std::string Payload() {
    std::string bytes(PAYLOAD_BYTES, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    return bytes;
}

int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The library finds the service library at a path relative to the working directory.
    if (chdir(TESRAL_BENCH_WORK_DIR) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", TESRAL_BENCH_WORK_DIR);
        return 1;
    }
    tesral_e2e::PrivateBus bus(TESRAL_BENCH_SESSION_CONF);
    std::vector<std::string> env = bus.Environment();
    for (const std::string& entry : env) {
        size_t eq = entry.find('=');
        setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    std::string self = "/proc/self/exe";
    char path[4096];
    ssize_t n = readlink(self.c_str(), path, sizeof path - 1);
    if (n > 0) self.assign(path, static_cast<size_t>(n));

    PeerProcess echoHost({self, "--echo-host"}, env);
    PeerProcess rawPeer({self, "--raw-peer"}, env);
    std::string peerName = rawPeer.ReadyLine().substr(rawPeer.ReadyLine().find(' ') + 1);
    HostClient host;
    RawClient raw(peerName);

    const std::string payload = Payload();
    HostMessage ping(PING);
    ping.SetPayload(payload.data(), payload.size());
    HostMessage flood(FLOOD);
    flood.SetPayload(payload.data(), payload.size());
    HostMessage fan(FAN);
    fan.SetPayload(payload.data(), payload.size());
    // The echo host and the raw peer are the first receiver of each fan-out.
    std::vector<std::unique_ptr<PeerProcess>> fanPeers;
    std::vector<pid_t> hostReceivers{echoHost.Pid()};
    std::vector<pid_t> rawReceivers{rawPeer.Pid()};
    auto startFanPeers = [&](const char* role, std::vector<pid_t>& pids) {
        while (static_cast<int>(pids.size()) < FAN_OUT) {
            fanPeers.push_back(
                std::make_unique<PeerProcess>(std::vector<std::string>{self, role}, env));
            pids.push_back(fanPeers.back()->Pid());
        }
    };
    // Starts the router and proves both paths before anything is timed.
    host.RoundTrips(ping, 1);
    raw.RoundTrips(payload, 1);
    if (host.Flood(flood, 10) != 10 || raw.Flood(payload, 10) != 10) {
        std::fprintf(stderr, "a warm-up batch lost messages\n");
        return 1;
    }

    // Where the time goes: every process on the path of each kind of traffic.
    pid_t daemon = bus.OwnerPid("org.freedesktop.DBus");
    CpuMeter hostMeter({{"bus", daemon},
                        {"router", bus.OwnerPid(tesral_e2e::PrivateBus::ROUTER_NAME)},
                        {"peer", echoHost.Pid()},
                        {"self", getpid()}});
    CpuMeter rawMeter({{"bus", daemon}, {"peer", rawPeer.Pid()}, {"self", getpid()}});

    // Items are round trips; the counters are per round trip.
    benchmark::RegisterBenchmark("HostMessageRoundTrip",
                                 [&](benchmark::State& state) {
                                     hostMeter.Start();
                                     for (auto _ : state) host.RoundTrips(ping, CHAIN);
                                     state.SetItemsProcessed(state.iterations() * CHAIN);
                                     hostMeter.Stop(
                                         state, static_cast<double>(state.iterations() * CHAIN));
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("RawMethodCallRoundTrip",
                                 [&](benchmark::State& state) {
                                     rawMeter.Start();
                                     for (auto _ : state) raw.RoundTrips(payload, CHAIN);
                                     state.SetItemsProcessed(state.iterations() * CHAIN);
                                     rawMeter.Stop(state,
                                                   static_cast<double>(state.iterations() * CHAIN));
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("HostMessageOneWay",
                                 [&](benchmark::State& state) {
                                     hostMeter.Start();
                                     for (auto _ : state) {
                                         if (host.Flood(flood, BATCH) != BATCH)
                                             state.SkipWithError("messages were lost");
                                     }
                                     state.SetItemsProcessed(state.iterations() * BATCH);
                                     hostMeter.Stop(
                                         state, static_cast<double>(state.iterations() * BATCH));
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "RawSignalOneWay",
        [&](benchmark::State& state) {
            rawMeter.Start();
            for (auto _ : state) {
                if (raw.Flood(payload, BATCH) != static_cast<uint32_t>(BATCH)) {
                    state.SkipWithError("signals were lost");
                }
            }
            state.SetItemsProcessed(state.iterations() * BATCH);
            rawMeter.Stop(state, static_cast<double>(state.iterations() * BATCH));
        })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    CpuMeter hostFanMeter({{"bus", daemon},
                           {"router", bus.OwnerPid(tesral_e2e::PrivateBus::ROUTER_NAME)},
                           {"self", getpid()}});
    CpuMeter rawFanMeter({{"bus", daemon}, {"self", getpid()}});
    // Items are messages that reached all receivers; the counters are per message.
    benchmark::RegisterBenchmark(
        "HostMessageFanOut",
        [&](benchmark::State& state) {
            if (static_cast<int>(hostReceivers.size()) < FAN_OUT) {
                startFanPeers("--fan-host", hostReceivers);
                hostFanMeter.Add("receivers", hostReceivers);
                // Every receiver subscribed and the path is warm before anything is timed.
                if (host.FanOut(fan, 10, FAN_OUT) != 10) {
                    state.SkipWithError("the warm-up fan-out lost messages");
                    return;
                }
            }
            hostFanMeter.Start();
            for (auto _ : state) {
                if (host.FanOut(fan, BATCH, FAN_OUT) != static_cast<uint64_t>(BATCH))
                    state.SkipWithError("messages were lost");
            }
            state.SetItemsProcessed(state.iterations() * BATCH);
            hostFanMeter.Stop(state, static_cast<double>(state.iterations() * BATCH));
        })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        "RawBroadcastFanOut",
        [&](benchmark::State& state) {
            if (static_cast<int>(rawReceivers.size()) < FAN_OUT) {
                startFanPeers("--raw-peer", rawReceivers);
                rawFanMeter.Add("receivers", rawReceivers);
                if (raw.FanOut(payload, 10, FAN_OUT) != 10) {
                    state.SkipWithError("the warm-up fan-out lost signals");
                    return;
                }
            }
            rawFanMeter.Start();
            for (auto _ : state) {
                if (raw.FanOut(payload, BATCH, FAN_OUT) != static_cast<uint32_t>(BATCH))
                    state.SkipWithError("signals were lost");
            }
            state.SetItemsProcessed(state.iterations() * BATCH);
            rawFanMeter.Stop(state, static_cast<double>(state.iterations() * BATCH));
        })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--echo-host") == 0) return EchoHost::Run();
    if (argc > 1 && std::strcmp(argv[1], "--fan-host") == 0) return EchoHost::Run(true);
    if (argc > 1 && std::strcmp(argv[1], "--raw-peer") == 0) return RawPeer::Run();
    try {
        return RunBenchmarks(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bus benchmark: %s\n", e.what());
        return 1;
    }
}
