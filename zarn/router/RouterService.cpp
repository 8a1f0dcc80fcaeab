/*
 * Serves the router's object on the bus and sends its events back as signals. A method call enters
 * through zarn_router_method and Handle, which finds the serving function by name; Serve runs it
 * only after CheckCaller has accepted the sender and recorded it in m_callers. Changes to the
 * participant table arm a timer through SchedulePush, and when it fires Push sends each
 * registration the current endpoint list. A connection that leaves is noticed through
 * NameOwnerChanged, which removes both its registrations and its m_callers entry.
 */
#include "RouterService.h"

#include <GetEndPointsMessage.h>
#include <MessageTypes.h>
#include <TesralMessageLib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "GuardedCall.h"
#include "RouterVTable.h"

namespace zarn {
namespace router {

namespace api = orvix::tesral::api;
namespace impl = orvix::tesral::impl;

namespace {

// The element type of a participant's array of specifiers, as its piece of the entry says.
constexpr const char* SPECIFIER = &ZARN_PARTICIPANT_SPECIFIERS[1];
// Three bytes are the array sign, one type character and the closing NUL, so a pointer to the
// second byte is itself a complete type string: \"as\" would give \"s\".
static_assert(ZARN_PARTICIPANT_SPECIFIERS[0] == 'a' && sizeof(ZARN_PARTICIPANT_SPECIFIERS) == 3,
              "the specifiers are one array of a basic type");

// sd_bus_error_set fills the error and returns a negative errno, so returning its result is enough
// to refuse the call. The other refusals here work the same way.
int TooLong(sd_bus_error* error) {
    return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "Argument too long");
}

// The (i code, s message) answer of the account and preference methods.
int ReplyStatus(sd_bus_message* m, int32_t code, const char* message) {
    // To the bus this is a successful reply even when the code is not 0. Report therefore does not
    // see such failures, which is why the preference methods call ReportStorage.
    return sd_bus_reply_method_return(m, ZARN_STATUS_OUT, code, message);
}

// Counts bytes, not characters, and a text of exactly the limit still passes. The texts must not
// be null.
bool AnyTooLong(std::initializer_list<const char*> texts, size_t limit) {
    for (const char* text : texts) {
        if (std::strlen(text) > limit) {
            return true;
        }
    }
    return false;
}

// Only the router speaks with its own application id.
int ReservedAppId(sd_bus_error* error) {
    return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                            "The application id " ZARN_ROUTER_APP_ID " is the router's own");
}

}  // namespace

// The service takes its own reference to the bus. The answerer borrows m_participants instead of
// copying it, so an answer shows the table as it is at the moment of the call.
RouterService::RouterService(sd_bus* bus, PreferenceStore& preferences, const AppRegistry& registry)
    : m_bus(sd_bus_ref(bus)),
      m_pushDue(false),
      m_preferences(preferences),
      m_registry(registry),
      m_answerer(m_participants, registry),
      m_loggedIn(false) {}

RouterService::~RouterService() = default;

int RouterService::Start() {
    // The object is published before the name is requested, so a call sent to the name finds it in
    // place. The bus keeps this as a plain pointer, so the service must stay at its address.
    int r = sd_bus_add_object_vtable(m_bus.Get(), m_objectSlot.Out(), ZARN_ROUTER_PATH,
                                     ZARN_ROUTER_INTERFACE, zarn_router_vtable, this);
    if (r < 0) {
        return r;
    }
    // Installed before the name is taken, so that no participant can leave unnoticed.
    r = sd_bus_match_signal(m_bus.Get(), m_ownerSlot.Out(), "org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                            OnNameOwnerChanged, this);
    if (r < 0) {
        return r;
    }
    // With no flags the request neither waits in a queue nor replaces an owner. If another router
    // holds the name, -EEXIST comes back, which main reports in words of its own.
    return sd_bus_request_name(m_bus.Get(), ZARN_ROUTER_NAME, 0);
}

// Keeps two columns of the method list, the member's name and the function that serves it. A new
// method needs its row in that list to be found by Handle.
#define ZARN_SERVICE_METHOD(member, signature, in_names, result, out_names, function) \
    {member, &RouterService::function},
const RouterService::MethodRow RouterService::METHODS[] = {
    ZARN_ROUTER_METHODS(ZARN_SERVICE_METHOD)};
#undef ZARN_SERVICE_METHOD

int RouterService::Handle(sd_bus_message* m, sd_bus_error* error) {
    // sd-bus calls only for the members of the object table, which has a row for each.
    const char* member = sd_bus_message_get_member(m);
    Serving serve = nullptr;
    for (const MethodRow& method : METHODS) {
        if (member != nullptr && std::strcmp(method.member, member) == 0) {
            serve = method.serve;
            break;
        }
    }
    // A negative result makes sd-bus send an error to the caller. The result is settled before the
    // logging and activity step below, whose own outcome is dropped and cannot change the answer.
    int r = serve != nullptr
                ? Serve(serve, m, error)
                : sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "Unknown method");
    // Only the log line is lost.
    GuardedHandler([&] {
        Report(m, r, error);
        // Refused calls count as activity too, since the result is not looked at.
        if (m_onActivity) {
            m_onActivity();
        }
        return 0;
    });
    return r;
}

void RouterService::Report(sd_bus_message* m, int r, const sd_bus_error* error) {
    if (m_log == nullptr || r >= 0) {
        return;
    }
    // Names only: the method, the caller's unique name and the error; never an argument.
    const char* member = sd_bus_message_get_member(m);
    const char* sender = sd_bus_message_get_sender(m);
    std::string line = std::string(member != nullptr ? member : "a call") + " from " +
                       (sender != nullptr ? sender : "an unknown caller");
    // Running out of memory and the Failed error count as the router's own failures, and other
    // negative results as refusals. An overlong argument is thus logged as refused, an unexpected
    // exception in a serving function as failed.
    bool failed = r == -ENOMEM ||
                  (sd_bus_error_is_set(error) && sd_bus_error_has_name(error, SD_BUS_ERROR_FAILED));
    if (sd_bus_error_is_set(error)) {
        line += ": " + std::string(error->name);
        if (error->message != nullptr) {
            line += std::string(" (") + error->message + ")";
        }
    } else {
        // Without a filled error, as when reading the arguments failed, the number is all there
        // is. It is a negative errno, hence the sign change.
        line += std::string(": ") + std::strerror(-r);
    }
    m_log->Write(failed ? RouterLog::Kind::FAILURE : RouterLog::Kind::REFUSED,
                 (failed ? "failed " : "refused ") + line);
}

int RouterService::Serve(Serving serve, sd_bus_message* m, sd_bus_error* error) {
    // The bus library is C: no exception may travel through it.
    return GuardedCall(
        [&] {
            // The check comes before any argument is read, and serving functions rely on it: after
            // it there is a sender with an entry in m_callers.
            int r = CheckCaller(m, error);
            if (r < 0) {
                return r;
            }
            return (this->*serve)(m, error);
        },
        [error](int failure) {
            // Out of memory goes back as the bare number. Anything else becomes the Failed error
            // with a fixed text, so no detail of the exception reaches the caller.
            return failure == -ENOMEM
                       ? failure
                       : sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Internal error");
        });
}

int RouterService::CheckCaller(sd_bus_message* m, sd_bus_error* error) {
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Caller unknown");
    }
    // Only accepted callers are ever entered, so being found here is enough. The bus does not hand
    // out a unique name again while it runs, so an entry cannot pass to another connection.
    if (m_callers.count(sender) != 0) {
        return 0;
    }
    // Asking the bus costs a round trip, so each connection is asked about once; the pid and
    // the process name are kept for its registrations. The name comes from /proc, which a
    // process that has just gone no longer has: then only the uid is asked for again.
    bus::CredsRef creds;
    int r = sd_bus_query_sender_creds(
        m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_PID | SD_BUS_CREDS_COMM | SD_BUS_CREDS_AUGMENT,
        creds.Out());
    if (r < 0) {
        r = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, creds.Out());
    }
    ParticipantTable::Credentials credentials;
    if (r >= 0) {
        r = sd_bus_creds_get_euid(creds.Get(), &credentials.uid);
    }
    if (r < 0) {
        // Most often the caller left before the bus could say who it was; still refused.
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "The caller's user is unknown");
    }
    if (credentials.uid != geteuid()) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                "The router serves only its own user");
    }
    // After the second, smaller query there may be no pid; 0 then stands for unknown, and the
    // process name stays empty.
    if (sd_bus_creds_get_pid(creds.Get(), &credentials.pid) < 0) {
        credentials.pid = 0;
    }
    const char* comm = nullptr;
    if (sd_bus_creds_get_comm(creds.Get(), &comm) >= 0 && comm != nullptr) {
        // The text belongs to the credentials object, so it is copied before that object goes.
        credentials.processName = comm;
    }
    // This must stay behind the uid comparison, because an entry means acceptance to later calls.
    // A refused caller gets no entry and is asked about again next time.
    m_callers.emplace(sender, std::move(credentials));
    return 0;
}

int RouterService::OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<RouterService*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    // The three texts are the name, its old owner and its new one. A connection leaving reads as
    // :1.42, :1.42 and an empty text; a name such as the router's own does not begin with a colon
    // and is ignored below.
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) {
        return 0;
    }
    // A unique name losing its owner is a connection that left the bus.
    if (name[0] == ':' && newOwner[0] == '\0') {
        // Out of memory for one name: the entry stays until the next change of that name.
        GuardedHandler([&] {
            std::string endPointId(name);
            // One connection may be registered for several services. All its registrations go at
            // once, and a single push covers them.
            if (self->m_participants.RemoveConnection(endPointId) > 0) {
                self->SchedulePush();
                // Only a participant's leaving counts: any connection coming and going on the
                // bus must not keep an idle router alive.
                if (self->m_onActivity) {
                    self->m_onActivity();
                }
            }
            // Done for callers without a registration as well, since CheckCaller records whoever
            // calls; otherwise m_callers would grow with each short-lived client.
            self->m_callers.erase(endPointId);
            return 0;
        });
    }
    return 0;
}

int RouterService::Register(sd_bus_message* m, sd_bus_error* error) {
    const char* serviceId = nullptr;
    // The texts read from a message point into it and live as long as it does, so they are used
    // here without being copied or freed.
    int r = sd_bus_message_read(m, ZARN_REGISTER_IN, &serviceId);
    if (r < 0) {
        return r;
    }
    if (serviceId[0] == '\0') {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Empty service id");
    }
    if (AnyTooLong({serviceId}, MAX_TEXT_LENGTH)) {
        return TooLong(error);
    }
    // CheckCaller has recorded the sender.
    const char* sender = sd_bus_message_get_sender(m);
    switch (m_participants.Add(sender, serviceId, m_callers.at(sender))) {
        case ParticipantTable::AddResult::LIMIT_REACHED:
            return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "Too many registrations");
        case ParticipantTable::AddResult::ADDED:
            SchedulePush();
            break;
        // Registering again is no error: the caller gets the same empty reply, and no push is due
        // because the list is unchanged.
        case ParticipantTable::AddResult::ALREADY_REGISTERED:
            break;
    }
    return sd_bus_reply_method_return(m, nullptr);
}

int RouterService::Unregister(sd_bus_message* m, sd_bus_error*) {
    const char* serviceId = nullptr;
    int r = sd_bus_message_read(m, ZARN_UNREGISTER_IN, &serviceId);
    if (r < 0) {
        return r;
    }
    // Unregistering a service the caller is not registered for also succeeds; it merely causes no
    // push.
    if (m_participants.Remove(sd_bus_message_get_sender(m), serviceId)) {
        SchedulePush();
    }
    return sd_bus_reply_method_return(m, nullptr);
}

int RouterService::SetAppId(sd_bus_message* m, sd_bus_error* error) {
    const char* serviceId = nullptr;
    const char* appId = nullptr;
    int r = sd_bus_message_read(m, ZARN_SET_APP_ID_IN, &serviceId, &appId);
    if (r < 0) {
        return r;
    }
    if (AnyTooLong({serviceId, appId}, MAX_TEXT_LENGTH)) {
        return TooLong(error);
    }
    if (std::strcmp(appId, ZARN_ROUTER_APP_ID) == 0) {
        return ReservedAppId(error);
    }
    // The table's result only decides whether a push is scheduled. The caller gets the same empty
    // reply either way.
    if (m_participants.SetAppId(sd_bus_message_get_sender(m), serviceId, appId)) {
        SchedulePush();
    }
    return sd_bus_reply_method_return(m, nullptr);
}

int RouterService::Dispatch(sd_bus_message* m, sd_bus_error* error) {
    bus::Event event;
    int r = bus::ReadDispatch(m, event);
    if (r < 0) {
        return r;
    }
    if (event.serviceId[0] == '\0' || event.type[0] == '\0') {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Empty service id or type");
    }
    // The data is not measured here; it has a limit of its own further down, and going over that
    // is answered differently.
    if (AnyTooLong({event.serviceId, event.type, event.appId, event.auxText1}, MAX_TEXT_LENGTH)) {
        return TooLong(error);
    }
    if (std::strcmp(event.appId, ZARN_ROUTER_APP_ID) == 0) {
        return ReservedAppId(error);
    }
    if (!impl::IsRequestType(event.type)) {
        // Participants send these to each other; the router has nobody to pass them to.
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                "Only requests are dispatched to the router");
    }
    // CheckCaller has made sure there is a sender.
    const char* sender = sd_bus_message_get_sender(m);
    // Requests want no reply: a refusal is answered as an error message event.
    r = sd_bus_message_get_expect_reply(m) ? sd_bus_reply_method_return(m, nullptr) : 0;
    // From here on the method reply may already be sent, so a bus error is no longer possible and
    // a refusal travels as an event. A NUL has to be refused because the body readers take a C
    // string and would see only the part before it.
    if (event.dataSize > MAX_REQUEST_DATA_LENGTH ||
        std::memchr(event.data, '\0', event.dataSize) != nullptr) {
        Answer(sender, event.serviceId, api::ErrorMessage::TYPE,
               RequestAnswerer::ErrorBody(
                   std::string("The request ") + event.type + " is too large or holds a NUL byte",
                   RequestAnswerer::UNREADABLE_REQUEST));
        return r;
    }
    // Comes before the answer is built, because an endpoint answer prefers the application id in
    // the table to the one in the request.
    if (m_participants.SetAppId(sender, event.serviceId, event.appId)) {
        SchedulePush();
    }
    RequestAnswerer::Answer answer = m_answerer.Respond(RequestAnswerer::Request{
        event.serviceId, event.type,
        std::string(static_cast<const char*>(event.data), event.dataSize), sender, event.appId});
    // The result of sending the event is dropped; what is returned concerns the method reply only.
    Answer(sender, event.serviceId, answer.type, answer.data);
    return r;
}

int RouterService::Answer(const char* destination, const char* serviceId, const std::string& type,
                          const std::string& data) {
    // The event only points at the caller's strings, which outlive it because the signal is built
    // and sent before this function returns. The application id is the one that SetAppId and
    // Dispatch refuse from participants, so it marks the event as the router's.
    bus::Event event;
    event.serviceId = serviceId;
    event.type = type.c_str();
    event.appId = ZARN_ROUTER_APP_ID;
    event.data = data.data();
    event.dataSize = data.size();
    bus::MessageRef signal;
    int r = bus::NewEventSignal(m_bus.Get(), ZARN_ROUTER_PATH, ZARN_ROUTER_INTERFACE, destination,
                                event, signal);
    if (r >= 0) {
        // A signal to a connection that has just left is dropped by the bus; nothing to undo.
        r = sd_bus_send(m_bus.Get(), signal.Get(), nullptr);
    }
    return r;
}

void RouterService::SchedulePush() {
    // A push already due will show this change too, so ten registrations within the delay cost one
    // push. The timer is not moved back, so a steady stream of changes cannot postpone it forever.
    if (m_pushDue) {
        return;
    }
    sd_event* loop = sd_bus_get_event(m_bus.Get());
    if (loop == nullptr) {
        return;  // not attached to a loop (tests of the parts): nobody to push to
    }
    // The timer is made once and fires once per arming, so later pushes set a new time and switch
    // it on again. The accuracy of 0 selects sd-event's default of 250 ms, by which a push may
    // come later than the delay.
    if (!m_pushTimer) {
        if (sd_event_add_time_relative(loop, m_pushTimer.Out(), CLOCK_MONOTONIC, PUSH_DELAY_USEC, 0,
                                       &RouterService::OnPushTime, this) < 0) {
            return;
        }
    } else if (sd_event_source_set_time_relative(m_pushTimer.Get(), PUSH_DELAY_USEC) < 0 ||
               sd_event_source_set_enabled(m_pushTimer.Get(), SD_EVENT_ONESHOT) < 0) {
        return;
    }
    // Set only once the timer is armed. After a failure it stays false, so the next change tries
    // again instead of waiting for a timer that will not fire.
    m_pushDue = true;
}

int RouterService::OnPushTime(sd_event_source*, uint64_t, void* userdata) {
    auto* self = static_cast<RouterService*>(userdata);
    // Cleared before pushing, so that a Push ended by an exception does not block later ones.
    self->m_pushDue = false;
    return GuardedHandler([self] {
        self->Push();
        return 0;
    });
}

void RouterService::Push() {
    // Goes by registration, not by connection: one connection in two services gets two lists. Five
    // participants of one service mean five signals with five endpoints each. Sending does not
    // change the table, so the index and the reference stay valid.
    for (size_t i = 0; i < m_participants.Size(); ++i) {
        const ParticipantTable::Participant& participant = m_participants.At(i);
        // Builds the same answer that a dispatched endpoint request would get, so participants
        // need no second way of reading it.
        RequestAnswerer::Answer answer = m_answerer.Respond(
            RequestAnswerer::Request{participant.serviceId, impl::GetEndPointsMessage::TYPE,
                                     "<data/>", participant.endPointId, participant.appId});
        Answer(participant.endPointId.c_str(), participant.serviceId.c_str(), answer.type,
               answer.data);
    }
}

int RouterService::ListParticipants(sd_bus_message* m, sd_bus_error* error) {
    const char* serviceId = nullptr;
    int r = sd_bus_message_read(m, ZARN_LIST_PARTICIPANTS_IN, &serviceId);
    if (r < 0) {
        return r;
    }
    if (AnyTooLong({serviceId}, MAX_TEXT_LENGTH)) {
        return TooLong(error);
    }
    // The specifiers of the desktop entries that name each application id (X-Tesral-AppId),
    // read once for the whole answer.
    const std::vector<AppRegistry::Entry> entries = m_registry.Scan();
    bus::MessageRef reply;
    r = sd_bus_message_new_method_return(m, reply.Out());
    // From here the first failure stays in r and the remaining steps are skipped. A half-built
    // reply is then never sent, and the caller gets the error instead.
    if (r >= 0) {
        r = sd_bus_message_open_container(reply.Get(), 'a', "(" ZARN_PARTICIPANT_ENTRY ")");
    }
    for (const ParticipantTable::Participant* participant : m_participants.OfService(serviceId)) {
        const ParticipantTable::Credentials& who = participant->credentials;
        if (r >= 0) r = sd_bus_message_open_container(reply.Get(), 'r', ZARN_PARTICIPANT_ENTRY);
        if (r >= 0) {
            // The call is variadic, so nothing converts the arguments to the types in the format;
            // the casts give the two ids a fixed width of 32 bits.
            r = sd_bus_message_append(reply.Get(), ZARN_PARTICIPANT_FIELDS,
                                      participant->endPointId.c_str(), participant->appId.c_str(),
                                      static_cast<uint32_t>(who.pid),
                                      static_cast<uint32_t>(who.uid), who.processName.c_str());
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(reply.Get(), 'a', SPECIFIER);
        }
        for (const AppRegistry::Entry& entry : entries) {
            // An entry without an application id must be skipped explicitly, or it would match
            // each participant whose own id is empty.
            if (entry.appId.empty() || entry.appId != participant->appId) continue;
            for (const std::string& specifier : entry.specifiers) {
                if (r >= 0) {
                    r = sd_bus_message_append(reply.Get(), SPECIFIER, specifier.c_str());
                }
            }
        }
        // Closes the inner array first, then the participant's structure. A participant without
        // matching entries keeps an empty array.
        if (r >= 0) r = sd_bus_message_close_container(reply.Get());
        if (r >= 0) r = sd_bus_message_close_container(reply.Get());
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(reply.Get());
    }
    if (r >= 0) {
        r = sd_bus_send(m_bus.Get(), reply.Get(), nullptr);
    }
    return r;
}

int RouterService::Login(sd_bus_message* m, sd_bus_error* error) {
    const char* user = nullptr;
    const char* text2 = nullptr;
    const char* text3 = nullptr;
    int flag = 0;
    int productCycle = 0;
    int r = sd_bus_message_read(m, ZARN_LOGIN_IN, &user, &text2, &text3, &flag, &productCycle);
    if (r < 0) {
        return r;
    }
    if (AnyTooLong({user, text2, text3}, MAX_TEXT_LENGTH)) {
        return TooLong(error);
    }
    // Told through the status, not as a bus error. Whoever was logged in before stays logged in.
    if (user[0] == '\0') {
        return ReplyStatus(m, 1, "A user is required");
    }
    // Only the user is kept, and only in memory: the other texts are dropped with the call.
    m_user = user;
    // There is one user for the whole router: a second log-in replaces the first without a log-out
    // in between.
    m_loggedIn = true;
    return ReplyStatus(m, 0, "");
}

int RouterService::Logout(sd_bus_message* m, sd_bus_error*) {
    const char* text = nullptr;
    int flag = 0;
    int productCycle = 0;
    int r = sd_bus_message_read(m, ZARN_LOGOUT_IN, &text, &flag, &productCycle);
    if (r < 0) {
        return r;
    }
    // The arguments are read but do not matter; any accepted caller may end the log-in, not only
    // the one that began it.
    if (!m_loggedIn) {
        return ReplyStatus(m, 1, "Nobody is logged in");
    }
    m_loggedIn = false;
    m_user.clear();
    return ReplyStatus(m, 0, "");
}

int RouterService::GetUserInfo(sd_bus_message* m, sd_bus_error*) {
    const char* text = nullptr;
    int productCycle = 0;
    int r = sd_bus_message_read(m, ZARN_GET_USER_INFO_IN, &text, &productCycle);
    if (r < 0) {
        return r;
    }
    // With nobody logged in the user is empty and the flag 0, because Logout clears both. The call
    // itself succeeds in either case.
    return sd_bus_reply_method_return(m, ZARN_GET_USER_INFO_OUT, m_user.c_str(), "", "",
                                      m_loggedIn ? 1 : 0, 0, static_cast<int32_t>(0), "");
}

int RouterService::NotAvailable(sd_bus_message* m, sd_bus_error*) {
    // Neither service exists on this platform; the answer says so the same way every time.
    return sd_bus_reply_method_return(m, ZARN_TEXT_NUMBER_TEXT_OUT, "", NOT_AVAILABLE, "");
}

int RouterService::StorePreference(sd_bus_message* m, sd_bus_error*) {
    const char* key1 = nullptr;
    const char* key2 = nullptr;
    const char* value = nullptr;
    int flag = 0;
    int r = sd_bus_message_read(m, ZARN_STORE_PREFERENCE_IN, &key1, &key2, &value, &flag);
    if (r < 0) {
        return r;
    }
    std::string message;
    // The texts are not measured here, as the store declares limits of its own. Its code and
    // message go to the caller unchanged.
    PreferenceStore::Code code = m_preferences.Store(key1, key2, value, message);
    ReportStorage("StorePreference", code, message);
    return ReplyStatus(m, code, message.c_str());
}

void RouterService::ReportStorage(const char* method, int code, const std::string& message) {
    // The store's messages say what went wrong with the file, never what was stored.
    if (m_log != nullptr && code == PreferenceStore::STORAGE_ERROR) {
        m_log->Write(RouterLog::Kind::FAILURE, std::string(method) + " failed: " + message);
    }
}

int RouterService::GetPreference(sd_bus_message* m, sd_bus_error*) {
    const char* key1 = nullptr;
    const char* key2 = nullptr;
    int flag = 0;
    int r = sd_bus_message_read(m, ZARN_GET_PREFERENCE_IN, &key1, &key2, &flag);
    if (r < 0) {
        return r;
    }
    std::string value;
    std::string message;
    PreferenceStore::Code code = m_preferences.Get(key1, key2, value, message);
    ReportStorage("GetPreference", code, message);
    // One text slot serves two purposes, so a caller must look at the code first: with 0 it holds
    // the value, with 1 the message about the missing entry.
    return ReplyStatus(m, code, code == PreferenceStore::OK ? value.c_str() : message.c_str());
}

}  // namespace router
}  // namespace zarn

// The userdata is the pointer that Start registered with the object table, so the cast is valid
// while the service lives.
extern "C" int zarn_router_method(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return static_cast<zarn::router::RouterService*>(userdata)->Handle(m, error);
}
