// One connection to the session bus, as the launcher uses it: method calls to the router's
// well-known name, the router's Event signals and who owns the router's name right now.
//
// Security: an Event signal is taken only when its sender is the current unique-name owner of
// the router's name, which the connection follows with GetNameOwner and the bus's
// NameOwnerChanged signal; any other peer can address signals to us, and they are dropped.
//
// Not thread-safe, like the sd-bus object inside: the Launcher calls every member under its
// mutex. The handlers run inside Process, on the delivery thread, under that same mutex.
#ifndef ZARN_LAUNCHER_CONNECTION_H
#define ZARN_LAUNCHER_CONNECTION_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "DeliverySource.h"
#include "Outcome.h"
#include "SdRef.h"

namespace zarn {
namespace launcher {

class Connection {
public:
    using Message = SdRef<sd_bus_message, sd_bus_message_unref>;
    // Gets every Event signal of the router (any service id).
    using EventHandler = std::function<void(sd_bus_message* event)>;
    // Gets the router name's new owner (empty when the name was lost).
    using OwnerHandler = std::function<void(const std::string& owner)>;
    // Appends a call's arguments; returns a negative errno on failure, as sd-bus does.
    using Appender = std::function<int(sd_bus_message* call)>;

    static const char* const ROUTER_NAME;
    static const char* const ROUTER_PATH;
    static const char* const ROUTER_INTERFACE;
    // Long enough for the bus to start the router on the first call.
    static constexpr uint64_t CALL_TIMEOUT_USEC = 25000000;

    // Connects to the session bus that DBUS_SESSION_BUS_ADDRESS names (the user's default bus
    // otherwise). Null, with the reason in failure, when there is none.
    static std::unique_ptr<Connection> Open(EventHandler onEvent, OwnerHandler onOwner,
                                            Outcome& failure);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Calls a method of the router and waits for its answer. The reply, when asked for, is
    // handed out only on success.
    Outcome Call(const char* member, const Appender& append, Message* reply);
    // Sends a method call that wants no answer and writes it out before returning. With
    // autoStart false the bus does not start the router for it.
    Outcome Send(const char* member, const Appender& append, bool autoStart);

    // Processes one step of bus work (handlers run here): > 0 did something, 0 idle, < 0 the
    // connection is broken.
    int Process();
    // The socket, its poll events and the bus's next deadline, for the delivery thread.
    void Plan(DeliverySource::PollPlan& plan);
    // Messages that a call read off the socket and left for Process.
    bool HasQueuedInput();
    bool IsOpen();

    // The router name's unique-name owner as far as we know; empty when nobody owns it.
    const std::string& RouterOwner() const { return m_routerOwner; }

    // The readable outcome of a failed sd-bus call (r < 0 and, for calls, its error).
    static Outcome FromError(int r, const sd_bus_error* error);

private:
    using Bus = SdRef<sd_bus, sd_bus_flush_close_unref>;
    using Slot = SdRef<sd_bus_slot, sd_bus_slot_unref>;

    Connection(EventHandler onEvent, OwnerHandler onOwner);
    Outcome Build(const char* member, const Appender& append, Message& call);
    static int OnMessage(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* error);

    Bus m_bus;  // declared first, so it is closed after the slots below are gone
    Slot m_filter;
    Slot m_ownerMatch;
    std::string m_routerOwner;
    EventHandler m_onEvent;
    OwnerHandler m_onOwner;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_CONNECTION_H
