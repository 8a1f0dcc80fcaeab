/*
 * Answers two questions, each over a private bus connection closed on return. Participants calls
 * the router and unpacks its array of structs into a map; RouterAgeSeconds asks the bus daemon for
 * the pid owning the router's name and works out its age from /proc. Bus and reply failures become
 * an empty map or -1 rather than a ToolError, so callers can carry on without these details.
 */
#include "RouterDirectory.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "Verbose.h"

namespace tesral_tool {

namespace {

const char* const ROUTER_NAME = "com.orvix.zarn.Router";
const char* const ROUTER_PATH = "/com/orvix/zarn/Router";
const char* const ROUTER_INTERFACE = "com.orvix.zarn.Router1";

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// The same session bus as the service library's (DBUS_SESSION_BUS_ADDRESS, which --address
// sets); never starts anything by itself.
Bus Connect() {
    sd_bus* bus = nullptr;
    // Opens a new connection instead of sharing the thread's default one, so closing it disturbs
    // no other user of the bus.
    if (sd_bus_open_user(&bus) < 0) return Bus();
    return Bus(bus);
}

// Calls `member` and returns its reply; null (and the error in the verbose log) on failure.
template <typename... Arguments>
Message Call(sd_bus* bus, const char* destination, const char* path, const char* interface,
             const char* member, const char* signature, Arguments... arguments) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus, destination, path, interface, member, &error, &reply,
                                     signature, arguments...);
    // sd-bus returns a negative errno. The error's message, when there is one, says more than the
    // errno text; it belongs to `error`, so it is logged before sd_bus_error_free.
    if (r < 0) {
        Verbose::Say(std::string(member) + ": " +
                     (error.message != nullptr ? error.message : std::strerror(-r)));
    }
    sd_bus_error_free(&error);
    return Message(r >= 0 ? reply : nullptr);
}

// Reads one participant; the fields after the ones known here are passed over, so that a newer
// router that says more is still understood.
int ReadParticipant(sd_bus_message* reply, std::string& endPointId,
                    RouterDirectory::Participant& participant) {
    // Passing no expected contents accepts a struct of whatever fields, which lets longer records
    // through.
    int r = sd_bus_message_enter_container(reply, 'r', nullptr);
    const char* id = nullptr;
    const char* appId = nullptr;
    const char* name = nullptr;
    uint32_t pid = 0;
    uint32_t uid = 0;
    // The three strings point into the reply and live only as long as it does, so they are copied
    // below.
    if (r > 0) r = sd_bus_message_read(reply, "ssuus", &id, &appId, &pid, &uid, &name);
    char** specifiers = nullptr;
    // The specifiers are optional: a record that ends after the name is still accepted and leaves
    // the list empty.
    if (r > 0 && !sd_bus_message_at_end(reply, 0)) r = sd_bus_message_read_strv(reply, &specifiers);
    for (char** s = specifiers; s != nullptr && *s != nullptr; ++s) {
        participant.specifiers.push_back(*s);
        // The strings and their array were allocated for the caller, unlike those read above, so
        // both are freed, even when a later step fails.
        std::free(*s);
    }
    std::free(specifiers);
    while (r >= 0 && !sd_bus_message_at_end(reply, 0)) r = sd_bus_message_skip(reply, nullptr);
    // Leaving a container with unread fields is an error in sd-bus, hence the skipping first.
    if (r >= 0) r = sd_bus_message_exit_container(reply);
    if (r < 0) return r;
    endPointId = id;
    participant.appId = appId;
    participant.pid = static_cast<pid_t>(pid);
    participant.uid = static_cast<uid_t>(uid);
    participant.processName = name;
    return 1;
}

}  // namespace

std::map<std::string, RouterDirectory::Participant> RouterDirectory::Participants(
    const std::string& serviceId) {
    std::map<std::string, Participant> participants;
    // Declared before the reply, so that on return the reply is released first and the connection
    // closed after it.
    Bus bus = Connect();
    if (!bus) return participants;
    Message reply = Call(bus.get(), ROUTER_NAME, ROUTER_PATH, ROUTER_INTERFACE, "ListParticipants",
                         "s", serviceId.c_str());
    if (!reply) return participants;
    int r = sd_bus_message_enter_container(reply.get(), 'a', nullptr);
    // The 0 asks about the end of the array being read, not of the whole message.
    while (r > 0 && !sd_bus_message_at_end(reply.get(), 0)) {
        std::string id;
        Participant participant;
        r = ReadParticipant(reply.get(), id, participant);
        // Should an endpoint id come twice, the later record replaces the earlier one.
        if (r > 0) participants[id] = std::move(participant);
    }
    if (r < 0) {
        Verbose::Say(std::string("ListParticipants: unreadable answer: ") + std::strerror(-r));
        // A partly read list would pass for a complete one, so nothing of it is kept.
        participants.clear();
    }
    return participants;
}

double RouterDirectory::RouterAgeSeconds() {
    Bus bus = Connect();
    if (!bus) return -1;
    Message reply = Call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID", "s", ROUTER_NAME);
    uint32_t pid = 0;
    // A name without an owner makes the daemon answer with an error, which arrives here as a null
    // reply.
    if (!reply || sd_bus_message_read(reply.get(), "u", &pid) < 0 || pid == 0) return -1;
    // Field 22 of /proc/PID/stat is the start in clock ticks after boot; the name, field 2,
    // may hold blanks but ends at the last ')'.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    // Searched from the end because the name may itself hold a ')': in "12 (a) b) S 1" the last
    // one closes it.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    // Skips the ')' and the blank after it, so the first word read is field 3, where the count
    // below starts.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 22) {
            startTicks = std::strtoull(field.c_str(), nullptr, 10);
            break;
        }
    }
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = -1;
    // Zero ticks means that field 22 was never reached, for instance because the file could not be
    // opened.
    if (startTicks == 0 || !(uptimeFile >> uptime)) return -1;
    // Both values count from boot, so setting the clock does not matter. At 100 ticks a second, a
    // start of 5000 and an uptime of 80.5 give 30.5 seconds.
    return uptime - static_cast<double>(startTicks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace tesral_tool
