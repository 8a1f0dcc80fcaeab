#include "Launcher.h"

#include <EndPointListBody.h>
#include <ErrorBody.h>
#include <SuiteAddressing.h>
#include <TesralMessageLib.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "DecimalText.h"
#include "DirectFrame.h"
#include "GuardedCall.h"
#include "RecordText.h"

namespace zarn {
namespace launcher {

namespace {

namespace api = orvix::tesral::api;
namespace impl = orvix::tesral::impl;

// Work done under the lock per Pump, so that callbacks and other callers get their turn.
const int MAX_STEPS_PER_PUMP = 64;
// How long the delivery thread rests after a failure that left the connection open.
const int RETRY_AFTER_FAILURE_MS = 10;
// How long the bus socket is left unwatched after a Pump that read only messages for nothing.
const int JUNK_PAUSE_MS = 2;

std::atomic<pid_t> g_pid{0};

// How often a thread that wants the lock tries it before it sleeps: long enough for the other
// side to finish a short piece of work, so that neither pays a sleep and a wake-up.
const int LOCK_TRIES = 2000;

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes the lock, first trying it for a moment without sleeping; on a single core the holder
// cannot run meanwhile, so there it sleeps at once.
void TakeLock(std::unique_lock<std::mutex>& lock) {
    static const bool manyCores = std::thread::hardware_concurrency() > 1;
    for (int i = 0; manyCores && i < LOCK_TRIES; ++i) {
        if (lock.try_lock()) {
            return;
        }
        Relax();
    }
    lock.lock();
}

// This process's id, asked of the kernel once per process rather than on every send; a forked
// child asks again.
pid_t CurrentPid() {
    static const int registered = pthread_atfork(nullptr, nullptr, [] { g_pid.store(0); });
    (void)registered;
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

bool IsUniqueName(const std::string& name) {
    return !name.empty() && name[0] == ':';
}

bool IsEndPointList(const char* type) {
    return strcmp(type, orvix::tesral::impl::GET_END_POINTS_TYPE) == 0;
}

}  // namespace

Launcher::Path Launcher::PathFor(const char* type) {
    return impl::PathOf(type);
}

bool Launcher::Fits(size_t bodyBytes, size_t textBytes) {
    return bodyBytes <= bus::MAX_ARRAY_BYTES &&
           bodyBytes + textBytes <= bus::MAX_MESSAGE_BYTES - bus::MESSAGE_OVERHEAD_BYTES;
}

Launcher& Launcher::Instance() {
    // Never destroyed: see the header.
    static Launcher* const instance = [] {
        Launcher* launcher = new Launcher();
        // Run by exit (or when the library is unloaded).
        std::atexit([] { Instance().FlushAtExit(); });
        // A fork copies the locks as they stand: one that a thread of the parent held then
        // would stay held in the child, which has no such thread, and its first call would
        // wait for ever. The fork waits for them instead.
        pthread_atfork([] { Instance().BeforeFork(); }, [] { Instance().AfterFork(); },
                       [] { Instance().AfterFork(); });
        return launcher;
    }();
    return *instance;
}

void Launcher::BeforeFork() {
    m_mutex.lock();
    m_callMutex.lock();
}

void Launcher::AfterFork() {
    m_callMutex.unlock();
    m_mutex.unlock();
}

void Launcher::Retire(Link link) {
    if (link.delivery) {
        if (link.delivery->IsCurrentThread()) {
            // Called from a callback: the thread ends once the callback returns.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_orphans.push_back(std::move(link.delivery));
        } else {
            link.delivery->Join();
        }
    }
    // The sending thread writes the plane's queues; the plane borrows the connection's bus.
    link.sending.reset();
    link.direct.reset();
    link.system.reset();
    link.connection.reset();
}

void Launcher::JoinOrphans() {
    std::vector<std::unique_ptr<DeliveryThread>> orphans;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::unique_ptr<DeliveryThread>& orphan : m_orphans) {
            if (orphan->IsCurrentThread()) {
                continue;
            }
            orphans.push_back(std::move(orphan));
        }
        m_orphans.erase(std::remove(m_orphans.begin(), m_orphans.end(), nullptr), m_orphans.end());
    }
    for (std::unique_ptr<DeliveryThread>& orphan : orphans) {
        orphan->Join();
    }
}

void Launcher::ForgetParentLinkLocked() {
    if (m_link.connection && m_link.pid != CurrentPid()) {
        if (m_link.direct) {
            // Closing our copies of the parent's sockets leaves the parent's own untouched.
            m_link.direct->Abandon();
        }
        // Deliberately leaked: closing would act on the parent's connection, and joining
        // would wait for a thread that does not exist here.
        (void)m_link.sending.release();
        m_link.direct.reset();
        m_link.system.reset();
        (void)m_link.connection.release();
        (void)m_link.delivery.release();
        m_link = Link();
        for (std::unique_ptr<DeliveryThread>& orphan : m_orphans) {
            (void)orphan.release();
        }
        m_orphans.clear();
        m_local.clear();
        m_registeredOwner.clear();
        m_toldAppIds.clear();
        m_listsAsked.clear();
        m_listsWaiting.clear();
        m_flow.Clear();
        m_taken.clear();
        m_present.clear();
        m_directory.clear();
    }
}

Outcome Launcher::ConnectLocked(std::unique_lock<std::mutex>& lock) {
    ForgetParentLinkLocked();
    while (m_link.connection && !m_link.connection->IsOpen()) {
        Link broken = std::move(m_link);
        m_link = Link();
        m_registeredOwner.clear();
        m_toldAppIds.clear();
        m_listsAsked.clear();
        m_listsWaiting.clear();
        m_flow.Clear();
        m_taken.clear();
        m_present.clear();
        m_directory.clear();
        m_flowChanged = true;
        m_room.notify_all();
        if (broken.delivery) {
            broken.delivery->RequestStop();
        }
        lock.unlock();
        Retire(std::move(broken));
        lock.lock();
    }
    if (m_link.connection) {
        return Outcome();
    }
    Outcome failure;
    std::unique_ptr<Connection> connection = Connection::Open(*this, failure);
    if (!connection) {
        return failure;
    }
    // After a lost connection the registrations are still wanted, so that a host that only
    // listens keeps receiving.
    for (const Registration& registration : m_registrations) {
        Outcome outcome = connection->Subscribe(registration.serviceId);
        if (!outcome.Ok()) {
            return outcome;
        }
    }
    try {
        m_link.delivery.reset(new DeliveryThread(*this));
    } catch (const std::exception& error) {
        return Outcome(Outcome::INTERNAL, std::string("cannot start delivery: ") + error.what());
    }
    m_link.connection = std::move(connection);
    m_link.pid = CurrentPid();
    SetUpDirectLocked();
    m_registeredOwner.clear();
    RegisterAllLocked();
    return m_link.connection->Flush();
}

size_t Launcher::BacklogBytesFrom(const char* text) {
    unsigned long long bytes = 0;
    if (!DecimalText::Read(text, bytes) || bytes > SIZE_MAX) {
        return 0;
    }
    return static_cast<size_t>(bytes);
}

void Launcher::SetUpDirectLocked() {
    const char* transport = getenv("TESRAL_TRANSPORT");
    if (transport != nullptr && strcmp(transport, "bus") == 0) {
        return;
    }
    const char* backlog = getenv("TESRAL_BACKLOG_BYTES");
    if (backlog != nullptr && backlog[0] != '\0') {
        const size_t bytes = BacklogBytesFrom(backlog);
        if (bytes > 0) {
            m_backlogBytes = bytes;
        } else {
            Log("TESRAL_BACKLOG_BYTES=\"" + std::string(backlog) +
                "\" is not a positive number of bytes; the backlog per receiver stays at " +
                std::to_string(m_backlogBytes) + " bytes");
        }
    }
    sd_id128_t busId;
    if (!m_link.connection->BusId(busId)) {
        return;
    }
    char idText[SD_ID128_STRING_MAX];
    const std::string directory = SocketSystem::SocketDirectory(sd_id128_to_string(busId, idText));
    if (directory.empty()) {
        Log("no private directory for direct connections: every event goes by the bus");
        return;
    }
    m_link.system.reset(new SocketSystem(*m_link.connection));
    const char* monitor = getenv("TESRAL_MONITOR");
    m_link.direct.reset(new DirectPlane(*m_link.system, *this, directory,
                                        m_link.connection->UniqueName(), geteuid(), m_backlogBytes,
                                        monitor != nullptr && strcmp(monitor, "all") == 0));
    if (!m_registrations.empty()) {
        m_link.direct->Listen();
    }
    m_directPid.store(CurrentPid());
    const std::chrono::microseconds spin = DeliveryThread::SpinFromEnvironment();
    if (spin.count() > 0) {
        DirectPlane* plane = m_link.direct.get();
        try {
            m_link.sending.reset(new SendingThread(
                [this, plane, round = DirectPlane::Round()]() mutable {
                    return WriteRound(*plane, round);
                },
                [this] {
                    return std::chrono::steady_clock::now().time_since_epoch().count() -
                               m_heldSince.load() >=
                           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               HOLD_QUIET)
                               .count();
                },
                spin));
        } catch (const std::exception& error) {
            Log(std::string("no sending thread (") + error.what() +
                "): every send writes its direct connections itself");
        }
    }
}

bool Launcher::WriteRound(DirectPlane& plane, DirectPlane::Round& round) {
    // What the last round wrote is told in the same hold of the lock that takes the next.
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    TakeLock(lock);
    if (round.taken > 0) {
        plane.Written(round);
        m_room.notify_all();  // a sender may be waiting for room, or for what it lent
        if (plane.WantsPoll() && m_link.direct.get() == &plane && m_link.delivery) {
            m_link.delivery->Wake();
        }
    }
    if (!plane.TakeWrites(round)) {
        return false;
    }
    lock.unlock();
    plane.WriteTaken(round);
    return true;
}

void Launcher::Log(const std::string& line) {
    static const bool enabled = [] {
        const char* level = getenv("TESRAL_LOG");
        return level != nullptr && (strcmp(level, "warning") == 0 || strcmp(level, "debug") == 0);
    }();
    if (enabled) {
        fprintf(stderr, "zarn-launcher: %s\n", line.c_str());
    }
}

void Launcher::RegisterLocked(const std::string& serviceId) {
    Connection& connection = *m_link.connection;
    const char* id = serviceId.c_str();
    // The bus starts the router for it when nobody owns the name: that is how a router that
    // went away comes back.
    connection.CallNoReply(
        "Register",
        [id](sd_bus_message* call) { return sd_bus_message_append(call, ZARN_REGISTER_IN, id); },
        true);
    auto told = m_toldAppIds.find(serviceId);
    if (told != m_toldAppIds.end()) {
        SendAppIdLocked(serviceId, told->second);
    }
}

void Launcher::RegisterAllLocked() {
    for (const Registration& registration : m_registrations) {
        RegisterLocked(registration.serviceId);
    }
    m_registeredOwner = m_link.connection->RouterOwner();
    m_reRegister = false;
    // A refresh the previous router took with it is asked of this one, after the
    // registrations, so that this participant is in the list.
    for (const auto& waiting : m_listsWaiting) {
        bus::Event event;
        event.serviceId = waiting.first.c_str();
        event.type = orvix::tesral::impl::GET_END_POINTS_TYPE;
        event.scope = waiting.second.scope;
        event.appId = waiting.second.appId.c_str();
        event.auxText1 = waiting.second.auxText1.c_str();
        event.data = waiting.second.data.data();
        event.dataSize = waiting.second.data.size();
        AskRouterLocked(waiting.first, event);
    }
}

Outcome Launcher::AskRouterLocked(const std::string& serviceId, const bus::Event& event) {
    auto* request = new PendingRequest{this, serviceId, event.type};
    Outcome outcome = m_link.connection->CallAsync(
        "Dispatch", [&event](sd_bus_message* call) { return bus::AppendDispatch(call, event); },
        &Launcher::OnRequestReply, request,
        [](void* pending) { delete static_cast<PendingRequest*>(pending); });
    if (outcome.Ok() && IsEndPointList(event.type)) {
        ++m_listsAsked[serviceId];
    }
    return outcome;
}

void Launcher::TellAppIdLocked(const std::string& serviceId, const std::string& appId) {
    auto told = m_toldAppIds.find(serviceId);
    if (told != m_toldAppIds.end() && told->second == appId) {
        return;
    }
    m_toldAppIds[serviceId] = appId;
    SendAppIdLocked(serviceId, appId);
}

void Launcher::SendAppIdLocked(const std::string& serviceId, const std::string& appId) {
    const char* id = serviceId.c_str();
    const char* app = appId.c_str();
    m_link.connection->CallNoReply(
        "SetAppId",
        [id, app](sd_bus_message* call) {
            return sd_bus_message_append(call, ZARN_SET_APP_ID_IN, id, app);
        },
        true);
}

void Launcher::WaitForRoomLocked(std::unique_lock<std::mutex>& lock, const std::string& serviceId,
                                 const std::vector<std::string>* destinations) {
    if (m_link.delivery && m_link.delivery->IsCurrentThread()) {
        // The acknowledgements arrive on this very thread: waiting here would wait forever.
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ROOM_WAIT_MS);
    while (m_link.connection && !m_flow.HasRoom(serviceId, destinations)) {
        if (m_room.wait_until(lock, deadline) == std::cv_status::timeout) {
            m_flow.ForgetBlocking(serviceId, destinations);
            return;
        }
    }
}

Outcome Launcher::Dispatch(const char* serviceId, const EventData_& record) {
    const std::string id = RecordText::OrEmpty(serviceId);
    const char* type = RecordText::OrEmpty(record.type);
    const std::string appId = RecordText::OrEmpty(record.appId);
    const char* auxText1 = RecordText::OrEmpty(record.auxText1);
    const char* data = RecordText::OrEmpty(record.data);
    const size_t dataSize = strlen(data);
    const size_t textBytes = id.size() + strlen(type) + appId.size() + strlen(auxText1);
    if (!Fits(dataSize, textBytes)) {
        return Outcome(Outcome::TOO_LARGE,
                       "the event has a body of " + std::to_string(dataSize) + " bytes and " +
                           std::to_string(textBytes) + " bytes of other text; the bus carries " +
                           "a body of at most " + std::to_string(bus::MAX_ARRAY_BYTES) +
                           " bytes in a message of at most " +
                           std::to_string(bus::MAX_MESSAGE_BYTES));
    }
    if (id.empty() || type[0] == '\0') {
        return Outcome(Outcome::REFUSED, "an event needs a service id and a type");
    }
    // Said here, by name, rather than as the router's bare refusal of a later call.
    const std::pair<const char*, size_t> texts[] = {{"service id", id.size()},
                                                    {"type", strlen(type)},
                                                    {"application id", appId.size()},
                                                    {"first auxiliary text", strlen(auxText1)}};
    for (const auto& text : texts) {
        if (text.second > bus::MAX_TEXT_BYTES) {
            return Outcome(Outcome::TOO_LARGE, std::string("the ") + text.first + " is " +
                                                   std::to_string(text.second) +
                                                   " bytes long; the router takes at most " +
                                                   std::to_string(bus::MAX_TEXT_BYTES));
        }
    }
    if (appId == ZARN_ROUTER_APP_ID) {
        return Outcome(Outcome::REFUSED,
                       "the application id \"" + appId + "\" belongs to the router's own answers");
    }
    const Path path = PathFor(type);
    std::vector<std::string> destinations;
    std::string sourceId;
    if (path == Path::DESTINATIONS && !impl::SuiteAddressing::Read(data, destinations, sourceId)) {
        return Outcome(Outcome::REFUSED, "the suite message's body cannot be read");
    }
    // Every wait of this Send for a direct receiver together stays under the stall time.
    const Deadline waitUntil =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(SEND_WAIT_MS);
    bus::Event event;
    event.serviceId = id.c_str();
    event.type = type;
    event.scope = record.scope;
    event.appId = appId.c_str();
    event.auxText1 = auxText1;
    event.data = data;
    event.dataSize = dataSize;

    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    TakeLock(lock);
    Outcome outcome = ConnectLocked(lock);
    if (!outcome.Ok()) {
        return outcome;
    }
    if (path == Path::ROUTER) {
        // The router learns the application id from the request itself. Its answer comes as an
        // Event; the reply is read only for a failure to reach it.
        m_toldAppIds[id] = appId;
        outcome = AskRouterLocked(id, event);
        if (outcome.Ok() && IsEndPointList(type)) {
            m_listsWaiting[id] = WaitingList{appId, record.scope, auxText1, data};
        }
        return outcome.Ok() ? m_link.connection->Flush() : outcome;
    }
    const std::vector<std::string>* targets = nullptr;
    if (path == Path::DESTINATIONS) {
        if (!sourceId.empty() && sourceId != m_link.connection->UniqueName()) {
            return Outcome(Outcome::REFUSED, "the suite message names " + sourceId +
                                                 " as its source; this participant is " +
                                                 m_link.connection->UniqueName());
        }
        if (!destinations.empty()) {
            KeepPresentLocked(lock, id, destinations);
            if (destinations.empty()) {
                return Outcome();  // nobody to reach, as when the destinations have all left
            }
            targets = &destinations;
        }
    }
    // Receivers that listen on a direct socket get the event there; the others (and every
    // receiver, without direct connections) by the bus.
    Receivers receivers;
    SplitLocked(id, targets, receivers);
    // Past the deadline every receiver still full counts as stalled.
    WaitForEachDirectLocked(lock, waitUntil, receivers.direct, &DirectPlane::HasRoom);
    if (receivers.bus == nullptr || !receivers.bus->empty()) {
        WaitForRoomLocked(lock, id, receivers.bus);
    }
    outcome = ConnectLocked(lock);  // the connection may have been replaced meanwhile
    if (!outcome.Ok()) {
        return outcome;
    }
    // The receivers this send found at its start stand; only a new plane lists them anew.
    SplitLocked(id, targets, receivers, false);
    Connection& connection = *m_link.connection;
    std::string withSource;
    if (path == Path::DESTINATIONS && sourceId.empty()) {
        // A host that took its own endpoint before the first list knew it: the receivers
        // take only messages whose source is their sender, so the source is filled in here.
        withSource = WithSource(type, data, connection.UniqueName(), appId);
        if (!Fits(withSource.size(), textBytes)) {
            return Outcome(Outcome::TOO_LARGE, "the suite message has no room left for its source");
        }
        event.data = withSource.data();
        event.dataSize = withSource.size();
    }
    TellAppIdLocked(id, appId);
    if (m_link.expected.insert(id).second) {
        connection.Expect(id);  // its acknowledgements are for something from now on
    }
    event.sequence = ++m_sequence;
    std::vector<std::string> opened;
    // However this send ends, the direct plane keeps its own copy of what it has not yet
    // written of lent data before the data goes (it is the caller's, or withSource); the
    // guard serves a way out by an exception, the end of the send says how that went.
    const char* lent = nullptr;
    struct KeepLent {
        Launcher& launcher;
        std::unique_lock<std::mutex>& lock;
        const char*& lent;
        ~KeepLent() {
            if (lent == nullptr) {
                return;
            }
            if (!lock.owns_lock()) {
                lock.lock();
            }
            if (launcher.m_link.direct) {
                launcher.m_link.direct->Keep(lent);
            }
        }
    } keepLent{*this, lock, lent};
    if (!receivers.direct.empty()) {
        // One body for all of them; each frame's own header carries its number.
        const bool lend = event.dataSize >= LEND_MIN_BYTES;
        auto body = std::make_shared<const std::string>(lend ? DirectFrame::EventBodyHead(event)
                                                             : DirectFrame::EventBody(event));
        if (lend) {
            lent = static_cast<const char*>(event.data);
        }
        m_sendingServiceId = id;
        // To several receivers, while the sending thread looks for work, it writes what is
        // queued for each receiver meanwhile together; otherwise this send writes at once, and
        // hands the stream over if the last one came moments ago. A stream to one receiver
        // stays with its sender (a hand-over per message or two costs more than the write):
        // from its second message on, a send only queues while the receiver has not read
        // what came before, and writes all that waits once it has; the sending thread writes
        // what no send came for within HOLD_QUIET.
        SendingThread* sending = lent == nullptr ? m_link.sending.get() : nullptr;
        const bool several = receivers.direct.size() > 1;
        std::chrono::steady_clock::time_point now;
        bool streaming = false;
        DirectPlane::Leave leave = DirectPlane::Leave::AT_ONCE;
        if (sending != nullptr) {
            now = std::chrono::steady_clock::now();
            streaming = now - m_lastDirectSend < DeliveryThread::SPIN;
            if (several && sending->Hot()) {
                leave = DirectPlane::Leave::DEFERRED;
            } else if (!several && streaming) {
                leave = DirectPlane::Leave::WHEN_READ;
            }
        }
        bool held = false;
        for (const std::string& receiver : receivers.direct) {
            bool fresh = false;
            if (!m_link.direct->Send(receiver, body, &fresh, lent, lent ? event.dataSize : 0, leave,
                                     &held)) {
                receivers.byBus.push_back(receiver);
            } else if (fresh) {
                opened.push_back(receiver);
            }
        }
        if (sending != nullptr) {
            if (several && (leave == DirectPlane::Leave::DEFERRED || streaming)) {
                sending->Poke();
            }
            if (held) {
                m_heldSince.store(now.time_since_epoch().count());
                sending->Hold();
            }
            m_lastDirectSend = now;
        }
        if (m_link.direct->WantsPoll() && m_link.delivery) {
            m_link.delivery->Wake();
        }
        WakeAfterBusQuestionLocked();
    }
    if (receivers.bus == nullptr) {
        outcome = connection.Emit(nullptr, event);
    } else {
        for (const std::string& destination : *receivers.bus) {
            outcome = connection.Emit(destination.c_str(), event);
            if (!outcome.Ok()) {
                break;
            }
        }
    }
    if (outcome.Ok()) {
        m_flow.Sent(id, receivers.bus, event.sequence, dataSize + textBytes);
        outcome = connection.Flush();
    }
    // Once per connection, and last (the connection may be replaced meanwhile): a receiver
    // checks a Hello with the bus daemon, which forgets a sender as soon as it exits, so a
    // process that sends and ends at once (a forked child calling _exit) would otherwise lose
    // its first message to each receiver.
    WaitForEachDirectLocked(lock, waitUntil, opened, &DirectPlane::Welcomed);
    if (lent != nullptr) {
        WaitForEachDirectLocked(lock, waitUntil, receivers.direct, &DirectPlane::TookLent);
        const bool kept = !m_link.direct || m_link.direct->Keep(lent);
        lent = nullptr;  // the guard has nothing left to do
        if (!kept && outcome.Ok()) {
            outcome = Outcome(Outcome::INTERNAL,
                              "out of memory: the part of a " + std::to_string(dataSize) +
                                  "-byte body that a receiver had not yet taken could not be "
                                  "kept, so its connection was closed and the event is lost "
                                  "for it");
        }
    }
    return outcome;
}

void Launcher::SplitLocked(const std::string& serviceId, const std::vector<std::string>* targets,
                           Receivers& receivers, bool refresh) {
    receivers.direct.clear();
    receivers.byBus.clear();
    receivers.bus = targets;
    DirectPlane* plane = m_link.direct.get();
    if (plane == nullptr) {
        return;
    }
    if (refresh || !plane->Watching()) {
        plane->RefreshIfChanged();
    }
    if (!plane->Watching()) {
        return;
    }
    receivers.bus = &receivers.byBus;
    if (targets != nullptr) {
        for (const std::string& target : *targets) {
            if (plane->Listens(target)) {
                receivers.direct.push_back(target);
            } else if (plane->Listens(DirectPlane::MONITOR_MARK + target)) {
                receivers.direct.push_back(DirectPlane::MONITOR_MARK + target);
            } else {
                receivers.byBus.push_back(target);
            }
        }
        // Monitors see addressed messages too, one copy each (never their own).
        for (const std::string& monitor : plane->Monitors()) {
            if (std::find(targets->begin(), targets->end(), monitor.substr(1)) == targets->end()) {
                receivers.direct.push_back(monitor);
            }
        }
        return;
    }
    receivers.direct.assign(plane->Receivers().begin(), plane->Receivers().end());
    // Participants of the directory without a socket (an older build, or one told to use the
    // bus) get it by the bus, one copy each.
    auto listed = m_directory.find(serviceId);
    if (listed != m_directory.end()) {
        const std::string& self = m_link.connection->UniqueName();
        for (const auto& entry : listed->second) {
            if (entry.first != self && IsUniqueName(entry.first) && !plane->Listens(entry.first) &&
                !plane->Listens(DirectPlane::MONITOR_MARK + entry.first)) {
                receivers.byBus.push_back(entry.first);
            }
        }
    }
}

void Launcher::WaitForEachDirectLocked(std::unique_lock<std::mutex>& lock, Deadline deadline,
                                       const std::vector<std::string>& receivers,
                                       bool (DirectPlane::*ready)(const std::string&)) {
    if (receivers.empty() || (m_link.delivery && m_link.delivery->IsCurrentThread())) {
        return;  // the delivery thread never waits: it is the one that writes queues out
    }
    FlushDirectUntilLocked(lock, deadline, [&receivers, ready](DirectPlane& plane) {
        for (const std::string& receiver : receivers) {
            if (!(plane.*ready)(receiver)) {
                return false;
            }
        }
        return true;
    });
}

void Launcher::DrainDirectLocked(std::unique_lock<std::mutex>& lock) {
    // What a stalled receiver has not taken by the deadline is lost with the connection.
    FlushDirectUntilLocked(
        lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(DirectPlane::STALL_MS),
        [](DirectPlane& plane) { return !plane.Unsent(); });
}

void Launcher::FlushDirectUntilLocked(std::unique_lock<std::mutex>& lock, Deadline deadline,
                                      const std::function<bool(DirectPlane&)>& done) {
    for (;;) {
        DirectPlane* plane = m_link.direct.get();
        if (plane == nullptr || done(*plane)) {
            return;  // nothing to wait for: no write is tried either
        }
        plane->Flush();
        const auto now = std::chrono::steady_clock::now();
        if (done(*plane) || now >= deadline) {
            return;
        }
        m_room.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(5)));
    }
}

void Launcher::WakeAfterBusQuestionLocked() {
    // A question to the bus daemon on the event connection may have read other messages into
    // its queue, which the delivery thread's poll would not see.
    if (m_link.system && m_link.system->TakeAsked() && m_link.delivery) {
        m_link.delivery->Wake();
    }
}

std::string Launcher::WithSource(const char* type, const char* data, const std::string& selfId,
                                 const std::string& appId) {
    api::SuiteMessage message(type);
    message.SetData(data);
    api::EndPoint self;
    self.SetId(selfId.c_str());
    self.SetAppId(appId.c_str());
    message.SetSource(self);
    std::string body(message.GetDataSize(), '\0');
    message.GetData(&body[0]);
    body.pop_back();  // the terminator
    return body;
}

void Launcher::KeepPresentLocked(std::unique_lock<std::mutex>& lock, const std::string& serviceId,
                                 std::vector<std::string>& destinations) {
    // Endpoint ids are unique bus names; the sender never gets its own message back.
    const std::string self = m_link.connection->UniqueName();
    std::vector<std::string> absent;
    std::vector<std::string> unsure;
    for (const std::string& destination : destinations) {
        if (!IsUniqueName(destination)) {
            absent.push_back(destination);
        } else if (destination != self && m_present.count(destination) == 0) {
            unsure.push_back(destination);
        }
    }
    if (!unsure.empty()) {
        // Asked once per name and remembered until it leaves the bus, without the lock: the
        // answer comes from the bus daemon over a call connection.
        lock.unlock();
        std::vector<std::string> confirmed;
        for (std::string& name : unsure) {
            if (OnBus(name)) {
                confirmed.push_back(std::move(name));
            } else {
                absent.push_back(std::move(name));
            }
        }
        lock.lock();
        m_present.insert(confirmed.begin(), confirmed.end());
    }
    if (absent.empty()) {
        destinations.erase(std::remove(destinations.begin(), destinations.end(), self),
                           destinations.end());
        return;
    }
    std::string names;
    for (const std::string& name : absent) {
        names += (names.empty() ? "" : ", ") + name;
    }
    DeliverLocalLocked(
        serviceId, api::ErrorMessage::TYPE,
        impl::ErrorBody::WithCode((absent.size() == 1 ? "no endpoint " : "no endpoints ") + names +
                                      " on the bus: the suite message did not reach " +
                                      (absent.size() == 1 ? "it" : "them"),
                                  Outcome::NO_ENDPOINT));
    destinations.erase(std::remove_if(destinations.begin(), destinations.end(),
                                      [&](const std::string& destination) {
                                          return destination == self ||
                                                 std::find(absent.begin(), absent.end(),
                                                           destination) != absent.end();
                                      }),
                       destinations.end());
}

bool Launcher::OnBus(const std::string& name) {
    Outcome failure;
    uint64_t generation = 0;
    bus::BusRef bus = TakeCallBus(failure, generation);
    if (!bus) {
        return true;  // cannot tell: rather sent than reported wrongly
    }
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
    bus::MessageRef reply;
    int has = 1;
    int r = sd_bus_call_method(bus.Get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, reply.Out(), "s",
                               name.c_str());
    if (r < 0 || sd_bus_message_read(reply.Get(), "b", &has) < 0) {
        has = 1;
    }
    sd_bus_error_free(&error);
    ReturnCallBus(std::move(bus), generation);
    return has != 0;
}

Outcome Launcher::RegisterForEvents(const char* serviceId, EventCallbackControl_ control) {
    const std::string id = RecordText::OrEmpty(serviceId);
    std::unique_lock<std::mutex> lock(m_mutex);
    bool known = false;
    for (Registration& registration : m_registrations) {
        if (registration.serviceId == id) {
            registration.callback = control.callback;
            registration.context = control.context;
            known = true;
        }
    }
    if (!known) {
        m_registrations.push_back(Registration{id, control.callback, control.context});
    }
    const bool connected =
        m_link.connection && m_link.pid == CurrentPid() && m_link.connection->IsOpen();
    Outcome outcome = ConnectLocked(lock);
    if (!outcome.Ok() || !connected) {
        return outcome;  // a new connection subscribes, listens and registers by itself
    }
    if (m_link.direct) {
        // Before this returns, so that whatever is sent from now on reaches this participant.
        m_link.direct->Listen();
    }
    outcome = m_link.connection->Subscribe(id);
    if (!outcome.Ok()) {
        return outcome;
    }
    RegisterLocked(id);
    if (m_link.delivery) {
        // It plans again: the new socket is to be watched, and the subscription's call may
        // have read messages into the connection's queue that no poll would show.
        m_link.delivery->Wake();
    }
    return m_link.connection->Flush();
}

bus::BusRef Launcher::TakeCallBus(Outcome& failure, uint64_t& generation) {
    {
        std::lock_guard<std::mutex> lock(m_callMutex);
        if (m_callPid != CurrentPid()) {
            // A forked child: the idle connections are the parent's.
            for (bus::BusRef& idle : m_idleCallBuses) {
                (void)idle.Release();
            }
            m_idleCallBuses.clear();
            m_callPid = CurrentPid();
        }
        generation = m_callGeneration;
        while (!m_idleCallBuses.empty()) {
            bus::BusRef bus = std::move(m_idleCallBuses.back());
            m_idleCallBuses.pop_back();
            if (sd_bus_is_open(bus.Get()) > 0) {
                return bus;
            }
        }
    }
    bus::BusRef bus;
    int r = sd_bus_open_user(bus.Out());
    if (r < 0) {
        failure = Connection::NoBus(r);
        return bus::BusRef();
    }
    sd_bus_set_description(bus.Get(), "zarn-launcher-call");
    return bus;
}

void Launcher::ReturnCallBus(bus::BusRef bus, uint64_t generation) {
    std::lock_guard<std::mutex> lock(m_callMutex);
    if (generation == m_callGeneration && m_callPid == CurrentPid() &&
        m_idleCallBuses.size() < IDLE_CALL_CONNECTIONS && sd_bus_is_open(bus.Get()) > 0) {
        m_idleCallBuses.push_back(std::move(bus));
    }
}

Outcome Launcher::CallRouter(const char* member, const Connection::Appender& append,
                             const ReplyReader& read) {
    Outcome outcome;
    uint64_t generation = 0;
    bus::BusRef bus = TakeCallBus(outcome, generation);
    if (!bus) {
        return outcome;
    }
    bus::MessageRef call;
    int r = sd_bus_message_new_method_call(bus.Get(), call.Out(), ZARN_ROUTER_NAME,
                                           ZARN_ROUTER_PATH, ZARN_ROUTER_INTERFACE, member);
    if (r >= 0) {
        r = append(call.Get());
    }
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
    bus::MessageRef reply;
    if (r >= 0) {
        r = sd_bus_call(bus.Get(), call.Get(), CALL_TIMEOUT_USEC, &error, reply.Out());
    }
    if (r < 0) {
        outcome = Connection::FromError(r, &error);
    } else {
        r = read(reply.Get());
        if (r < 0) {
            outcome =
                Outcome(Outcome::REFUSED, std::string("unexpected answer from the router to ") +
                                              member + ": " + strerror(-r));
        }
    }
    sd_bus_error_free(&error);
    ReturnCallBus(std::move(bus), generation);
    return outcome;
}

void Launcher::FlushAtExit() {
    // A host that exits without Terminate would otherwise lose what the sending thread had not
    // yet written, or a full socket not yet taken.
    // Asked without the lock first: in a forked child the lock may have been held by one of the
    // parent's threads, which the child does not have.
    if (m_directPid.load() != CurrentPid()) {
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_link.direct && m_link.pid == CurrentPid()) {
        DrainDirectLocked(lock);
    }
}

void Launcher::Terminate() {
    Link old;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ForgetParentLinkLocked();
        // What a host sent just before leaving still goes: a process that sends and exits at
        // once must not lose it with the connection.
        DrainDirectLocked(lock);
        if (m_link.connection && m_link.connection->IsOpen() &&
            !m_link.connection->RouterOwner().empty()) {
            for (const Registration& registration : m_registrations) {
                const char* serviceId = registration.serviceId.c_str();
                // Leaving the bus removes us as well; this only says it sooner. Never start a
                // router just to tell it that.
                m_link.connection->CallNoReply(
                    "Unregister",
                    [serviceId](sd_bus_message* call) {
                        return sd_bus_message_append(call, ZARN_UNREGISTER_IN, serviceId);
                    },
                    false);
            }
            SendAcknowledgementsLocked(true);
            m_link.connection->Flush();
        }
        m_registrations.clear();
        m_registeredOwner.clear();
        m_toldAppIds.clear();
        m_listsAsked.clear();
        m_listsWaiting.clear();
        m_reRegister = false;
        m_local.clear();
        m_flow.Clear();
        m_taken.clear();
        m_present.clear();
        m_directory.clear();
        m_flowChanged = true;
        m_room.notify_all();
        old = std::move(m_link);
        m_link = Link();
        if (old.delivery) {
            old.delivery->RequestStop();
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_callMutex);
        if (m_callPid == CurrentPid()) {
            m_idleCallBuses.clear();
        }
        ++m_callGeneration;
    }
    Retire(std::move(old));
    JoinOrphans();
}

bool Launcher::AcknowledgementDueLocked() const {
    for (const auto& entry : m_taken) {
        if (entry.second.events >= FlowWindow::ACK_EVERY_EVENTS ||
            entry.second.bytes >= FlowWindow::ACK_EVERY_BYTES) {
            return true;
        }
    }
    return false;
}

void Launcher::SendAcknowledgementsLocked(bool all) {
    Connection& connection = *m_link.connection;
    for (auto& entry : m_taken) {
        Taken& taken = entry.second;
        if (taken.events == 0) {
            continue;
        }
        if (all || taken.events >= FlowWindow::ACK_EVERY_EVENTS ||
            taken.bytes >= FlowWindow::ACK_EVERY_BYTES) {
            connection.SendConsumed(entry.first.first.c_str(), entry.first.second.c_str(),
                                    taken.sequence);
            taken.events = 0;
            taken.bytes = 0;
        }
    }
}

bool Launcher::Pump(const std::atomic<bool>& stop, std::vector<PendingEvent>& batch,
                    PollPlan& plan) {
    std::unique_lock<std::mutex> lock(m_mutex, std::defer_lock);
    TakeLock(lock);
    if (stop.load() || !m_link.connection) {
        return false;
    }
    // Replaced only once this thread has ended (Retire), so it outlives this Pump.
    Connection& connection = *m_link.connection;
    // What the previous Pump read has been delivered by now.
    SendAcknowledgementsLocked(false);
    for (PendingEvent& local : m_local) {
        batch.push_back(std::move(local));
    }
    m_local.clear();
    // After a wait, only what reported something is read (the bus too, unless it has work of
    // its own left, or the thread was woken or timed out).
    const bool polled = plan.polled;
    const bool busDue = !polled || plan.woken || plan.revents != 0 || m_busDue;
    m_busDue = false;
    int r = 0;
    int steps = 0;
    uint64_t junk = 0;
    if (busDue) {
        // Read without the lock: a peer flooding the bus costs this thread its reading, never
        // a host's send its turn.
        lock.unlock();
        r = connection.Read(MAX_STEPS_PER_PUMP, steps, junk);
        TakeLock(lock);
        if (stop.load() || m_link.connection.get() != &connection) {
            plan.again = true;  // the next Pump finds the stop, or the new connection
            return !stop.load();
        }
    }
    if (steps == MAX_STEPS_PER_PUMP) {
        m_busDue = true;
    }
    m_batch = &batch;
    const uint64_t junkBefore = m_junk;
    m_junk += junk;
    connection.Deliver();
    bool directLeft = false;
    if (m_link.direct) {
        // Read and delivered by this same thread, without a hop: the batch goes out next.
        directLeft = m_link.direct->Process(polled && !plan.woken ? &plan.more : nullptr);
        m_flowChanged = true;  // queues may have been written out
    }
    m_batch = nullptr;
    if (!connection.IsOpen()) {
        m_flowChanged = true;
        m_room.notify_all();
        return false;  // the next call from the host connects again
    }
    if (m_reRegister) {
        RegisterAllLocked();
    }
    connection.Flush();
    if (m_flowChanged) {
        m_flowChanged = false;
        m_room.notify_all();
    }
    connection.Plan(plan);
    if (steps > 0 && m_junk - junkBefore >= static_cast<uint64_t>(steps)) {
        // Everything the bus brought was for nothing: a peer flooding it must not wake this
        // thread (and take the lock from the host's sends) once per message. What comes
        // meanwhile is read in one go a moment later; the direct connections are watched as
        // always.
        plan.busPauseMs = JUNK_PAUSE_MS;
    }
    plan.more.clear();
    if (m_link.direct) {
        m_link.direct->Plan(plan.more);
        // A question to the bus daemon may have queued messages that no poll would show.
        if (m_link.system->TakeAsked()) {
            directLeft = true;
        }
    }
    if (steps == MAX_STEPS_PER_PUMP || directLeft || AcknowledgementDueLocked()) {
        // Once the batch is delivered, the next Pump acknowledges it: senders need not wait.
        plan.again = true;
    } else if (r < 0) {
        plan.timeoutMs = RETRY_AFTER_FAILURE_MS;
    }
    return true;
}

const Launcher::Registration* Launcher::FindRegistrationLocked(const char* serviceId) const {
    for (const Registration& registration : m_registrations) {
        if (registration.serviceId == serviceId) {
            return &registration;
        }
    }
    return nullptr;
}

int Launcher::OnRequestReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* request = static_cast<PendingRequest*>(userdata);
    Launcher& launcher = *request->launcher;
    if (IsEndPointList(request->type.c_str())) {
        // The router replies before it answers: whatever list it sends from now on was made
        // after it took this request.
        auto asked = launcher.m_listsAsked.find(request->serviceId);
        if (asked != launcher.m_listsAsked.end() && asked->second > 0) {
            --asked->second;
        }
    }
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    int r = 1;
    if (error != nullptr) {
        r = GuardedHandler([&] {
            Outcome outcome = Connection::FromError(-EIO, error);
            launcher.DeliverLocalLocked(
                request->serviceId, api::ErrorMessage::TYPE,
                impl::ErrorBody::WithCode(
                    "The request " + request->type + " failed: " + outcome.Message(),
                    outcome.Code(), request->type));
            return 1;
        });
    }
    if (launcher.m_link.connection) {
        launcher.m_link.connection->CallDone();
    }
    return r;
}

void Launcher::DeliverLocalLocked(const std::string& serviceId, const std::string& type,
                                  const std::string& data) {
    const Registration* target = FindRegistrationLocked(serviceId.c_str());
    if (target == nullptr) {
        return;  // nobody listens
    }
    EventData_ record{};
    record.type = RecordText::Copy(type);
    record.appId = RecordText::Copy(ZARN_ROUTER_APP_ID);
    record.auxText1 = RecordText::Copy("");
    record.data = RecordText::Copy(data);
    record.auxText2 = RecordText::Copy("");
    PendingEvent pending(target->callback, target->context, record);
    if (record.type == nullptr || record.appId == nullptr || record.auxText1 == nullptr ||
        record.data == nullptr || record.auxText2 == nullptr) {
        return;
    }
    if (m_batch != nullptr) {
        m_batch->push_back(std::move(pending));
    } else if (m_link.delivery) {
        // From a host's call: delivered by the delivery thread, never inside the call.
        m_local.push_back(std::move(pending));
        m_link.delivery->Wake();
    }
}

void Launcher::OnEvent(sd_bus_message* message, const char* sender, bool fromRouter) {
    if (m_batch == nullptr) {
        return;
    }
    bus::Event event;
    if (bus::ReadEvent(message, event) < 0) {
        return;  // not the Event we know: dropped
    }
    if (fromRouter) {
        NoteDirectoryLocked(event);
        if (IsEndPointList(event.type)) {
            // A list the router pushed before it took our own request for one (which it has
            // not replied to yet) would end the host's refresh with a directory older than
            // what it asked for; the answer follows, so the push is dropped.
            auto asked = m_listsAsked.find(event.serviceId);
            if (asked != m_listsAsked.end() && asked->second > 0) {
                return;
            }
            m_listsWaiting.erase(event.serviceId);
        }
    } else {
        if (FindRegistrationLocked(event.serviceId) == nullptr) {
            // Not subscribed, so only sent to us by name: dropped, and nothing kept of it (a
            // peer inventing service ids would otherwise grow every map below).
            ++m_junk;
            return;
        }
        m_present.insert(sender);
        // Taken, whether delivered or dropped below: the sender may go on.
        Taken& taken = m_taken[std::make_pair(std::string(sender), std::string(event.serviceId))];
        taken.sequence = std::max(taken.sequence, event.sequence);
        ++taken.events;
        taken.bytes += event.dataSize;
    }
    TakeEventLocked(event, sender, fromRouter);
}

void Launcher::OnDirectEvent(const std::string& sender, const bus::Event& event) {
    if (m_batch != nullptr) {
        TakeEventLocked(event, sender.c_str(), false);
    }
}

void Launcher::OnLost(const std::string& sender, const bus::Event& next, uint64_t lost) {
    const std::string text = std::to_string(lost) + (lost == 1 ? " message" : " messages") +
                             " from " + next.appId + " (" + sender +
                             ") were lost while this process was not reading";
    Log(text);
    DeliverLocalLocked(next.serviceId, api::ErrorMessage::TYPE,
                       impl::ErrorBody::WithCode(text, Outcome::LOST));
}

void Launcher::OnDropping(const std::string& receiver) {
    std::string appId = "an application";
    auto listed = m_directory.find(m_sendingServiceId);
    if (listed != m_directory.end()) {
        auto found = listed->second.find(receiver);
        if (found != listed->second.end()) {
            appId = found->second;
        }
    }
    const std::string text = "messages to " + appId + " (" + receiver +
                             ") are being lost: it has read nothing for more than a second "
                             "and its backlog of " +
                             std::to_string(m_backlogBytes) + " bytes is full";
    Log(text);
    DeliverLocalLocked(m_sendingServiceId, api::ErrorMessage::TYPE,
                       impl::ErrorBody::WithCode(text, Outcome::LOST));
}

void Launcher::NoteDirectoryLocked(const bus::Event& event) {
    if (!IsEndPointList(event.type)) {
        return;
    }
    api::EndPoint source;
    std::unique_ptr<api::EndPoint[]> listed;
    uint64_t count = 0;
    const std::string body(static_cast<const char*>(event.data), event.dataSize);
    if (!impl::EndPointListBody::Read(body.c_str(), source, listed, count)) {
        return;
    }
    std::map<std::string, std::string>& directory = m_directory[event.serviceId];
    directory.clear();
    for (uint64_t i = 0; i < count; ++i) {
        std::string id(listed[i].GetIdSize(), '\0');
        listed[i].GetId(&id[0]);
        std::string appId(listed[i].GetAppIdSize(), '\0');
        listed[i].GetAppId(&appId[0]);
        directory[id.c_str()] = appId.c_str();
    }
}

void Launcher::TakeEventLocked(const bus::Event& event, const char* sender, bool fromRouter) {
    const Path path = PathFor(event.type);
    // Only the router answers requests and speaks with its application id.
    if (!fromRouter && (strcmp(event.appId, ZARN_ROUTER_APP_ID) == 0 || path == Path::ROUTER)) {
        return;
    }
    if (!fromRouter) {
        // A participant speaks only as the application the router knows it as; one the last
        // endpoint list does not name yet (or names without a learnt id) is taken at its word.
        auto listed = m_directory.find(event.serviceId);
        if (listed != m_directory.end()) {
            auto entry = listed->second.find(sender);
            // The router lists a participant whose application id it has not learnt as this.
            static const char* const UNLEARNT_APP_ID = "UNKNOWN";
            if (entry != listed->second.end() && !entry->second.empty() &&
                entry->second != UNLEARNT_APP_ID && entry->second != event.appId) {
                ++m_wrongAppIds;
                Log(std::string("dropped ") + event.type + " from " + sender +
                    ": it claims the application id \"" + event.appId +
                    "\", the router lists it as \"" + entry->second + "\" (" +
                    std::to_string(m_wrongAppIds) + " dropped so far)");
                return;
            }
        }
    }
    const char* data = static_cast<const char*>(event.data);
    if (memchr(data, '\0', event.dataSize) != nullptr) {
        // The host reads the body as one NUL-terminated text: rather dropped than cut short.
        return;
    }
    const Registration* target = FindRegistrationLocked(event.serviceId);
    if (target == nullptr) {
        return;
    }
    if (!fromRouter && path == Path::DESTINATIONS) {
        // A participant may name only itself as the source of a suite message (its launcher
        // fills in one the host left unset).
        std::vector<std::string> destinations;
        std::string sourceId;
        if (!impl::SuiteAddressing::Read(std::string(data, event.dataSize), destinations,
                                         sourceId) ||
            sourceId != sender) {
            return;
        }
    }
    EventData_ record{};
    record.type = RecordText::Copy(event.type);
    record.scope = event.scope;
    record.appId = RecordText::Copy(event.appId);
    record.auxText1 = RecordText::Copy(event.auxText1);
    record.data = RecordText::Copy(data, event.dataSize);
    record.auxNumber = event.auxNumber;
    record.auxText2 = RecordText::Copy(event.auxText2);
    record.fatalError = 0;
    PendingEvent pending(target->callback, target->context, record);
    if (record.type == nullptr || record.appId == nullptr || record.auxText1 == nullptr ||
        record.data == nullptr || record.auxText2 == nullptr) {
        return;  // out of memory: the event is dropped rather than delivered cut short
    }
    m_batch->push_back(std::move(pending));
}

void Launcher::OnConsumed(const char* sender, const char* serviceId, uint64_t sequence) {
    if (m_flow.Consumed(sender, serviceId, sequence)) {
        m_flowChanged = true;
    } else {
        ++m_junk;  // for nothing this participant sent
    }
}

void Launcher::OnConnectionGone(const std::string& uniqueName) {
    m_flow.Forget(uniqueName);
    if (m_link.direct) {
        m_link.direct->Forget(uniqueName);
    }
    m_present.erase(uniqueName);
    for (auto taken = m_taken.begin(); taken != m_taken.end();) {
        taken = taken->first.first == uniqueName ? m_taken.erase(taken) : std::next(taken);
    }
    m_flowChanged = true;
}

void Launcher::OnRouterOwner(const std::string& owner) {
    // A new router knows nobody; a router that went away is started again by registering.
    if (owner != m_registeredOwner && !m_registrations.empty()) {
        m_reRegister = true;
    }
}

}  // namespace launcher
}  // namespace zarn
