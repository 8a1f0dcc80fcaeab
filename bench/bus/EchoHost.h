// The far side of the host-message benchmarks, run as its own process: a dispatcher that sends
// every ping's payload back as a pong, counts flood and fan-out messages and, at the end of a
// batch, sends the count back; answers a large message with the moment it had it decoded.
// Everything happens on the service library's delivery thread.
#ifndef TESRAL_BENCH_ECHO_HOST_H
#define TESRAL_BENCH_ECHO_HOST_H

#include <atomic>
#include <cstdint>

#include "TesralMessageLib.h"

namespace tesral_bench {

class EchoHost : public orvix::tesral::api::ITesralMessageListener {
public:
    // Serves until stdin closes; prints "ready" once it is registered. Returns the exit code.
    // A fan-out receiver only counts fan-out messages (it neither echoes nor counts floods).
    static int Run(bool fanOutOnly = false);

    void HandleMessage(orvix::tesral::api::TesralMessage& message) override;

private:
    orvix::tesral::api::ITesralMessageDispatcher* m_dispatcher = nullptr;
    std::atomic<uint64_t> m_flooded{0};
    std::atomic<uint64_t> m_fanned{0};
    bool m_fanOutOnly = false;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_ECHO_HOST_H
