// The state behind the library's exported functions: one connection to the session bus, made
// on first use, the service ids registered for events with their callbacks, and the one
// delivery thread. The process has exactly one Launcher (Instance), which is never destroyed,
// so that a delivery thread that outlives a Terminate from its own callback, or the process's
// exit, never meets a destroyed object.
//
// Thread safety: every member may be called from any thread, the delivery thread included
// (from inside a callback). One mutex guards the connection and the registrations; it is never
// held while a host callback runs.
#ifndef ZARN_LAUNCHER_LAUNCHER_H
#define ZARN_LAUNCHER_LAUNCHER_H

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "BoundaryTypes.h"
#include "Connection.h"
#include "DeliverySource.h"
#include "DeliveryThread.h"
#include "Outcome.h"

namespace zarn {
namespace launcher {

class Launcher : public DeliverySource {
public:
    // Reads the reply of a router call, under the lock (the reply's texts live only that long).
    using ReplyReader = std::function<int(sd_bus_message* reply)>;

    // Above this many bytes of text no message is sent: the bus refuses messages over 128 MiB,
    // and the router's Event must fit as well.
    static constexpr size_t MAX_EVENT_TEXT_BYTES = 128u * 1024u * 1024u - 64u * 1024u;
    // Events up to this size go to a router that already has our registrations without waiting
    // for its answer; larger ones wait, so that a refusal reaches the caller.
    static constexpr size_t UNCONFIRMED_EVENT_MAX_BYTES = 64u * 1024u;
    // The same for each of the short texts (service id, type, application id, auxText1).
    static constexpr size_t UNCONFIRMED_TEXT_MAX_BYTES = 1024u;

    static Launcher& Instance();

    // Hands one event to the router under serviceId. Waiting for the router's answer costs a
    // round trip per event, which a stream of small messages cannot afford: once the router is
    // known to hold this process's registrations, a small ordinary event is sent without
    // waiting (the bus keeps the order, and starts the router again should it be gone), and
    // code 0 then means the bus took it for the router. Everything else waits for the
    // router's answer.
    Outcome Dispatch(const char* serviceId, const EventData_& event);
    // Keeps callback and context for serviceId and registers it with the router. The
    // registration is kept even when the router cannot be reached now: it is made as soon as
    // the router appears.
    Outcome RegisterForEvents(const char* serviceId, EventCallbackControl_ control);
    // Calls one of the router's services and waits for its answer; read runs on the reply.
    Outcome CallRouter(const char* member, const Connection::Appender& append,
                       const ReplyReader& read);
    // Unregisters everything, stops the delivery thread (waits for it unless called on it) and
    // closes the connection. Once it returns no callback runs. A later call connects again.
    void Terminate();

    bool Pump(const std::atomic<bool>& stop, std::vector<PendingEvent>& batch,
              PollPlan& plan) override;

private:
    struct Registration {
        std::string serviceId;
        EventCallback_ callback;
        void* context;
    };
    // Connection and thread together; retired as one.
    struct Link {
        std::unique_ptr<Connection> connection;
        std::unique_ptr<DeliveryThread> delivery;
        pid_t pid = 0;  // the process that made them
    };

    Launcher() = default;
    ~Launcher() override = default;

    // Makes sure a working connection exists; the lock is released while a broken one's
    // thread is waited for.
    Outcome ConnectLocked(std::unique_lock<std::mutex>& lock);
    // In a child forked from the process that connected, the connection and the threads are
    // the parent's: they are left untouched (neither closed nor waited for) and forgotten.
    void ForgetParentLinkLocked();
    // Registers every service id with the router's current owner.
    Outcome RegisterAllLocked();
    void WakeIfQueuedLocked();
    void OnEventLocked(sd_bus_message* message);
    void OnOwnerLocked(const std::string& owner);
    // Waits for the link's thread, or, on that very thread, keeps it among the orphans.
    void Retire(Link link);
    // Waits for the threads that ended a Terminate on themselves, so that their end happens
    // before the caller goes on (never from one of them, which would wait for itself).
    void JoinOrphans();

    std::mutex m_mutex;
    Link m_link;
    std::vector<Registration> m_registrations;  // in registration order
    std::string m_registeredOwner;              // the router owner that holds all our registrations
    bool m_reRegister = false;
    std::vector<PendingEvent>* m_batch = nullptr;            // set while Pump processes the bus
    std::vector<std::unique_ptr<DeliveryThread>> m_orphans;  // stopped, not yet waited for
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_LAUNCHER_H
