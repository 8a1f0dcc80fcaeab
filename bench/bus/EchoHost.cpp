#include "EchoHost.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "BenchProtocol.h"

using namespace orvix::tesral::api;

namespace tesral_bench {

int EchoHost::Run(bool fanOutOnly) {
    EchoHost host;
    host.m_fanOutOnly = fanOutOnly;
    host.m_dispatcher = ITesralMessageDispatcher::Create("QUIB", &host, nullptr);
    if (!host.m_dispatcher) return 2;
    std::printf("ready\n");
    std::fflush(stdout);
    char buffer[64];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    delete host.m_dispatcher;
    return 0;
}

void EchoHost::HandleMessage(TesralMessage& message) {
    std::vector<char> type(static_cast<size_t>(message.GetTypeSize()));
    message.GetType(type.data());
    auto* host = dynamic_cast<HostMessage*>(&message);
    if (!host) return;
    if (m_fanOutOnly && std::strcmp(type.data(), FAN) != 0 &&
        std::strcmp(type.data(), FAN_END) != 0) {
        return;
    }
    if (std::strcmp(type.data(), FLOOD) == 0) {
        ++m_flooded;
    } else if (std::strcmp(type.data(), PING) == 0) {
        std::vector<char> payload(static_cast<size_t>(host->GetPayloadSize()));
        host->GetPayload(payload.data());
        HostMessage pong(PONG);
        pong.SetPayload(payload.data(), payload.size() - 1);
        m_dispatcher->Send(pong);
    } else if (std::strcmp(type.data(), BIG) == 0) {
        // Decoded, as a host would have it, before the clock is read.
        std::vector<char> payload(static_cast<size_t>(host->GetPayloadSize()));
        host->GetPayload(payload.data());
        const auto decoded = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
        HostMessage done(BIG_DONE);
        done.SetPayload(std::to_string(decoded).c_str());
        m_dispatcher->Send(done);
    } else if (std::strcmp(type.data(), FLOOD_END) == 0) {
        HostMessage done(FLOOD_DONE);
        done.SetPayload(std::to_string(m_flooded.exchange(0)).c_str());
        m_dispatcher->Send(done);
    } else if (std::strcmp(type.data(), FAN) == 0) {
        ++m_fanned;
    } else if (std::strcmp(type.data(), FAN_END) == 0) {
        HostMessage done(FAN_DONE);
        done.SetPayload(std::to_string(m_fanned.exchange(0)).c_str());
        m_dispatcher->Send(done);
    }
}

}  // namespace tesral_bench
