#include "HostilePeer.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tesral_bench {

namespace {

const char* const PATH = "/com/orvix/zarn/Participant";
const char* const INTERFACE = "com.orvix.zarn.Participant1";
const char* const SERVICE_ID = "com.orvix.zarn.TesralMessage";

}  // namespace

int HostilePeer::Run(const std::string& mode) {
    if (mode != "never-read" && mode != "forge-consumed" && mode != "flood-ids") return 2;
    HostilePeer peer;
    if (sd_bus_open_user(&peer.m_bus) < 0) return 2;
    const char* name = nullptr;
    sd_bus_get_unique_name(peer.m_bus, &name);
    peer.m_self = name ? name : "";
    if (mode != "flood-ids") {
        std::string rule = std::string("type='signal',interface='") + INTERFACE + "'";
        if (sd_bus_add_match(peer.m_bus, nullptr, rule.c_str(), nullptr, nullptr) < 0) return 2;
    }
    std::printf("ready %s\n", peer.m_self.c_str());
    std::fflush(stdout);
    if (mode == "never-read") {
        while (!peer.StdinClosed(-1)) {
        }
    } else if (mode == "forge-consumed") {
        auto next = std::chrono::steady_clock::now();
        while (!peer.StdinClosed(0)) {
            if (std::chrono::steady_clock::now() >= next) {
                for (const std::string& p : peer.Participants()) {
                    if (peer.m_acknowledged.insert(p).second) peer.Acknowledge(p, SERVICE_ID, 1);
                }
                next += std::chrono::seconds(1);
            }
            int r;
            while ((r = sd_bus_process(peer.m_bus, nullptr)) > 0) {
            }
            if (r < 0) break;
            sd_bus_wait(peer.m_bus, 100 * 1000);
        }
    } else {
        uint64_t n = 0;
        std::vector<std::string> participants = peer.Participants();
        auto refresh = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!peer.StdinClosed(0)) {
            for (int burst = 0; burst < 100; ++burst) {
                for (const std::string& p : participants) {
                    const std::string id = "org.example.flood.id" + std::to_string(n++);
                    peer.SendEvent(p, id, n);
                    peer.Acknowledge(p, id, n);
                }
                sd_bus_flush(peer.m_bus);
            }
            while (sd_bus_process(peer.m_bus, nullptr) > 0) {
            }
            if (std::chrono::steady_clock::now() >= refresh) {
                participants = peer.Participants();
                refresh += std::chrono::seconds(1);
            }
            if (participants.empty()) sd_bus_wait(peer.m_bus, 100 * 1000);
        }
    }
    sd_bus_close_unref(peer.m_bus);
    return 0;
}

bool HostilePeer::StdinClosed(int timeoutMs) {
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[64];
    return read(0, buffer, sizeof buffer) <= 0;
}

std::vector<std::string> HostilePeer::Participants() {
    std::vector<std::string> names;
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
    if (sd_bus_call_method(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListNames", &error, &reply, "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "s") > 0) {
        const char* name = nullptr;
        while (sd_bus_message_read(reply, "s", &name) > 0) {
            if (name[0] == ':' && m_self != name) names.emplace_back(name);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return names;
}

void HostilePeer::Acknowledge(const std::string& destination, const std::string& serviceId,
                              uint64_t sequence) {
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(m_bus, &signal, PATH, INTERFACE, "Consumed");
    if (r >= 0) r = sd_bus_message_set_destination(signal, destination.c_str());
    if (r >= 0) r = sd_bus_message_append(signal, "st", serviceId.c_str(), sequence);
    if (r >= 0) sd_bus_send(m_bus, signal, nullptr);
    sd_bus_message_unref(signal);
}

void HostilePeer::SendEvent(const std::string& destination, const std::string& serviceId,
                            uint64_t sequence) {
    static const char BODY[] = "<data><payload>eA==</payload></data>";
    sd_bus_message* signal = nullptr;
    int r = sd_bus_message_new_signal(m_bus, &signal, PATH, INTERFACE, "Event");
    if (r >= 0) r = sd_bus_message_set_destination(signal, destination.c_str());
    if (r >= 0)
        r = sd_bus_message_append(signal, "ssiss", serviceId.c_str(),
                                  "tesral.HostMessage.bench.hostile", 0, "HOSTILE", "");
    if (r >= 0) r = sd_bus_message_append_array(signal, 'y', BODY, sizeof BODY - 1);
    if (r >= 0) r = sd_bus_message_append(signal, "ist", 0, "", sequence);
    if (r >= 0) sd_bus_send(m_bus, signal, nullptr);
    sd_bus_message_unref(signal);
}

}  // namespace tesral_bench
