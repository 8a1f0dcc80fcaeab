// The driver's side of the raw sd-bus benchmarks: its own connection to the private bus,
// calling the raw peer's Echo method and sending it Flood signals. Benchmark thread only.
#ifndef TESRAL_BENCH_RAW_CLIENT_H
#define TESRAL_BENCH_RAW_CLIENT_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

namespace tesral_bench {

class RawClient {
public:
    // Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS; throws when it cannot.
    explicit RawClient(std::string peer);
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient();

    // Runs `count` Echo calls with the payload in a chain: each reply's callback sends the next
    // call, and this thread waits until the last reply. Throws when a call fails or the chain
    // does not end within 10 s.
    void RoundTrips(const std::string& payload, int count);
    // `count` Flood signals and a FloodEnd, then waits for the peer's FloodDone and returns its
    // count. Throws after 10 s without one.
    uint32_t Flood(const std::string& payload, int count);
    // `count` broadcast Fan signals and a FanEnd, then waits for `receivers` FanDone answers
    // and returns the smallest count. Throws after 10 s.
    uint32_t FanOut(const std::string& payload, int count, int receivers);

    static int OnDone(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnFanDone(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnEchoReply(sd_bus_message* reply, void* self, sd_bus_error* error);

private:
    // Unicast to the peer, or broadcast when `broadcast`.
    void Signal(const char* member, const std::string* payload, bool broadcast = false);
    // Sends one Echo call whose reply goes to OnEchoReply; negative errno on failure.
    int CallEcho();
    // Processes the connection until `done` holds; throws after 10 s.
    template <typename Done>
    void ProcessUntil(Done done, const char* what);

    sd_bus* m_bus = nullptr;
    std::string m_peer;
    bool m_done = false;
    uint32_t m_count = 0;
    int m_fanDone = 0;
    uint32_t m_fanLeast = 0;
    // The chain of Echo calls in progress.
    const std::string* m_payload = nullptr;
    int m_callsLeft = 0;
    int m_repliesLeft = 0;
    int m_failure = 0;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_RAW_CLIENT_H
