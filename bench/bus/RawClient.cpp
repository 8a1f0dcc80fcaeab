/*
 * Measures plain sd-bus traffic against a peer: chained method calls, a batch of unicast signals
 * and a batch of broadcasts. Each public measurement resets its counters, sends, and then runs
 * ProcessUntil, which dispatches the callbacks that change those counters until the wait is over.
 * It all happens on the calling thread, so the counters need no lock.
 */
#include "RawClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "BenchProtocol.h"

namespace tesral_bench {

RawClient::RawClient(std::string peer) : m_peer(std::move(peer)) {
    if (sd_bus_open_user(&m_bus) < 0) throw std::runtime_error("cannot connect to the bus");
    std::string match =
        std::string("type='signal',interface='") + RAW_INTERFACE + "',member='FloodDone'";
    std::string fanMatch =
        std::string("type='signal',interface='") + RAW_INTERFACE + "',member='FanDone'";
    // Without a slot the matches live as long as the connection. They hold this object's address,
    // so it must not move while connected.
    if (sd_bus_add_match(m_bus, nullptr, match.c_str(), &RawClient::OnDone, this) < 0 ||
        sd_bus_add_match(m_bus, nullptr, fanMatch.c_str(), &RawClient::OnFanDone, this) < 0) {
        // A throwing constructor gets no destructor call, so the connection is closed here.
        sd_bus_flush_close_unref(m_bus);
        throw std::runtime_error("cannot add the match");
    }
}

RawClient::~RawClient() {
    sd_bus_flush_close_unref(m_bus);
}

template <typename Done>
void RawClient::ProcessUntil(Done done, const char* what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        int r = sd_bus_process(m_bus, nullptr);
        if (r < 0) throw std::runtime_error("bus lost");
        // Something was handled, so the condition is checked again at once; the deadline is looked
        // at only when nothing is left to process.
        if (r > 0) continue;
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(std::string(what) + " did not end within 10 s");
        }
        // The wait is in microseconds: after at most 100 ms the condition and the deadline are
        // checked again.
        sd_bus_wait(m_bus, 100 * 1000);
    }
}

// Queues one call and returns without waiting; OnEchoReply gets the answer. The payload is reached
// through a pointer, so the caller's string must outlive the chain.
int RawClient::CallEcho() {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(m_bus, &call, m_peer.c_str(), RAW_PATH, RAW_INTERFACE,
                                           "Echo");
    if (r >= 0) r = sd_bus_message_append_array(call, 'y', m_payload->data(), m_payload->size());
    if (r >= 0) r = sd_bus_call_async(m_bus, nullptr, call, &RawClient::OnEchoReply, this, 0);
    sd_bus_message_unref(call);
    return r;
}

int RawClient::OnEchoReply(sd_bus_message* reply, void* self, sd_bus_error*) {
    auto* client = static_cast<RawClient*>(self);
    --client->m_repliesLeft;
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error != nullptr) {
        client->m_failure = -sd_bus_error_get_errno(error);
    } else if (client->m_callsLeft > 0) {
        --client->m_callsLeft;
        int r = client->CallEcho();
        if (r < 0) client->m_failure = r;
    }
    // After a failure no further call is sent, so the replies still counted would never come; zero
    // ends the wait in RoundTrips, which then throws.
    if (client->m_failure != 0) client->m_repliesLeft = 0;
    return 1;
}

void RawClient::RoundTrips(const std::string& payload, int count) {
    if (count <= 0) return;
    m_payload = &payload;
    // The first call is sent below, the others by the reply handler. For a count of 3, two calls
    // are left to it, and the third reply finds none left and brings m_repliesLeft to 0.
    m_callsLeft = count - 1;
    m_repliesLeft = count;
    m_failure = 0;
    int r = CallEcho();
    if (r < 0) throw std::runtime_error(std::string("Echo failed: ") + std::strerror(-r));
    ProcessUntil([&] { return m_repliesLeft == 0; }, "the chain of Echo calls");
    if (m_failure != 0) {
        throw std::runtime_error(std::string("Echo failed: ") + std::strerror(-m_failure));
    }
}

void RawClient::Signal(const char* member, const std::string* payload, bool broadcast) {
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(m_bus, &signal, RAW_PATH, RAW_INTERFACE, member);
    // A signal without a destination goes to everyone whose match fits it.
    if (r >= 0 && !broadcast) r = sd_bus_message_set_destination(signal, m_peer.c_str());
    if (r >= 0 && payload)
        r = sd_bus_message_append_array(signal, 'y', payload->data(), payload->size());
    if (r >= 0) r = sd_bus_send(m_bus, signal, nullptr);
    sd_bus_message_unref(signal);
    if (r < 0) throw std::runtime_error(std::string(member) + " failed: " + std::strerror(-r));
}

uint32_t RawClient::Flood(const std::string& payload, int count) {
    // Cleared before sending, or the answer to an earlier batch would end the wait at once.
    m_done = false;
    for (int i = 0; i < count; ++i) Signal("Flood", &payload);
    // The bus keeps the order of one sender's messages to a receiver, so this arrives behind the
    // batch it closes.
    Signal("FloodEnd", nullptr);
    ProcessUntil([&] { return m_done; }, "the batch of Flood signals");
    return m_count;
}

uint32_t RawClient::FanOut(const std::string& payload, int count, int receivers) {
    m_fanDone = 0;
    // Starts at the maximum so that the first report replaces it: reports of 100, 98 and 100
    // return 98. With no receivers nothing is waited for and the maximum itself is returned.
    m_fanLeast = UINT32_MAX;
    for (int i = 0; i < count; ++i) {
        Signal("Fan", &payload, true);
        // Like the launcher, write each one out so that the write queue stays bounded.
        sd_bus_flush(m_bus);
    }
    Signal("FanEnd", nullptr, true);
    ProcessUntil([&] { return m_fanDone >= receivers; }, "the fan-out batch");
    return m_fanLeast;
}

int RawClient::OnFanDone(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* client = static_cast<RawClient*>(self);
    uint32_t count = 0;
    // A report without a readable count is not counted as a receiver, so the batch goes on waiting
    // for another.
    if (sd_bus_message_read(message, "u", &count) >= 0) {
        client->m_fanLeast = std::min(client->m_fanLeast, count);
        ++client->m_fanDone;
    }
    return 1;
}

int RawClient::OnDone(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* client = static_cast<RawClient*>(self);
    if (sd_bus_message_read(message, "u", &client->m_count) >= 0) client->m_done = true;
    return 1;
}

}  // namespace tesral_bench
