// The launcher's connection to the session bus: events to and from the other participants as
// signals, requests and registrations to the router as method calls that want no answer, and
// who owns the router's name right now. Nothing here waits for the router.
//
// What is taken from whom: the router's Event signals only from the current unique-name owner
// of the router's name (followed through GetNameOwner and the bus's NameOwnerChanged, whose own
// sender is checked); participants' Event and Consumed signals from any connection of the bus
// except this one (a session bus admits only its own user), for the Launcher to check further.
//
// Not thread-safe, like the sd-bus object inside: the Launcher calls every member under its
// mutex. The handlers run inside Process, on the delivery thread, under that same mutex.
#ifndef ZARN_LAUNCHER_CONNECTION_H
#define ZARN_LAUNCHER_CONNECTION_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "BusContract.h"
#include "DeliverySource.h"
#include "Outcome.h"

namespace zarn {
namespace launcher {

class Connection {
public:
    // What the connection hands on, all under the Launcher's lock.
    class Handler {
    public:
        virtual ~Handler() = default;
        // An Event signal: from the router, or from the participant `sender`.
        virtual void OnEvent(sd_bus_message* message, const char* sender, bool fromRouter) = 0;
        // A participant has taken our events of serviceId up to `sequence`.
        virtual void OnConsumed(const char* sender, const char* serviceId, uint64_t sequence) = 0;
        // A connection left the bus.
        virtual void OnConnectionGone(const std::string& uniqueName) = 0;
        // The router name's new owner (empty when the name was lost).
        virtual void OnRouterOwner(const std::string& owner) = 0;
    };
    // Appends a call's arguments; returns a negative errno on failure, as sd-bus does.
    using Appender = std::function<int(sd_bus_message* call)>;

    // Connects to the session bus that DBUS_SESSION_BUS_ADDRESS names (the user's default bus
    // otherwise). Null, with the reason in failure, when there is none.
    static std::unique_ptr<Connection> Open(Handler& handler, Outcome& failure);

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Sends a method call to the router that wants no answer. With autoStart the bus starts
    // the router for it when nobody owns the name.
    Outcome CallNoReply(const char* member, const Appender& append, bool autoStart);
    // Sends a method call to the router (starting it when needed) whose reply goes to
    // onReply, inside Process; `release` frees userdata once the call is done or dropped. The
    // reply handler ends with CallDone.
    Outcome CallAsync(const char* member, const Appender& append, sd_bus_message_handler_t onReply,
                      void* userdata, sd_bus_destroy_t release);
    // Forgets the call whose reply is being handled.
    void CallDone();
    // Sends one Event signal of this participant: to everyone subscribed to its service id
    // when destination is null, else to that connection only.
    Outcome Emit(const char* destination, const bus::Event& event);
    // Tells `sender` that its events of serviceId up to `sequence` have been taken.
    Outcome SendConsumed(const char* destination, const char* serviceId, uint64_t sequence);
    // Writes out what is queued; the bus's pace limits how long this takes.
    Outcome Flush();
    // Subscribes to the broadcast events of serviceId (asks the bus, which answers at once).
    Outcome Subscribe(const std::string& serviceId);
    void Unsubscribe(const std::string& serviceId);

    // Processes one step of bus work (handlers run here): > 0 did something, 0 idle, < 0 the
    // connection is broken.
    int Process();
    // The socket, its poll events and the bus's next deadline, for the delivery thread.
    void Plan(DeliverySource::PollPlan& plan);
    bool IsOpen();
    const std::string& UniqueName() const { return m_uniqueName; }
    // The sd-bus object, for questions to the bus daemon made under the same lock.
    sd_bus* Bus() const { return m_bus.Get(); }
    // The router name's unique-name owner as far as we know; empty when nobody owns it.
    const std::string& RouterOwner() const { return m_routerOwner; }

    // The outcome of failing to open the session bus: the address tried and what to do.
    static Outcome NoBus(int r);
    // The readable outcome of a failed sd-bus call (r < 0 and, for calls, its error).
    static Outcome FromError(int r, const sd_bus_error* error);

private:
    explicit Connection(Handler& handler);
    static int OnMessage(sd_bus_message* message, void* self, sd_bus_error* error);
    int Dispatch(sd_bus_message* message);
    void OnNameOwnerChanged(sd_bus_message* message);

    bus::BusRef m_bus;  // declared first, so it is closed after the slots below are gone
    bus::SlotRef m_filter;
    bus::SlotRef m_ownerMatch;
    std::map<std::string, bus::SlotRef> m_subscriptions;  // by service id
    std::map<sd_bus_slot*, bus::SlotRef> m_calls;         // waiting for their reply
    std::string m_uniqueName;
    std::string m_routerOwner;
    Handler& m_handler;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_CONNECTION_H
