#include "Connection.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "GuardedCall.h"

namespace zarn {
namespace launcher {

namespace {

const char* const BUS_NAME = "org.freedesktop.DBus";
const char* const BUS_PATH = "/org/freedesktop/DBus";
// Every change of owner: the router's name, and connections that leave (whose acknowledgements
// the Launcher then stops waiting for).
const char* const OWNER_MATCH =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged'";

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

std::string Describe(const sd_bus_error* error, int r) {
    if (error != nullptr && sd_bus_error_is_set(error) && error->message != nullptr) {
        return std::string(error->name) + ": " + error->message;
    }
    return strerror(-r);
}

// A match rule's quoted value: an apostrophe ends the quotes, is escaped, and they start again.
std::string Quoted(const std::string& value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

class ErrorGuard {
public:
    ErrorGuard() = default;
    ~ErrorGuard() { sd_bus_error_free(&error); }
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, whose compound literal is not C++
};

// The filter sees every message first; the match only has to exist on the bus's side.
int IgnoreMatched(sd_bus_message*, void*, sd_bus_error*) {
    return 0;
}

}  // namespace

Connection::Connection(Handler& handler) : m_handler(handler) {}

Outcome Connection::NoBus(int r) {
    // The address sd-bus tries: the variable, or the user's bus in the runtime directory.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string tried;
    if (address != nullptr && address[0] != '\0') {
        tried = address;
    } else if (runtime != nullptr && runtime[0] != '\0') {
        tried = std::string("unix:path=") + runtime + "/bus";
    } else {
        tried = "(none: neither DBUS_SESSION_BUS_ADDRESS nor XDG_RUNTIME_DIR is set)";
    }
    return Outcome(Outcome::NO_BUS, "no session bus at " + tried + ": " + strerror(-r) +
                                        " (start the session bus, or set "
                                        "DBUS_SESSION_BUS_ADDRESS to its address)");
}

Connection::~Connection() {
    // Kept messages hold references on the bus and the calls' slots hold their userdata: both
    // go before the bus does, under its mutex like every other use of it.
    std::lock_guard<std::mutex> guard(m_busMutex);
    m_kept.clear();
    m_calls.clear();
    m_subscriptions.clear();
    m_ownerMatch.Reset();
    m_filter.Reset();
}

std::unique_ptr<Connection> Connection::Open(Handler& handler, Outcome& failure) {
    std::unique_ptr<Connection> connection(new Connection(handler));
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(connection->m_bus.Out());
    if (r >= 0) {
        bus = connection->m_bus.Get();
        sd_bus_set_description(bus, "zarn-launcher");
        r = sd_bus_add_filter(bus, connection->m_filter.Out(), &Connection::OnMessage,
                              connection.get());
    }
    if (r >= 0) {
        // The subscription comes before the question, so that no change of owner falls between.
        r = sd_bus_add_match(bus, connection->m_ownerMatch.Out(), OWNER_MATCH, IgnoreMatched,
                             nullptr);
    }
    const char* unique = nullptr;
    if (r >= 0) {
        r = sd_bus_get_unique_name(bus, &unique);
    }
    if (r < 0) {
        failure = NoBus(r);
        return nullptr;
    }
    connection->m_uniqueName = unique;
    ErrorGuard guard;
    bus::MessageRef reply;
    r = sd_bus_call_method(bus, BUS_NAME, BUS_PATH, BUS_NAME, "GetNameOwner", &guard.error,
                           reply.Out(), "s", ZARN_ROUTER_NAME);
    const char* owner = nullptr;
    if (r >= 0 && sd_bus_message_read(reply.Get(), "s", &owner) >= 0 && owner != nullptr) {
        connection->m_routerOwner = owner;
    } else if (sd_bus_is_open(bus) <= 0) {
        failure = FromError(r < 0 ? r : -ENOTCONN, &guard.error);
        return nullptr;
    }
    // Any other failure means nobody owns the name yet; the first call will start the router.
    std::lock_guard<std::mutex> busGuard(connection->m_busMutex);
    connection->NoteStateLocked();
    return connection;
}

Outcome Connection::CallNoReply(const char* member, const Appender& append, bool autoStart) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    bus::MessageRef call;
    int r = sd_bus_message_new_method_call(m_bus.Get(), call.Out(), ZARN_ROUTER_NAME,
                                           ZARN_ROUTER_PATH, ZARN_ROUTER_INTERFACE, member);
    if (r >= 0) {
        r = append(call.Get());
    }
    if (r >= 0) {
        r = sd_bus_message_set_expect_reply(call.Get(), 0);
    }
    if (r >= 0) {
        r = sd_bus_message_set_auto_start(call.Get(), autoStart ? 1 : 0);
    }
    if (r >= 0) {
        r = sd_bus_send(m_bus.Get(), call.Get(), nullptr);
    }
    NoteStateLocked();
    return r < 0 ? FromError(r, nullptr) : Outcome();
}

Outcome Connection::CallAsync(const char* member, const Appender& append,
                              sd_bus_message_handler_t onReply, void* userdata,
                              sd_bus_destroy_t release) {
    std::unique_ptr<Call> waiting;
    try {
        waiting.reset(new Call{onReply, userdata, release, nullptr, this});
    } catch (...) {
        release(userdata);
        throw;
    }
    std::lock_guard<std::mutex> guard(m_busMutex);
    bus::MessageRef call;
    int r = sd_bus_message_new_method_call(m_bus.Get(), call.Out(), ZARN_ROUTER_NAME,
                                           ZARN_ROUTER_PATH, ZARN_ROUTER_INTERFACE, member);
    if (r >= 0) {
        r = append(call.Get());
    }
    bus::SlotRef slot;
    if (r >= 0) {
        // The reply comes to OnReply inside Read, which keeps it for Deliver.
        r = sd_bus_call_async(m_bus.Get(), slot.Out(), call.Get(), &Connection::OnReply,
                              waiting.get(), 0);
    }
    NoteStateLocked();
    if (r < 0) {
        release(userdata);
        return FromError(r, nullptr);
    }
    // Userdata goes with the slot, also when the connection closes before the reply.
    sd_bus_slot_set_destroy_callback(slot.Get(), &Connection::ReleaseCall);
    sd_bus_slot* key = slot.Get();
    waiting->slot = key;
    (void)waiting.release();
    m_calls.emplace(key, std::move(slot));
    return Outcome();
}

void Connection::CallDone() {
    // The slot, and with it the userdata, lives until the reply's handler is done with it.
    std::lock_guard<std::mutex> guard(m_busMutex);
    m_calls.erase(m_current);
}

int Connection::OnReply(sd_bus_message* reply, void* call, sd_bus_error* /*error*/) {
    Call* waiting = static_cast<Call*>(call);
    // Out of memory: the reply is lost (its call stays until the connection closes).
    return GuardedCall(
        [&] {
            waiting->connection->m_kept.push_back(
                Kept{bus::MessageRef(sd_bus_message_ref(reply)), waiting});
            return 1;
        },
        [](int) { return 1; });
}

void Connection::ReleaseCall(void* call) {
    std::unique_ptr<Call> waiting(static_cast<Call*>(call));
    waiting->release(waiting->userdata);
}

Outcome Connection::Emit(const char* destination, const bus::Event& event) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    bus::MessageRef signal;
    int r = bus::NewEventSignal(m_bus.Get(), ZARN_PARTICIPANT_PATH, ZARN_PARTICIPANT_INTERFACE,
                                destination, event, signal);
    if (r >= 0) {
        r = sd_bus_send(m_bus.Get(), signal.Get(), nullptr);
    }
    NoteStateLocked();
    return r < 0 ? FromError(r, nullptr) : Outcome();
}

Outcome Connection::SendConsumed(const char* destination, const char* serviceId,
                                 uint64_t sequence) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    bus::MessageRef signal;
    int r = sd_bus_message_new_signal(m_bus.Get(), signal.Out(), ZARN_PARTICIPANT_PATH,
                                      ZARN_PARTICIPANT_INTERFACE, ZARN_CONSUMED_SIGNAL);
    if (r >= 0) {
        r = sd_bus_message_set_destination(signal.Get(), destination);
    }
    if (r >= 0) {
        r = sd_bus_message_append(signal.Get(), ZARN_CONSUMED_SIGNATURE, serviceId, sequence);
    }
    if (r >= 0) {
        r = sd_bus_send(m_bus.Get(), signal.Get(), nullptr);
    }
    NoteStateLocked();
    return r < 0 ? FromError(r, nullptr) : Outcome();
}

Outcome Connection::Flush() {
    // Whatever queued writes did so under the Launcher's lock, which the caller holds, or in
    // Read, which flushes on its own: a send that queued nothing need not wait for the bus.
    if (!m_writeQueued.load(std::memory_order_relaxed)) {
        return Outcome();
    }
    std::lock_guard<std::mutex> guard(m_busMutex);
    uint64_t queued = 0;
    int r = 0;
    if (sd_bus_get_n_queued_write(m_bus.Get(), &queued) >= 0 && queued > 0) {
        // Writing it out here keeps the write queue bounded by the socket, so a fast sender
        // waits for the bus instead of piling up memory.
        r = sd_bus_flush(m_bus.Get());
    }
    NoteStateLocked();
    return r < 0 ? FromError(r, nullptr) : Outcome();
}

void Connection::Expect(const std::string& serviceId) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    m_expected.insert(serviceId);
}

Outcome Connection::Subscribe(const std::string& serviceId) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    if (m_subscriptions.count(serviceId) != 0) {
        return Outcome();
    }
    std::string rule = std::string("type='signal',path='") + ZARN_PARTICIPANT_PATH +
                       "',interface='" + ZARN_PARTICIPANT_INTERFACE + "',member='" +
                       ZARN_EVENT_SIGNAL + "',arg0=" + Quoted(serviceId);
    bus::SlotRef slot;
    int r = sd_bus_add_match(m_bus.Get(), slot.Out(), rule.c_str(), IgnoreMatched, nullptr);
    if (r < 0) {
        return FromError(r, nullptr);
    }
    m_subscriptions.emplace(serviceId, std::move(slot));
    return Outcome();
}

void Connection::Unsubscribe(const std::string& serviceId) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    m_subscriptions.erase(serviceId);
}

int Connection::Read(int maxSteps, int& steps, uint64_t& junk) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    m_junk = 0;
    int r = 0;
    for (steps = 0; steps < maxSteps;) {
        r = sd_bus_process(m_bus.Get(), nullptr);
        if (r <= 0) {
            break;
        }
        ++steps;
    }
    junk = m_junk;
    NoteStateLocked();
    return r;
}

void Connection::Deliver() {
    std::vector<Kept> kept;
    kept.swap(m_kept);
    // Each kept message holds a reference on the bus, which is dropped under the bus's mutex
    // however the handlers end. Reading a message needs no lock: it is nobody else's.
    struct Release {
        Connection& connection;
        std::vector<Kept>& kept;
        ~Release() {
            std::lock_guard<std::mutex> guard(connection.m_busMutex);
            kept.clear();
        }
    } release{*this, kept};
    for (Kept& item : kept) {
        sd_bus_message* message = item.message.Get();
        if (item.call == nullptr) {
            // Out of memory while handling one message: that message is lost, the connection
            // is not.
            GuardedCall(
                [&] {
                    Dispatch(message);
                    return 0;
                },
                [](int) { return 0; });
            continue;
        }
        // The call's handler ends with CallDone, which releases the call.
        Call* call = item.call;
        m_current = call->slot;
        sd_bus_error error{};
        call->onReply(message, call->userdata, &error);
        sd_bus_error_free(&error);
        m_current = nullptr;
    }
}

void Connection::Plan(DeliverySource::PollPlan& plan) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    plan.fd = sd_bus_get_fd(m_bus.Get());
    int events = sd_bus_get_events(m_bus.Get());
    plan.events = static_cast<short>(events > 0 ? events : 0);
    uint64_t deadline = UINT64_MAX;
    plan.timeoutMs = -1;
    if (sd_bus_get_timeout(m_bus.Get(), &deadline) >= 0 && deadline != UINT64_MAX) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        uint64_t nowUsec = static_cast<uint64_t>(now.tv_sec) * 1000000u +
                           static_cast<uint64_t>(now.tv_nsec) / 1000u;
        uint64_t waitMs = deadline > nowUsec ? (deadline - nowUsec + 999) / 1000 : 0;
        plan.timeoutMs = waitMs > INT_MAX ? INT_MAX : static_cast<int>(waitMs);
    }
}

bool Connection::BusId(sd_id128_t& id) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    return sd_bus_get_bus_id(m_bus.Get(), &id) >= 0;
}

int Connection::NameCredentials(const std::string& uniqueName, uint64_t mask,
                                bus::CredsRef& creds) {
    std::lock_guard<std::mutex> guard(m_busMutex);
    const int r = sd_bus_get_name_creds(m_bus.Get(), uniqueName.c_str(), mask, creds.Out());
    NoteStateLocked();
    return r;
}

void Connection::NoteStateLocked() {
    uint64_t queued = 0;
    m_writeQueued.store(sd_bus_get_n_queued_write(m_bus.Get(), &queued) >= 0 && queued > 0,
                        std::memory_order_relaxed);
    m_open.store(sd_bus_is_open(m_bus.Get()) > 0, std::memory_order_relaxed);
}

Outcome Connection::FromError(int r, const sd_bus_error* error) {
    switch (-r) {
        case ENOTCONN:
        case ECONNRESET:
        case ECONNREFUSED:
        case EPIPE:
        case ESHUTDOWN:
        case ECHILD:
            return Outcome(Outcome::NO_BUS,
                           "the session bus connection is lost: " + Describe(error, r));
        default:
            break;
    }
    bool fromPeer =
        error != nullptr && sd_bus_error_is_set(error) && !StartsWith(error->name, "System.Error.");
    if (fromPeer) {
        const char* name = error->name;
        // The router had the call and went quiet or away before answering.
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY) ||
            sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT)) {
            return Outcome(Outcome::NO_ANSWER, "the router did not answer in time");
        }
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
            sd_bus_error_has_name(error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
            sd_bus_error_has_name(error, SD_BUS_ERROR_NO_SERVER) ||
            sd_bus_error_has_name(error, SD_BUS_ERROR_DISCONNECTED) ||
            StartsWith(name, "org.freedesktop.DBus.Error.Spawn.")) {
            return Outcome(Outcome::ROUTER_NOT_AVAILABLE,
                           "the router is not available: " + Describe(error, r));
        }
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_LIMITS_EXCEEDED)) {
            return Outcome(Outcome::TOO_LARGE, "too large for the router: " + Describe(error, r));
        }
        return Outcome(Outcome::REFUSED, "the router refused the call: " + Describe(error, r));
    }
    switch (-r) {
        case ETIMEDOUT:
            return Outcome(Outcome::NO_ANSWER, "the router did not answer in time");
        case ENOBUFS:
        case EMSGSIZE:
        case E2BIG:
            return Outcome(Outcome::TOO_LARGE, "the message is too large for the bus");
        case EINVAL:
            return Outcome(
                Outcome::INVALID_TEXT,
                "a text cannot travel on the bus (every text but the body must be UTF-8)");
        default:
            return Outcome(Outcome::INTERNAL, "bus failure: " + Describe(error, r));
    }
}

int Connection::OnMessage(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    Connection* connection = static_cast<Connection*>(self);
    // Out of memory while keeping one message: that message is lost, the connection is not.
    return GuardedCall([&] { return connection->Sort(message); }, [](int) { return 1; });
}

int Connection::Sort(sd_bus_message* message) {
    uint8_t kind = 0;
    if (sd_bus_message_get_type(message, &kind) < 0 || kind != SD_BUS_MESSAGE_SIGNAL) {
        return 0;  // replies and calls: sd-bus goes on with them
    }
    const char* sender = sd_bus_message_get_sender(message);
    const char* path = sd_bus_message_get_path(message);
    if (sender != nullptr && path != nullptr && m_uniqueName == sender &&
        strcmp(path, ZARN_PARTICIPANT_PATH) == 0) {
        return 1;  // our own broadcast comes back to us too: not for us
    }
    if (IsJunkLocked(message, path)) {
        ++m_junk;
        return 1;
    }
    m_kept.push_back(Kept{bus::MessageRef(sd_bus_message_ref(message)), nullptr});
    return 1;  // the matches have nothing to do
}

bool Connection::IsJunkLocked(sd_bus_message* message, const char* path) {
    if (path == nullptr || strcmp(path, ZARN_PARTICIPANT_PATH) != 0) {
        return false;
    }
    const bool event =
        sd_bus_message_is_signal(message, ZARN_PARTICIPANT_INTERFACE, ZARN_EVENT_SIGNAL) > 0;
    if (!event &&
        sd_bus_message_is_signal(message, ZARN_PARTICIPANT_INTERFACE, ZARN_CONSUMED_SIGNAL) <= 0) {
        return false;
    }
    // Both begin with the service id. An event of one not subscribed to came only by name,
    // an acknowledgement of one never sent on is for nothing: a peer inventing ids must not
    // cost the Launcher's lock per message.
    const char* serviceId = nullptr;
    if (sd_bus_message_read_basic(message, 's', &serviceId) < 0 || serviceId == nullptr) {
        return false;  // left for Dispatch, which drops what it cannot read
    }
    const bool known = m_subscriptions.count(serviceId) != 0 || m_expected.count(serviceId) != 0;
    if (known && sd_bus_message_rewind(message, 1) < 0) {
        return false;
    }
    return !known;
}

void Connection::Dispatch(sd_bus_message* message) {
    const char* sender = sd_bus_message_get_sender(message);
    const char* path = sd_bus_message_get_path(message);
    if (sd_bus_message_is_signal(message, BUS_NAME, "NameOwnerChanged")) {
        if (sender != nullptr && strcmp(sender, BUS_NAME) == 0) {
            OnNameOwnerChanged(message);
        }
        return;
    }
    if (sender == nullptr || path == nullptr) {
        return;
    }
    if (sd_bus_message_is_signal(message, ZARN_ROUTER_INTERFACE, ZARN_EVENT_SIGNAL)) {
        if (strcmp(path, ZARN_ROUTER_PATH) == 0 && !m_routerOwner.empty() &&
            m_routerOwner == sender) {
            m_handler.OnEvent(message, sender, true);
        }
        return;  // any other peer speaking for the router: dropped
    }
    if (strcmp(path, ZARN_PARTICIPANT_PATH) != 0) {
        return;  // our own broadcast's echo never gets here: Sort dropped it
    }
    if (sd_bus_message_is_signal(message, ZARN_PARTICIPANT_INTERFACE, ZARN_EVENT_SIGNAL)) {
        m_handler.OnEvent(message, sender, false);
        return;
    }
    if (sd_bus_message_is_signal(message, ZARN_PARTICIPANT_INTERFACE, ZARN_CONSUMED_SIGNAL)) {
        const char* serviceId = nullptr;
        uint64_t sequence = 0;
        if (sd_bus_message_read(message, ZARN_CONSUMED_SIGNATURE, &serviceId, &sequence) >= 0) {
            m_handler.OnConsumed(sender, serviceId, sequence);
        }
    }
}

void Connection::OnNameOwnerChanged(sd_bus_message* message) {
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) {
        return;
    }
    if (strcmp(name, ZARN_ROUTER_NAME) == 0) {
        m_routerOwner = newOwner;
        m_handler.OnRouterOwner(m_routerOwner);
    } else if (name[0] == ':' && newOwner[0] == '\0') {
        m_handler.OnConnectionGone(name);
    }
}

}  // namespace launcher
}  // namespace zarn
