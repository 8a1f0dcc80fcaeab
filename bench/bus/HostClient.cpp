#include "HostClient.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchProtocol.h"

using namespace orvix::tesral::api;

namespace tesral_bench {

namespace {

// The count a receiver put in the payload of its answer to the end of a batch.
uint64_t CountIn(HostMessage& done) {
    std::vector<char> count(static_cast<size_t>(done.GetPayloadSize()));
    done.GetPayload(count.data());
    return std::strtoull(count.data(), nullptr, 10);
}

}  // namespace

HostClient::HostClient() {
    m_dispatcher = ITesralMessageDispatcher::Create("KEBO", this, nullptr);
    if (!m_dispatcher) throw std::runtime_error("no dispatcher: the service library is missing");
}

HostClient::~HostClient() {
    delete m_dispatcher;
}

void HostClient::RoundTrips(const HostMessage& ping, int count) {
    if (count <= 0) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t last = m_pongs + static_cast<uint64_t>(count);
    m_ping = &ping;
    m_pingsLeft = count - 1;
    lock.unlock();
    m_dispatcher->Send(ping);
    lock.lock();
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_pongs == last; })) {
        m_pingsLeft = 0;
        throw std::runtime_error("a chain of round trips did not end within 10 s");
    }
    m_ping = nullptr;
}

uint64_t HostClient::Flood(const HostMessage& message, int count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t before = m_batches;
    lock.unlock();
    for (int i = 0; i < count; ++i) m_dispatcher->Send(message);
    m_dispatcher->Send(HostMessage(FLOOD_END));
    lock.lock();
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_batches != before; })) {
        throw std::runtime_error("no end of batch within 10 s");
    }
    return m_lastCount;
}

uint64_t HostClient::FanOut(const HostMessage& message, int count, int receivers) {
    std::unique_lock<std::mutex> lock(m_mutex);
    uint64_t target = m_fanDone + static_cast<uint64_t>(receivers);
    m_fanLeast = UINT64_MAX;
    lock.unlock();
    for (int i = 0; i < count; ++i) m_dispatcher->Send(message);
    m_dispatcher->Send(HostMessage(FAN_END));
    lock.lock();
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_fanDone >= target; })) {
        throw std::runtime_error("not every receiver ended the fan-out batch within 10 s");
    }
    return m_fanLeast;
}

double HostClient::EndToEnd(const std::string& payload) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint64_t before = m_bigDone;
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    {
        HostMessage big(BIG);
        big.SetPayload(payload.data(), payload.size());
        m_dispatcher->Send(big);
    }
    lock.lock();
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_bigDone != before; })) {
        throw std::runtime_error("a large message was not answered within 10 s");
    }
    const int64_t startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    return static_cast<double>(m_bigDecodedNs - startNs) / 1e9;
}

void HostClient::HandleMessage(TesralMessage& message) {
    std::vector<char> type(static_cast<size_t>(message.GetTypeSize()));
    message.GetType(type.data());
    if (std::strcmp(type.data(), PONG) == 0) {
        const HostMessage* next = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_pongs;
            if (m_pingsLeft > 0) {
                --m_pingsLeft;
                next = m_ping;
            } else {
                m_changed.notify_all();
            }
        }
        if (next != nullptr) m_dispatcher->Send(*next);
    } else if (std::strcmp(type.data(), FAN_DONE) == 0) {
        auto* done = dynamic_cast<HostMessage*>(&message);
        if (!done) return;
        const uint64_t count = CountIn(*done);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fanLeast = std::min(m_fanLeast, count);
        ++m_fanDone;
        m_changed.notify_all();
    } else if (std::strcmp(type.data(), BIG_DONE) == 0) {
        auto* done = dynamic_cast<HostMessage*>(&message);
        if (!done) return;
        std::vector<char> text(static_cast<size_t>(done->GetPayloadSize()));
        done->GetPayload(text.data());
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bigDecodedNs = std::strtoll(text.data(), nullptr, 10);
        ++m_bigDone;
        m_changed.notify_all();
    } else if (std::strcmp(type.data(), FLOOD_DONE) == 0) {
        auto* done = dynamic_cast<HostMessage*>(&message);
        if (!done) return;
        const uint64_t count = CountIn(*done);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastCount = count;
        ++m_batches;
        m_changed.notify_all();
    }
}

}  // namespace tesral_bench
