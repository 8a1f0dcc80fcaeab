#include "Connection.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace zarn {
namespace launcher {

const char* const Connection::ROUTER_NAME = "com.orvix.zarn.Router";
const char* const Connection::ROUTER_PATH = "/com/orvix/zarn/Router";
const char* const Connection::ROUTER_INTERFACE = "com.orvix.zarn.Router1";

namespace {

const char* const BUS_NAME = "org.freedesktop.DBus";
const char* const BUS_PATH = "/org/freedesktop/DBus";
const char* const OWNER_MATCH =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='com.orvix.zarn.Router'";

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

std::string Describe(const sd_bus_error* error, int r) {
    if (error != nullptr && sd_bus_error_is_set(error) && error->message != nullptr) {
        return std::string(error->name) + ": " + error->message;
    }
    return strerror(-r);
}

class ErrorGuard {
public:
    ErrorGuard() = default;
    ~ErrorGuard() { sd_bus_error_free(&error); }
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;
    sd_bus_error error = SD_BUS_ERROR_NULL;
};

}  // namespace

Connection::Connection(EventHandler onEvent, OwnerHandler onOwner)
    : m_onEvent(std::move(onEvent)), m_onOwner(std::move(onOwner)) {}

Connection::~Connection() = default;

std::unique_ptr<Connection> Connection::Open(EventHandler onEvent, OwnerHandler onOwner,
                                             Outcome& failure) {
    std::unique_ptr<Connection> connection(new Connection(std::move(onEvent), std::move(onOwner)));
    int r = sd_bus_open_user(connection->m_bus.Out());
    if (r < 0) {
        failure = Outcome(Outcome::NO_BUS, std::string("no session bus: ") + strerror(-r));
        return nullptr;
    }
    sd_bus_set_description(connection->m_bus.Get(), "zarn-launcher");
    r = sd_bus_add_filter(connection->m_bus.Get(), connection->m_filter.Out(),
                          &Connection::OnMessage, connection.get());
    if (r >= 0) {
        // The subscription comes before the question, so that no change of owner falls between.
        r = sd_bus_add_match(connection->m_bus.Get(), connection->m_ownerMatch.Out(), OWNER_MATCH,
                             &Connection::OnNameOwnerChanged, connection.get());
    }
    if (r < 0) {
        failure = Outcome(Outcome::NO_BUS, std::string("no session bus: ") + strerror(-r));
        return nullptr;
    }
    ErrorGuard guard;
    Message reply;
    r = sd_bus_call_method(connection->m_bus.Get(), BUS_NAME, BUS_PATH, BUS_NAME, "GetNameOwner",
                           &guard.error, reply.Out(), "s", ROUTER_NAME);
    const char* owner = nullptr;
    if (r >= 0 && sd_bus_message_read(reply.Get(), "s", &owner) >= 0 && owner != nullptr) {
        connection->m_routerOwner = owner;
    } else if (!connection->IsOpen()) {
        failure = FromError(r < 0 ? r : -ENOTCONN, &guard.error);
        return nullptr;
    }
    // Any other failure means nobody owns the name yet; the first call will start the router.
    return connection;
}

Outcome Connection::Build(const char* member, const Appender& append, Message& call) {
    int r = sd_bus_message_new_method_call(m_bus.Get(), call.Out(), ROUTER_NAME, ROUTER_PATH,
                                           ROUTER_INTERFACE, member);
    if (r >= 0) {
        r = append(call.Get());
    }
    if (r < 0) {
        return FromError(r, nullptr);
    }
    return Outcome();
}

Outcome Connection::Call(const char* member, const Appender& append, Message* reply) {
    Message call;
    Outcome outcome = Build(member, append, call);
    if (!outcome.Ok()) {
        return outcome;
    }
    ErrorGuard guard;
    Message answer;
    int r = sd_bus_call(m_bus.Get(), call.Get(), CALL_TIMEOUT_USEC, &guard.error, answer.Out());
    if (r < 0) {
        return FromError(r, &guard.error);
    }
    if (m_routerOwner.empty()) {
        // Whoever answered on the name owns it; the NameOwnerChanged signal saying so may still
        // wait in the queue.
        const char* sender = sd_bus_message_get_sender(answer.Get());
        if (sender != nullptr) {
            m_routerOwner = sender;
        }
    }
    if (reply != nullptr) {
        *reply = std::move(answer);
    }
    return Outcome();
}

Outcome Connection::Send(const char* member, const Appender& append, bool autoStart) {
    Message call;
    Outcome outcome = Build(member, append, call);
    if (!outcome.Ok()) {
        return outcome;
    }
    int r = sd_bus_message_set_expect_reply(call.Get(), 0);
    if (r >= 0) {
        r = sd_bus_message_set_auto_start(call.Get(), autoStart ? 1 : 0);
    }
    if (r >= 0) {
        r = sd_bus_send(m_bus.Get(), call.Get(), nullptr);
    }
    uint64_t queued = 0;
    if (r >= 0 && sd_bus_get_n_queued_write(m_bus.Get(), &queued) >= 0 && queued > 0) {
        // Writing it out here keeps the write queue bounded by the socket, so a fast sender
        // waits for the bus instead of piling up memory.
        r = sd_bus_flush(m_bus.Get());
    }
    if (r < 0) {
        return FromError(r, nullptr);
    }
    return Outcome();
}

int Connection::Process() {
    return sd_bus_process(m_bus.Get(), nullptr);
}

void Connection::Plan(DeliverySource::PollPlan& plan) {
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

bool Connection::HasQueuedInput() {
    uint64_t queued = 0;
    return sd_bus_get_n_queued_read(m_bus.Get(), &queued) >= 0 && queued > 0;
}

bool Connection::IsOpen() {
    return sd_bus_is_open(m_bus.Get()) > 0;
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
    if (!sd_bus_message_is_signal(message, ROUTER_INTERFACE, "Event")) {
        return 0;  // not ours: let sd-bus go on with it
    }
    const char* path = sd_bus_message_get_path(message);
    const char* sender = sd_bus_message_get_sender(message);
    if (path == nullptr || strcmp(path, ROUTER_PATH) != 0 || sender == nullptr ||
        connection->m_routerOwner.empty() || connection->m_routerOwner != sender) {
        return 1;  // another peer speaking for the router: dropped
    }
    try {
        connection->m_onEvent(message);
    } catch (...) {
        // Out of memory while copying one event: that event is lost, the connection is not.
    }
    return 1;
}

int Connection::OnNameOwnerChanged(sd_bus_message* message, void* self, sd_bus_error* /*error*/) {
    Connection* connection = static_cast<Connection*>(self);
    const char* sender = sd_bus_message_get_sender(message);
    if (sender == nullptr || strcmp(sender, BUS_NAME) != 0 ||
        !sd_bus_message_is_signal(message, BUS_NAME, "NameOwnerChanged")) {
        return 0;
    }
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 ||
        strcmp(name, ROUTER_NAME) != 0) {
        return 0;
    }
    try {
        connection->m_routerOwner = newOwner;
        connection->m_onOwner(connection->m_routerOwner);
    } catch (...) {
        connection->m_routerOwner.clear();  // unknown is safe: the next call asks again
    }
    return 0;
}

}  // namespace launcher
}  // namespace zarn
