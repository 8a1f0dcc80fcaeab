// Names shared by the benchmark driver and its peer processes.
#ifndef TESRAL_BENCH_BENCH_PROTOCOL_H
#define TESRAL_BENCH_BENCH_PROTOCOL_H

#include <cstddef>

namespace tesral_bench {

constexpr const char* PING = "tesral.HostMessage.bench.ping";
constexpr const char* PONG = "tesral.HostMessage.bench.pong";
constexpr const char* FLOOD = "tesral.HostMessage.bench.flood";
constexpr const char* FLOOD_END = "tesral.HostMessage.bench.floodEnd";
constexpr const char* FLOOD_DONE = "tesral.HostMessage.bench.floodDone";
constexpr const char* FAN = "tesral.HostMessage.bench.fan";
constexpr const char* FAN_END = "tesral.HostMessage.bench.fanEnd";
constexpr const char* FAN_DONE = "tesral.HostMessage.bench.fanDone";
// A large message end to end: the receiver answers with the moment (steady clock, in
// nanoseconds, one clock for every process of the machine) it had the payload decoded.
constexpr const char* BIG = "tesral.HostMessage.bench.big";
constexpr const char* BIG_DONE = "tesral.HostMessage.bench.bigDone";

constexpr const char* RAW_PATH = "/com/orvix/zarn/Bench";
constexpr const char* RAW_INTERFACE = "com.orvix.zarn.Bench1";

constexpr size_t PAYLOAD_BYTES = 1024;
constexpr size_t BIG_PAYLOAD_BYTES = 1024 * 1024;
// Messages per timed batch of the one-way benchmarks.
constexpr int BATCH = 1000;
// Round trips per timed chain of the round-trip benchmarks.
constexpr int CHAIN = 100;
// Receivers of the fan-out benchmarks.
constexpr int FAN_OUT = 10;

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_BENCH_PROTOCOL_H
