// The driver's side of the host-message benchmarks: the process's dispatcher (application id
// "KEBO"), sending to the echo host and waiting for its answers. Benchmark thread only; the
// listener runs on the delivery thread, sends the next ping of a chain itself and hands the
// end of a chain or batch over under a mutex.
#ifndef TESRAL_BENCH_HOST_CLIENT_H
#define TESRAL_BENCH_HOST_CLIENT_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "TesralMessageLib.h"

namespace tesral_bench {

class HostClient : public orvix::tesral::api::ITesralMessageListener {
public:
    // Throws std::runtime_error when no dispatcher can be made.
    HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;
    ~HostClient() override;

    // Runs `count` round trips in a chain: the first ping is sent from here, and every later one
    // from the delivery callback that receives the previous pong, so the calling thread waits
    // once for the whole chain, as the raw client does. Throws after 10 s without the last pong.
    void RoundTrips(const orvix::tesral::api::HostMessage& ping, int count);
    // Sends `count` messages and the end of the batch, then waits for the echo host's count of
    // what it received, which it returns. Throws after 10 s without an answer.
    uint64_t Flood(const orvix::tesral::api::HostMessage& message, int count);
    // Sends `count` fan-out messages and the end of the batch, which every echo host receives,
    // then waits for `receivers` counts; returns the smallest. Throws after 10 s.
    uint64_t FanOut(const orvix::tesral::api::HostMessage& message, int count, int receivers);

    // Seconds from building a host message of `payload` (its encoding included) to the echo
    // host having it decoded, by the clock the two processes share. Throws after 10 s.
    double EndToEnd(const std::string& payload);

    void HandleMessage(orvix::tesral::api::TesralMessage& message) override;

private:
    orvix::tesral::api::ITesralMessageDispatcher* m_dispatcher = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_pongs = 0;
    // The chain in progress: its ping and how many pings are still to be sent.
    const orvix::tesral::api::HostMessage* m_ping = nullptr;
    int m_pingsLeft = 0;
    uint64_t m_batches = 0;
    uint64_t m_lastCount = 0;
    uint64_t m_fanDone = 0;
    uint64_t m_fanLeast = 0;
    uint64_t m_bigDone = 0;
    int64_t m_bigDecodedNs = 0;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_HOST_CLIENT_H
