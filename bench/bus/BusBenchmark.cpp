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
//
// Two floors are measured in the same run: a ping-pong of the same size over a socketpair
// between two processes (under any round trip between processes), and, for a 1 MiB host
// message from building it to the receiver having it decoded, one libb64 encode and one
// decode of that payload in this process.
//
// TESRAL_TRANSPORT picks the launcher's transport; unset, the program runs itself once per
// transport ("direct", then "bus"), each on a bus of its own, and repeats every summary line
// at the end. TESRAL_TEST_BUS=broker runs on a private dbus-broker instead of dbus-daemon (the
// bus fixture's broker mode).
#include <b64/decode.h>
#include <b64/encode.h>
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchProtocol.h"
#include "ChildProcess.h"
#include "CpuMeter.h"
#include "EchoHost.h"
#include "HostClient.h"
#include "PeerProcess.h"
#include "PrivateBus.h"
#include "RatioReporter.h"
#include "RawClient.h"
#include "RawPeer.h"
#include "SocketPairPeer.h"

using orvix::tesral::api::HostMessage;
using namespace tesral_bench;

namespace {

const char* const TRANSPORTS[] = {"direct", "bus"};

std::string Payload(size_t size = PAYLOAD_BYTES) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + 7);
    return bytes;
}

// The process that routes the messages: the daemon itself, or on the broker the child of the
// launcher (which the bus names as its owner, having created the socket) that runs the broker.
pid_t RoutingProcess(const tesral_e2e::PrivateBus& bus) {
    const pid_t owner = bus.OwnerPid("org.freedesktop.DBus");
    if (bus.BusKind() != tesral_e2e::PrivateBus::Kind::BROKER) return owner;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const size_t open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        int parent = 0;
        char state = 0;
        if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
            parent == owner && text.compare(open + 1, close - open - 1, "dbus-broker") == 0) {
            return static_cast<pid_t>(std::stoi(pid));
        }
    }
    return owner;
}

// One libb64 encode of `payload` and one decode of the text, as the library's codec does it.
void EncodeAndDecode(const std::string& payload, std::string& text, std::string& decoded) {
    base64::base64_encodestate encoder;
    base64::base64_init_encodestate(&encoder);
    int n = base64::base64_encode_block(payload.data(), static_cast<int>(payload.size()), &text[0],
                                        &encoder);
    n += base64::base64_encode_blockend(&text[static_cast<size_t>(n)], &encoder);
    base64::base64_decodestate decoder;
    base64::base64_init_decodestate(&decoder);
    int m = base64::base64_decode_block(text.data(), n, &decoded[0], &decoder);
    if (static_cast<size_t>(m) != payload.size()) throw std::runtime_error("libb64 lost bytes");
}

// Runs this program once per transport and repeats their summary lines at the end.
int RunEveryTransport(char** argv) {
    std::vector<std::string> args;
    for (char** arg = argv; *arg; ++arg) args.emplace_back(*arg);
    std::vector<std::string> summary;
    int worst = 0;
    for (const char* transport : TRANSPORTS) {
        std::vector<std::string> env;
        for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
        env.push_back(std::string("TESRAL_TRANSPORT=") + transport);
        std::printf("== transport %s\n", transport);
        std::fflush(stdout);
        tesral_e2e::ChildProcess::Options options;
        options.output = {1};
        tesral_e2e::ChildProcess child(args, env, options);
        int out = child.ReleaseOutput();
        std::string pending;
        char buffer[4096];
        ssize_t n;
        while ((n = read(out, buffer, sizeof buffer)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
            std::fflush(stdout);
            pending.append(buffer, static_cast<size_t>(n));
            size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (line.find(", ratio ") != std::string::npos) summary.push_back(line);
            }
        }
        close(out);
        int status = 0;
        while (waitpid(child.Pid(), &status, 0) < 0 && errno == EINTR) {
        }
        int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        worst = std::max(worst, code);
    }
    std::printf("== summary\n");
    for (const std::string& line : summary) std::printf("%s\n", line.c_str());
    return worst;
}

int RunBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The library finds the service library at a path relative to the working directory.
    if (chdir(TESRAL_BENCH_WORK_DIR) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", TESRAL_BENCH_WORK_DIR);
        return 1;
    }
    const std::string payload = Payload();
    // Forked before any thread starts.
    SocketPairPeer socketPair(PAYLOAD_BYTES);
    tesral_e2e::PrivateBus bus(TESRAL_BENCH_SESSION_CONF);
    const char* transport = std::getenv("TESRAL_TRANSPORT");
    const std::string label =
        std::string("transport ") + (transport && *transport ? transport : "default") + ", " +
        (bus.BusKind() == tesral_e2e::PrivateBus::Kind::BROKER ? "dbus-broker" : "dbus-daemon");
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
    pid_t daemon = RoutingProcess(bus);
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
    benchmark::RegisterBenchmark("SocketPairRoundTrip",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state) socketPair.RoundTrips(payload, CHAIN);
                                     state.SetItemsProcessed(state.iterations() * CHAIN);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    // Items are messages; the time is the receiver's moment of having it decoded less the
    // sender's moment of starting to build it.
    const std::string bigPayload = Payload(BIG_PAYLOAD_BYTES);
    host.EndToEnd(bigPayload);
    benchmark::RegisterBenchmark("HostMessage1MiBEndToEnd",
                                 [&](benchmark::State& state) {
                                     for (auto _ : state)
                                         state.SetIterationTime(host.EndToEnd(bigPayload));
                                     state.SetItemsProcessed(state.iterations());
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("InProcessFloor1MiB",
                                 [&](benchmark::State& state) {
                                     std::string text(bigPayload.size() / 3 * 5 + 16, '\0');
                                     std::string decoded(bigPayload.size() + 16, '\0');
                                     for (auto _ : state) {
                                         EncodeAndDecode(bigPayload, text, decoded);
                                         benchmark::DoNotOptimize(decoded.data());
                                     }
                                     state.SetItemsProcessed(state.iterations());
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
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

    RatioReporter reporter(label);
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
        const char* transport = std::getenv("TESRAL_TRANSPORT");
        if (transport == nullptr) return RunEveryTransport(argv);
        return RunBenchmarks(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bus benchmark: %s\n", e.what());
        return 1;
    }
}
