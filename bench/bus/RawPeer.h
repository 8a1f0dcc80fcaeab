// The far side of the raw sd-bus benchmarks, run as its own process: answers Echo(ay) with the
// same bytes, counts Flood(ay) signals and answers FloodEnd() with a FloodDone(u) signal holding
// the count, sent to the one who ended the batch. Single-threaded.
#ifndef TESRAL_BENCH_RAW_PEER_H
#define TESRAL_BENCH_RAW_PEER_H

#include <systemd/sd-bus.h>

#include <cstdint>

namespace tesral_bench {

class RawPeer {
public:
    // Serves until stdin closes; prints "ready <unique name>" first. Returns the exit code.
    static int Run();

    // sd-bus handlers.
    static int OnEcho(sd_bus_message* call, void* self, sd_bus_error* error);
    static int OnSignal(sd_bus_message* message, void* self, sd_bus_error* error);

private:
    // Answers the signal that ended a batch with the batch's count, sent to whoever ended it.
    void SendCount(sd_bus_message* end, const char* member, uint32_t count);

    sd_bus* m_bus = nullptr;
    uint32_t m_flooded = 0;
    uint32_t m_fanned = 0;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_RAW_PEER_H
