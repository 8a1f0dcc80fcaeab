// The state behind the library's exported functions: one connection to the session bus for the
// events, made on first use, the service ids registered for events with their callbacks, the
// one delivery thread, and separate connections for the calls that wait for the router. The
// process has exactly one Launcher (Instance), which is never destroyed, so that a delivery
// thread that outlives a Terminate from its own callback, or the process's exit, never meets a
// destroyed object.
//
// Paths: the request types go to the router (a Dispatch call that wants no answer; the
// answer comes back as the router's Event). Host messages and suite messages go to each
// receiver on a direct connection (DirectPlane: every participant that registered listens on
// a socket of its own in the bus's socket directory), and by the bus only to participants of
// the directory that do not listen there (an older build, TESRAL_TRANSPORT=bus); without
// direct connections at all (TESRAL_TRANSPORT=bus, no private socket directory) they leave as
// today's Event signals: one broadcast that every participant of the service id subscribes to,
// or one signal to each destination of a suite message. The router learns a participant's
// application id from SetAppId, sent when the application id of a dispatched event changes,
// and again whenever the router is new.
//
// Thread safety: every member may be called from any thread, the delivery thread included
// (from inside a callback). One mutex guards the event connection, the registrations and the
// flow window; it is held only for work that does not wait for another process, never while
// a host callback runs and never across a call to the router (those use a connection of their
// own, taken from a small pool under a second mutex). A sender whose receivers lag behind waits
// for room without the mutex (at most SEND_WAIT_MS in all for its direct receivers,
// ROOM_WAIT_MS on the bus); the delivery thread itself never waits for room. The delivery
// thread reads the direct connections too, and hands what it read to the host itself. It reads
// the bus without the mutex (the connection guards its bus with a mutex of its own, taken after
// this one) and drops there what names nothing of this participant's, so a peer that floods
// the bus costs that thread its reading and the senders nothing. While a participant streams to
// several direct receivers, its sending thread writes their queues: it takes the frames under
// the mutex and writes them without it (SendingThread, DirectPlane::TakeWrites). A stream to
// one receiver is written by its sender, in few writes: while the receiver has not read what
// came before, a send only queues; the next send that finds it has read writes them all, and
// the sending thread those that no send came for within HOLD_QUIET.
#ifndef ZARN_LAUNCHER_LAUNCHER_H
#define ZARN_LAUNCHER_LAUNCHER_H

#include <MessageTypes.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "BoundaryTypes.h"
#include "BusContract.h"
#include "Connection.h"
#include "DeliverySource.h"
#include "DeliveryThread.h"
#include "DirectPlane.h"
#include "FlowWindow.h"
#include "Outcome.h"
#include "SendingThread.h"
#include "SocketSystem.h"

namespace zarn {
namespace launcher {

class Launcher : public DeliverySource, private Connection::Handler, private DirectPlane::Hooks {
public:
    // Reads the reply of a router call (the reply's texts live only that long).
    using ReplyReader = std::function<int(sd_bus_message* reply)>;

    // How long a call that waits for the router may take: long enough for the bus to start it.
    static constexpr uint64_t CALL_TIMEOUT_USEC = 25000000;
    // How long a sender waits for room before it stops waiting for the receivers that leave
    // none (a receiver stopped longer than this may then lose events at the bus).
    static constexpr int ROOM_WAIT_MS = 30000;
    // How long one send waits in all for its direct receivers (room, a first welcome): short of
    // DirectPlane::STALL_MS, so that with the work around the waits a send stays under it.
    static constexpr int SEND_WAIT_MS = 950;
    // From this size on, an event's data is written to direct receivers from the caller's own
    // text while the send waits for them to take it (within SEND_WAIT_MS), and only what is
    // left unwritten is copied: a large body is not held twice.
    static constexpr size_t LEND_MIN_BYTES = 64 * 1024;
    // Calls to the router that may run at once without opening a further connection.
    static constexpr size_t IDLE_CALL_CONNECTIONS = 4;

    // Which way an event of this type travels: its row in the library's registry of types.
    using Path = orvix::tesral::impl::MessagePath;
    static Path PathFor(const char* type);
    // Whether the bus can carry an event of these sizes (body, and all texts together).
    static bool Fits(size_t bodyBytes, size_t textBytes);
    // The backlog per stalled receiver that TESRAL_BACKLOG_BYTES asks for: a positive decimal
    // number of bytes, digits only. 0 for anything else (a sign, a unit, a number too large),
    // which leaves the default.
    static size_t BacklogBytesFrom(const char* text);

    static Launcher& Instance();

    // Sends one event under serviceId on its path. Code 0 means the bus took it; refusals
    // (too large, a suite body that cannot be read or names another source, the router's
    // application id) come back at once and nothing is sent.
    Outcome Dispatch(const char* serviceId, const EventData_& event);
    // Keeps callback and context for serviceId, subscribes to its events and registers it
    // with the router (which the bus starts if needed), without waiting for the router.
    Outcome RegisterForEvents(const char* serviceId, EventCallbackControl_ control);
    // Calls one of the router's services and waits for its answer; read runs on the reply.
    Outcome CallRouter(const char* member, const Connection::Appender& append,
                       const ReplyReader& read);
    // Unregisters everything, stops the delivery thread (waits for it unless called on it) and
    // closes the connections. Once it returns no callback runs. A later call connects again.
    void Terminate();
    // At the process's exit: writes out what waits on the direct connections, as Terminate
    // does first, and nothing else.
    void FlushAtExit();
    // Around a fork (pthread_atfork): takes the locks, so that no thread holds them while the
    // process is copied, and gives them back in both processes.
    void BeforeFork();
    void AfterFork();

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
        // The direct connections (none when the bus carries everything) and what they use.
        std::unique_ptr<SocketSystem> system;
        std::unique_ptr<DirectPlane> direct;
        // Writes the plane's queues while this participant streams; stopped before the plane
        // goes.
        std::unique_ptr<SendingThread> sending;
        pid_t pid = 0;                   // the process that made them
        std::set<std::string> expected;  // service ids the connection was told we send on
    };
    // A request on its way to the router, for the report of its failure.
    struct PendingRequest {
        Launcher* launcher;
        std::string serviceId;
        std::string type;
    };
    // What this participant has taken from one sender for one service id and not yet
    // acknowledged.
    struct Taken {
        uint64_t sequence = 0;
        size_t events = 0;
        size_t bytes = 0;
    };

    Launcher() = default;
    ~Launcher() override = default;

    // Makes sure a working connection exists (subscribed and registered); the lock is
    // released while a broken one's thread is waited for.
    Outcome ConnectLocked(std::unique_lock<std::mutex>& lock);
    // In a child forked from the process that connected, the connections and the threads are
    // the parent's: they are left untouched (neither closed nor waited for) and forgotten.
    void ForgetParentLinkLocked();
    // Tells the router every registration, with its application id when known.
    void RegisterAllLocked();
    // Sends a request to the router; its failure to arrive reaches the host (OnRequestReply).
    Outcome AskRouterLocked(const std::string& serviceId, const bus::Event& event);
    void RegisterLocked(const std::string& serviceId);
    void TellAppIdLocked(const std::string& serviceId, const std::string& appId);
    void SendAppIdLocked(const std::string& serviceId, const std::string& appId);
    // Waits, without the lock, until the receivers of such an event have room for it.
    void WaitForRoomLocked(std::unique_lock<std::mutex>& lock, const std::string& serviceId,
                           const std::vector<std::string>* destinations);
    void SendAcknowledgementsLocked(bool all);
    bool AcknowledgementDueLocked() const;
    const Registration* FindRegistrationLocked(const char* serviceId) const;

    // A request the router refused or never got: its failure reaches the host as an error
    // message event, as the router's own refusals do.
    static int OnRequestReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    // Hands a report of the launcher's own to the host's callback: in the batch when called
    // inside Pump, otherwise in the next one.
    void DeliverLocalLocked(const std::string& serviceId, const std::string& type,
                            const std::string& data);
    // Keeps the destinations of a suite message that are on the bus, other than this
    // participant, and reports the others once to the host; the lock is released while the
    // bus is asked about names not seen yet.
    void KeepPresentLocked(std::unique_lock<std::mutex>& lock, const std::string& serviceId,
                           std::vector<std::string>& destinations);
    // Whether the bus has a connection of that unique name (asked on a call connection).
    bool OnBus(const std::string& name);
    // The suite body with this participant as its source.
    static std::string WithSource(const char* type, const char* data, const std::string& selfId,
                                  const std::string& appId);

    // Who gets an event: by direct connection, and by the bus (`bus` null: one broadcast
    // signal to every subscriber; otherwise unicast signals to these).
    struct Receivers {
        std::vector<std::string> direct;
        std::vector<std::string> byBus;
        const std::vector<std::string>* bus = nullptr;
    };
    // Reads the socket directory's changes first if `refresh` (or if the plane is new).
    void SplitLocked(const std::string& serviceId, const std::vector<std::string>* targets,
                     Receivers& receivers, bool refresh = true);
    using Deadline = std::chrono::steady_clock::time_point;
    // Waits, without the lock, until the deadline at most, until (plane.*ready)(receiver)
    // holds for each receiver (HasRoom, Welcomed, TookLent); never on the delivery thread.
    void WaitForEachDirectLocked(std::unique_lock<std::mutex>& lock, Deadline deadline,
                                 const std::vector<std::string>& receivers,
                                 bool (DirectPlane::*ready)(const std::string&));
    void WakeAfterBusQuestionLocked();
    // Writes out what waits on the direct connections, waiting without the lock while a
    // receiver that still reads has some left, at most DirectPlane::STALL_MS in all.
    void DrainDirectLocked(std::unique_lock<std::mutex>& lock);
    // Flushes the direct connections until done(plane) holds, waiting without the lock in
    // short steps, until the deadline at most; the plane may go while it waits.
    void FlushDirectUntilLocked(std::unique_lock<std::mutex>& lock, Deadline deadline,
                                const std::function<bool(DirectPlane&)>& done);
    // Sets up the direct connections of a new connection (unless TESRAL_TRANSPORT=bus or no
    // socket directory can be had) and listens when something is registered.
    void SetUpDirectLocked();
    // One round of the sending thread on `plane`: tells it what the last round's writes did
    // (`round`), takes the next under the lock and makes them without it; false when there
    // were none to take.
    bool WriteRound(DirectPlane& plane, DirectPlane::Round& round);
    // Keeps the participants an endpoint list from the router names, per service id.
    void NoteDirectoryLocked(const bus::Event& event);
    // The checks every event from another participant passes, and its way into the batch.
    void TakeEventLocked(const bus::Event& event, const char* sender, bool fromRouter);
    // A line for TESRAL_LOG=warning or debug.
    static void Log(const std::string& line);

    void OnEvent(sd_bus_message* message, const char* sender, bool fromRouter) override;
    void OnDirectEvent(const std::string& sender, const bus::Event& event) override;
    void OnLost(const std::string& sender, const bus::Event& next, uint64_t lost) override;
    void OnDropping(const std::string& receiver) override;
    void OnConsumed(const char* sender, const char* serviceId, uint64_t sequence) override;
    void OnConnectionGone(const std::string& uniqueName) override;
    void OnRouterOwner(const std::string& owner) override;

    // Waits for the link's thread, or, on that very thread, keeps it among the orphans.
    void Retire(Link link);
    // Waits for the threads that ended a Terminate on themselves, so that their end happens
    // before the caller goes on (never from one of them, which would wait for itself).
    void JoinOrphans();

    // The call connections: an idle one, or a new one.
    bus::BusRef TakeCallBus(Outcome& failure, uint64_t& generation);
    void ReturnCallBus(bus::BusRef bus, uint64_t generation);

    std::mutex m_mutex;
    Link m_link;
    std::vector<Registration> m_registrations;  // in registration order
    // The application id the router was last told, per service id.
    std::map<std::string, std::string> m_toldAppIds;
    // Per service id, the endpoint-list requests sent to the router and not yet replied to.
    std::map<std::string, size_t> m_listsAsked;
    // Per service id, the last endpoint-list request not yet answered by a list: a router
    // that takes over the name is asked again, since the one that died will never answer.
    struct WaitingList {
        std::string appId;
        int32_t scope = 0;
        std::string auxText1;
        std::string data;
    };
    std::map<std::string, WaitingList> m_listsWaiting;
    // The router owner that has been sent our registrations.
    std::string m_registeredOwner;
    bool m_reRegister = false;
    uint64_t m_sequence = 0;  // of the last event sent
    FlowWindow m_flow;
    std::condition_variable m_room;  // the flow window changed
    bool m_flowChanged = false;
    bool m_busDue = false;  // the last Pump left bus messages to process
    uint64_t m_junk = 0;    // bus messages dropped for naming nothing this participant has
    std::map<std::pair<std::string, std::string>, Taken> m_taken;  // (sender, service id)
    std::vector<PendingEvent>* m_batch = nullptr;  // set while Pump processes the bus
    std::vector<PendingEvent> m_local;             // reports of our own for the next Pump
    // Connections known to be on the bus: senders of events, and names the bus confirmed.
    std::set<std::string> m_present;
    std::vector<std::unique_ptr<DeliveryThread>> m_orphans;  // stopped, not yet waited for
    // Per service id, the participants of the last endpoint list and their application ids.
    std::map<std::string, std::map<std::string, std::string>> m_directory;
    std::string m_sendingServiceId;  // of the event being sent, for OnDropping
    // When the last event without lent data went to direct receivers (while there is a
    // sending thread): one that follows within the spin is part of a stream, which the
    // sending thread writes when it goes to several receivers, and which may be held
    // (DirectPlane::Leave::WHEN_READ) when it goes to one.
    std::chrono::steady_clock::time_point m_lastDirectSend;
    // When a send last held its frame for a busy receiver (steady clock ticks): what is held
    // HOLD_QUIET later, no send having written it, the sending thread writes. Read by that
    // thread without the lock.
    static constexpr std::chrono::microseconds HOLD_QUIET{20};
    std::atomic<std::chrono::steady_clock::rep> m_heldSince{0};
    // The process that last made direct connections, readable without the lock.
    std::atomic<pid_t> m_directPid{0};
    // Events dropped because they claimed another application id than their sender's.
    uint64_t m_wrongAppIds = 0;
    size_t m_backlogBytes = DirectPlane::DEFAULT_BACKLOG_BYTES;

    std::mutex m_callMutex;
    std::vector<bus::BusRef> m_idleCallBuses;
    pid_t m_callPid = 0;
    uint64_t m_callGeneration = 0;  // a bus taken before a Terminate is not kept afterwards
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_LAUNCHER_H
