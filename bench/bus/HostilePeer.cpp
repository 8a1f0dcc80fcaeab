#include "HostilePeer.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tesral_bench {

namespace {

const char* const PATH = "/com/orvix/zarn/Participant";
const char* const INTERFACE = "com.orvix.zarn.Participant1";
const char* const SERVICE_ID = "com.orvix.zarn.TesralMessage";

}  // namespace

int HostilePeer::Run(const std::string& mode) {
    if (mode != "never-read" && mode != "forge-consumed" && mode != "flood-ids" &&
        mode != "direct-junk")
        return 2;
    HostilePeer peer;
    if (sd_bus_open_user(&peer.m_bus) < 0) return 2;
    const char* name = nullptr;
    sd_bus_get_unique_name(peer.m_bus, &name);
    peer.m_self = name ? name : "";
    if (mode != "flood-ids" && mode != "direct-junk") {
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
    } else if (mode == "direct-junk") {
        const std::string directory = peer.SocketDirectory();
        uint64_t n = 0;
        while (!peer.StdinClosed(0)) {
            const std::vector<std::string> sockets = ListSockets(directory);
            for (int round = 0; round < 100; ++round) {
                for (const std::string& target : sockets) {
                    // Each receiver in turn is told a name that is another's.
                    const std::string& claimed = sockets[(++n) % sockets.size()];
                    Junk(directory + "/" + target, claimed, n);
                }
            }
            if (sockets.empty()) poll(nullptr, 0, 100);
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

std::string HostilePeer::SocketDirectory() {
    sd_id128_t id;
    char text[SD_ID128_STRING_MAX];
    if (sd_bus_get_bus_id(m_bus, &id) < 0) return "";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string bus = sd_id128_to_string(id, text);
    return runtime != nullptr && runtime[0] == '/'
               ? std::string(runtime) + "/zarn-" + bus
               : "/tmp/zarn-" + std::to_string(geteuid()) + "-" + bus;
}

std::vector<std::string> HostilePeer::ListSockets(const std::string& directory) {
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return names;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == ':') names.emplace_back(entry->d_name);
    }
    closedir(dir);
    return names;
}

void HostilePeer::Junk(const std::string& path, const std::string& claimed, uint64_t n) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // A frame: its length after the length field, its kind, a number, then the body.
        std::string frame(16, '\0');
        uint32_t kind = 1;  // a Hello
        std::string body;
        switch (n % 3) {
            case 0: {  // a Hello with a name that is not ours: the receiver asks the bus
                const uint32_t version = 1;
                body.assign(reinterpret_cast<const char*>(&version), 4);
                body.append(claimed.c_str(), claimed.size() + 1);
                break;
            }
            case 1:  // an event before any Hello
                kind = 2;
                body.assign(64, 'x');
                break;
            default:  // a Hello that claims to be huge, and never comes
                body.clear();
                break;
        }
        uint32_t length = static_cast<uint32_t>(12 + (n % 3 == 2 ? (64u << 20) : body.size()));
        std::memcpy(&frame[0], &length, 4);
        std::memcpy(&frame[4], &kind, 4);
        frame += body;
        ssize_t written = write(fd, frame.data(), frame.size());
        (void)written;
    }
    close(fd);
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
