/*
 * Serves one bus connection from a single poll loop that also watches stdin for its end. Echo
 * calls reach OnEcho through the vtable, while OnSignal, installed as a filter, sorts signals by
 * member name. Payload signals raise a counter in the peer object; the matching end signal sends
 * that counter back and zeroes it, so two batches of one kind must not overlap.
 */
#include "RawPeer.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BenchProtocol.h"

namespace tesral_bench {

namespace {

const sd_bus_vtable VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Echo", "ay", "ay", &RawPeer::OnEcho, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

int RawPeer::OnEcho(sd_bus_message* call, void*, sd_bus_error*) {
    const void* bytes = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(call, 'y', &bytes, &size);
    if (r < 0) return r;
    sd_bus_message* reply = nullptr;
    r = sd_bus_message_new_method_return(call, &reply);
    // The bytes still lie inside the call message, which sd-bus keeps alive during the handler, so
    // they go into the reply without a copy in between.
    if (r >= 0) r = sd_bus_message_append_array(reply, 'y', bytes, size);
    if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
    // Unref accepts null, so this also covers a reply that could not be created.
    sd_bus_message_unref(reply);
    return r < 0 ? r : 1;
}

void RawPeer::SendCount(sd_bus_message* end, const char* member, uint32_t count) {
    sd_bus_message* done = nullptr;
    int r = sd_bus_message_new_signal(m_bus, &done, RAW_PATH, RAW_INTERFACE, member);
    // Addressing the answer to the sender makes it unicast, even when the ending signal was a
    // broadcast.
    if (r >= 0) r = sd_bus_message_set_destination(done, sd_bus_message_get_sender(end));
    if (r >= 0) r = sd_bus_message_append(done, "u", count);
    if (r >= 0) sd_bus_send(m_bus, done, nullptr);
    sd_bus_message_unref(done);
}

int RawPeer::OnSignal(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* peer = static_cast<RawPeer*>(self);
    if (sd_bus_message_is_signal(message, RAW_INTERFACE, "Flood")) {
        const void* bytes = nullptr;
        size_t size = 0;
        // A signal whose payload is not a byte array is consumed but not counted.
        if (sd_bus_message_read_array(message, 'y', &bytes, &size) >= 0) ++peer->m_flooded;
        return 1;
    }
    if (sd_bus_message_is_signal(message, RAW_INTERFACE, "Fan")) {
        const void* bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_read_array(message, 'y', &bytes, &size) >= 0) ++peer->m_fanned;
        return 1;
    }
    if (sd_bus_message_is_signal(message, RAW_INTERFACE, "FanEnd")) {
        peer->SendCount(message, "FanDone", peer->m_fanned);
        peer->m_fanned = 0;
        return 1;
    }
    if (sd_bus_message_is_signal(message, RAW_INTERFACE, "FloodEnd")) {
        peer->SendCount(message, "FloodDone", peer->m_flooded);
        peer->m_flooded = 0;
        return 1;
    }
    // The filter sees incoming messages before the vtable does; returning 0 lets Echo calls pass
    // on to OnEcho.
    return 0;
}

int RawPeer::Run() {
    RawPeer peer;
    if (sd_bus_open_user(&peer.m_bus) < 0) return 2;
    if (sd_bus_add_object_vtable(peer.m_bus, nullptr, RAW_PATH, RAW_INTERFACE, VTABLE, &peer) < 0 ||
        sd_bus_add_filter(peer.m_bus, nullptr, &RawPeer::OnSignal, &peer) < 0 ||
        // The fan-out signals are broadcast: every peer subscribes to them.
        sd_bus_add_match(peer.m_bus, nullptr,
                         (std::string("type='signal',interface='") + RAW_INTERFACE + "'").c_str(),
                         nullptr, nullptr) < 0) {
        return 2;
    }
    const char* name = nullptr;
    sd_bus_get_unique_name(peer.m_bus, &name);
    std::printf("ready %s\n", name);
    // Stdout is fully buffered when it is a pipe, so without the flush a waiting parent would not
    // see the line.
    std::fflush(stdout);
    for (;;) {
        int r;
        // Drain first: messages already queued inside sd-bus do not make the descriptor readable,
        // so poll could sleep on them.
        while ((r = sd_bus_process(peer.m_bus, nullptr)) > 0) {
        }
        if (r < 0) break;
        pollfd fds[2] = {
            {sd_bus_get_fd(peer.m_bus), static_cast<short>(sd_bus_get_events(peer.m_bus)), 0},
            {0, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) {
            char buffer[64];
            if (read(0, buffer, sizeof buffer) <= 0) break;
        }
    }
    sd_bus_flush_close_unref(peer.m_bus);
    return 0;
}

}  // namespace tesral_bench
