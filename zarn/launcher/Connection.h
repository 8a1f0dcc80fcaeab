// The launcher's connection to the session bus: events to and from the other participants as
// signals, requests and registrations to the router as method calls that want no answer, and
// who owns the router's name right now. Nothing here waits for the router.
//
// What is taken from whom: the router's Event signals only from the current unique-name owner
// of the router's name (followed through GetNameOwner and the bus's NameOwnerChanged, whose own
// sender is checked); participants' Event and Consumed signals from any connection of the bus
// except this one (a session bus admits only its own user), for the Launcher to check further.
//
// The sd-bus object inside is guarded by a mutex of the connection's own, so that the delivery
// thread reads the bus (Read) without the Launcher's mutex: a peer flooding the bus with events
// for nothing costs that thread its reading, never a host's send its turn. Read drops what is
// for nothing and keeps the rest, in order, for Deliver, which hands it to the handler under the
// Launcher's mutex. Every other member is called under the Launcher's mutex too; the
// connection's own is taken inside each member, always after the Launcher's.
#ifndef ZARN_LAUNCHER_CONNECTION_H
#define ZARN_LAUNCHER_CONNECTION_H

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "BusContract.h"
#include "DeliverySource.h"
#include "Outcome.h"

namespace zarn {
namespace launcher {

class Connection {
public:
    // What Deliver hands on, all under the Launcher's lock.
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

    // A service id this participant sends on: acknowledgements of it are for something.
    // (Those it subscribes to are known from Subscribe.)
    void Expect(const std::string& serviceId);

    // On the delivery thread only, without the Launcher's lock: processes up to maxSteps
    // messages of bus work, counted in steps. Events and acknowledgements of a service id
    // neither subscribed to nor expected are dropped here and counted in junk; every other
    // message and reply is kept for Deliver. Returns what the last step gave: > 0 it did
    // something, 0 idle, < 0 the connection is broken.
    int Read(int maxSteps, int& steps, uint64_t& junk);
    // On the delivery thread, under the Launcher's lock: hands what Read kept to the handler
    // and to the replies' handlers, in the order it came.
    void Deliver();
    // The socket, its poll events and the bus's next deadline, for the delivery thread.
    void Plan(DeliverySource::PollPlan& plan);
    // As of the last bus work, so that a send need not wait for the bus's mutex to ask.
    bool IsOpen() const { return m_open.load(std::memory_order_relaxed); }
    const std::string& UniqueName() const { return m_uniqueName; }
    // The bus's id, for the socket directory; false when the bus gives none.
    bool BusId(sd_id128_t& id);
    // What the bus daemon knows of the process behind a unique name (a question it answers at
    // once); negative errno on failure.
    int NameCredentials(const std::string& uniqueName, uint64_t mask, bus::CredsRef& creds);
    // The router name's unique-name owner as far as we know; empty when nobody owns it.
    const std::string& RouterOwner() const { return m_routerOwner; }

    // The outcome of failing to open the session bus: the address tried and what to do.
    static Outcome NoBus(int r);
    // The readable outcome of a failed sd-bus call (r < 0 and, for calls, its error).
    static Outcome FromError(int r, const sd_bus_error* error);

private:
    // A call waiting for its reply: the caller's handler and userdata, released with the slot.
    struct Call {
        sd_bus_message_handler_t onReply;
        void* userdata;
        sd_bus_destroy_t release;
        sd_bus_slot* slot;
        Connection* connection;
    };
    // A message Read kept for Deliver: a signal, or the reply to `call`.
    struct Kept {
        bus::MessageRef message;
        Call* call;
    };

    explicit Connection(Handler& handler);
    static int OnMessage(sd_bus_message* message, void* self, sd_bus_error* error);
    static int OnReply(sd_bus_message* reply, void* call, sd_bus_error* error);
    static void ReleaseCall(void* call);
    // Under the bus's mutex, inside Read: keeps a signal for Deliver, or drops it.
    int Sort(sd_bus_message* message);
    bool IsJunkLocked(sd_bus_message* message, const char* path);
    void Dispatch(sd_bus_message* message);
    void OnNameOwnerChanged(sd_bus_message* message);
    // After bus work, under the bus's mutex.
    void NoteStateLocked();

    bus::BusRef m_bus;  // declared first, so it is closed after the slots below are gone
    bus::SlotRef m_filter;
    bus::SlotRef m_ownerMatch;
    std::map<std::string, bus::SlotRef> m_subscriptions;  // by service id
    std::map<sd_bus_slot*, bus::SlotRef> m_calls;         // waiting for their reply
    std::set<std::string> m_expected;                     // service ids sent on
    std::vector<Kept> m_kept;          // read and not yet delivered (the delivery thread's)
    sd_bus_slot* m_current = nullptr;  // the call whose reply Deliver hands on
    uint64_t m_junk = 0;               // dropped by the current Read
    std::string m_uniqueName;
    std::string m_routerOwner;
    Handler& m_handler;
    // Guards m_bus, the slots, m_expected and the references to kept messages (each holds
    // one on the bus); taken after the Launcher's mutex, never before it.
    std::mutex m_busMutex;
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_writeQueued{false};
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_CONNECTION_H
