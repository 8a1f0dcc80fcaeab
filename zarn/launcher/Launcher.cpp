#include "Launcher.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "RecordText.h"

namespace zarn {
namespace launcher {

namespace {

// Work done under the lock per Pump, so that callbacks and other callers get their turn.
const int MAX_STEPS_PER_PUMP = 64;
// How long the delivery thread rests after a failure that left the connection open.
const int RETRY_AFTER_FAILURE_MS = 10;
// Suite messages are routed by the destinations in their body, which the router may fail to
// read; that refusal has to reach the caller.
const char* const SUITE_TYPE_PREFIX = "tesral.SuiteMessage.";

// Whether the router can only take this event, so that waiting for its answer tells nothing:
// it refuses empty ids and types, overlong texts and unreadable suite bodies, and those go the
// confirmed way.
bool MayGoUnconfirmed(const char* serviceId, const char* type, const char* appId,
                      const char* auxText1, size_t bytes) {
    const size_t shortText = Launcher::UNCONFIRMED_TEXT_MAX_BYTES;
    return bytes <= Launcher::UNCONFIRMED_EVENT_MAX_BYTES && serviceId[0] != '\0' &&
           type[0] != '\0' && strlen(serviceId) <= shortText && strlen(type) <= shortText &&
           strlen(appId) <= shortText && strlen(auxText1) <= shortText &&
           strncmp(type, SUITE_TYPE_PREFIX, strlen(SUITE_TYPE_PREFIX)) != 0;
}

}  // namespace

Launcher& Launcher::Instance() {
    // Never destroyed: see the header.
    static Launcher* const instance = new Launcher();
    return *instance;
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
    if (m_link.connection && m_link.pid != getpid()) {
        // Deliberately leaked: closing would act on the parent's connection, and joining
        // would wait for a thread that does not exist here.
        m_link.connection.release();
        m_link.delivery.release();
        m_link = Link();
        for (std::unique_ptr<DeliveryThread>& orphan : m_orphans) {
            orphan.release();
        }
        m_orphans.clear();
        m_registeredOwner.clear();
    }
}

Outcome Launcher::ConnectLocked(std::unique_lock<std::mutex>& lock) {
    ForgetParentLinkLocked();
    while (m_link.connection && !m_link.connection->IsOpen()) {
        Link broken = std::move(m_link);
        m_link = Link();
        m_registeredOwner.clear();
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
    std::unique_ptr<Connection> connection =
        Connection::Open([this](sd_bus_message* message) { OnEventLocked(message); },
                         [this](const std::string& owner) { OnOwnerLocked(owner); }, failure);
    if (!connection) {
        return failure;
    }
    try {
        m_link.delivery.reset(new DeliveryThread(*this));
    } catch (const std::exception& error) {
        return Outcome(Outcome::INTERNAL, std::string("cannot start delivery: ") + error.what());
    }
    m_link.connection = std::move(connection);
    m_link.pid = getpid();
    m_registeredOwner.clear();
    // After a lost connection the registrations are still wanted; the delivery thread makes
    // them at once, so that a host that only listens keeps receiving.
    m_reRegister = !m_registrations.empty();
    return Outcome();
}

Outcome Launcher::RegisterAllLocked() {
    Connection& connection = *m_link.connection;
    for (const Registration& registration : m_registrations) {
        const char* serviceId = registration.serviceId.c_str();
        Outcome outcome = connection.Call(
            "Register",
            [serviceId](sd_bus_message* call) {
                return sd_bus_message_append(call, "s", serviceId);
            },
            nullptr);
        if (!outcome.Ok()) {
            return outcome;
        }
    }
    if (!m_registrations.empty()) {
        m_registeredOwner = connection.RouterOwner();
    }
    m_reRegister = false;
    return Outcome();
}

void Launcher::WakeIfQueuedLocked() {
    if (m_link.delivery && m_link.connection && m_link.connection->HasQueuedInput()) {
        m_link.delivery->Wake();
    }
}

Outcome Launcher::Dispatch(const char* serviceId, const EventData_& event) {
    const char* id = RecordText::OrEmpty(serviceId);
    const char* type = RecordText::OrEmpty(event.type);
    const char* appId = RecordText::OrEmpty(event.appId);
    const char* auxText1 = RecordText::OrEmpty(event.auxText1);
    const char* data = RecordText::OrEmpty(event.data);
    const int32_t scope = event.scope;
    const size_t dataSize = strlen(data);
    size_t bytes = strlen(id) + strlen(type) + strlen(appId) + strlen(auxText1) + dataSize;
    if (bytes > MAX_EVENT_TEXT_BYTES) {
        return Outcome(Outcome::TOO_LARGE, "the event has " + std::to_string(bytes) +
                                               " bytes of text; the bus carries at most " +
                                               std::to_string(MAX_EVENT_TEXT_BYTES));
    }
    Connection::Appender append = [&](sd_bus_message* call) {
        // The body travels as bytes: the bus checks nothing in it, and it need not be UTF-8.
        int r = sd_bus_message_append(call, "ssiss", id, type, scope, appId, auxText1);
        return r < 0 ? r : sd_bus_message_append_array(call, 'y', data, dataSize);
    };

    std::unique_lock<std::mutex> lock(m_mutex);
    Outcome outcome = ConnectLocked(lock);
    if (!outcome.Ok()) {
        return outcome;
    }
    Connection& connection = *m_link.connection;
    const std::string& owner = connection.RouterOwner();
    const bool confirmedRouter = !owner.empty() && owner == m_registeredOwner;
    if (confirmedRouter && MayGoUnconfirmed(id, type, appId, auxText1, bytes)) {
        // The router is up and holds our registrations: the bus delivers in order, and an
        // answer per event would cost a round trip each.
        return connection.Send("Dispatch", append, true);
    }
    if (!confirmedRouter) {
        // The router is new or not running (the call below starts it): register first, so that
        // answers to this very event reach us.
        outcome = RegisterAllLocked();
        if (outcome.Code() == Outcome::ROUTER_NOT_AVAILABLE || outcome.Code() == Outcome::NO_BUS ||
            outcome.Code() == Outcome::NO_ANSWER) {
            WakeIfQueuedLocked();
            return outcome;
        }
    }
    outcome = connection.Call("Dispatch", append, nullptr);
    if (outcome.Ok() && m_registrations.empty()) {
        m_registeredOwner = connection.RouterOwner();
    }
    WakeIfQueuedLocked();
    return outcome;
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
    Outcome outcome = ConnectLocked(lock);
    if (!outcome.Ok()) {
        return outcome;
    }
    outcome = RegisterAllLocked();
    WakeIfQueuedLocked();
    return outcome;
}

Outcome Launcher::CallRouter(const char* member, const Connection::Appender& append,
                             const ReplyReader& read) {
    std::unique_lock<std::mutex> lock(m_mutex);
    Outcome outcome = ConnectLocked(lock);
    if (!outcome.Ok()) {
        return outcome;
    }
    Connection::Message reply;
    outcome = m_link.connection->Call(member, append, &reply);
    if (outcome.Ok()) {
        int r = read(reply.Get());
        if (r < 0) {
            outcome =
                Outcome(Outcome::REFUSED, std::string("unexpected answer from the router to ") +
                                              member + ": " + strerror(-r));
        }
    }
    WakeIfQueuedLocked();
    return outcome;
}

void Launcher::Terminate() {
    Link old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ForgetParentLinkLocked();
        if (m_link.connection && m_link.connection->IsOpen() &&
            !m_link.connection->RouterOwner().empty()) {
            for (const Registration& registration : m_registrations) {
                const char* serviceId = registration.serviceId.c_str();
                // Leaving the bus removes us as well; this only says it sooner. Never start a
                // router just to tell it that.
                m_link.connection->Send(
                    "Unregister",
                    [serviceId](sd_bus_message* call) {
                        return sd_bus_message_append(call, "s", serviceId);
                    },
                    false);
            }
        }
        m_registrations.clear();
        m_registeredOwner.clear();
        m_reRegister = false;
        old = std::move(m_link);
        m_link = Link();
        if (old.delivery) {
            old.delivery->RequestStop();
        }
    }
    Retire(std::move(old));
    JoinOrphans();
}

bool Launcher::Pump(const std::atomic<bool>& stop, std::vector<PendingEvent>& batch,
                    PollPlan& plan) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (stop.load() || !m_link.connection) {
        return false;
    }
    Connection& connection = *m_link.connection;
    m_batch = &batch;
    int r = 0;
    int steps = 0;
    for (; steps < MAX_STEPS_PER_PUMP; ++steps) {
        r = connection.Process();
        if (r <= 0) {
            break;
        }
    }
    m_batch = nullptr;
    if (!connection.IsOpen()) {
        return false;  // the next call from the host connects again
    }
    if (m_reRegister && !connection.RouterOwner().empty()) {
        RegisterAllLocked();
        plan.again = true;  // the calls may have queued messages
    }
    connection.Plan(plan);
    if (steps == MAX_STEPS_PER_PUMP) {
        plan.again = true;
    } else if (r < 0) {
        plan.timeoutMs = RETRY_AFTER_FAILURE_MS;
    }
    return true;
}

void Launcher::OnEventLocked(sd_bus_message* message) {
    if (m_batch == nullptr) {
        return;
    }
    const char* serviceId = nullptr;
    const char* type = nullptr;
    int32_t scope = 0;
    const char* appId = nullptr;
    const char* auxText1 = nullptr;
    const void* data = nullptr;
    size_t dataSize = 0;
    int32_t auxNumber = 0;
    const char* auxText2 = nullptr;
    if (sd_bus_message_read(message, "ssiss", &serviceId, &type, &scope, &appId, &auxText1) < 0 ||
        sd_bus_message_read_array(message, 'y', &data, &dataSize) < 0 ||
        sd_bus_message_read(message, "is", &auxNumber, &auxText2) < 0) {
        return;  // not the Event we know: dropped
    }
    if (dataSize > 0 && memchr(data, '\0', dataSize) != nullptr) {
        // The host reads the body as one NUL-terminated text: rather dropped than cut short.
        return;
    }
    const Registration* target = nullptr;
    for (const Registration& registration : m_registrations) {
        if (registration.serviceId == serviceId) {
            target = &registration;
            break;
        }
    }
    if (target == nullptr) {
        return;
    }
    EventData_ record{};
    record.type = RecordText::Copy(type);
    record.scope = scope;
    record.appId = RecordText::Copy(appId);
    record.auxText1 = RecordText::Copy(auxText1);
    record.data = RecordText::Copy(data, dataSize);
    record.auxNumber = auxNumber;
    record.auxText2 = RecordText::Copy(auxText2);
    record.fatalError = 0;
    PendingEvent pending(target->callback, target->context, record);
    if (record.type == nullptr || record.appId == nullptr || record.auxText1 == nullptr ||
        record.data == nullptr || record.auxText2 == nullptr) {
        return;  // out of memory: the event is dropped rather than delivered cut short
    }
    m_batch->push_back(std::move(pending));
}

void Launcher::OnOwnerLocked(const std::string& owner) {
    if (!owner.empty() && owner != m_registeredOwner && !m_registrations.empty()) {
        m_reRegister = true;
    }
}

}  // namespace launcher
}  // namespace zarn
