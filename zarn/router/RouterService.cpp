#include "RouterService.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "RouterVTable.h"
#include "RoutingTable.h"

namespace zarn {
namespace router {

const char* const RouterService::BUS_NAME = "com.orvix.zarn.Router";
const char* const RouterService::OBJECT_PATH = "/com/orvix/zarn/Router";
const char* const RouterService::INTERFACE_NAME = "com.orvix.zarn.Router1";
const char* const RouterService::ROUTER_APP_ID = "zarn-router";

namespace {

struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

struct CredsDeleter {
    void operator()(sd_bus_creds* creds) const { sd_bus_creds_unref(creds); }
};

int TooLong(sd_bus_error* error) {
    return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "Argument too long");
}

// The (i code, s message) answer of the account and preference methods.
int ReplyStatus(sd_bus_message* m, int32_t code, const char* message) {
    return sd_bus_reply_method_return(m, "is", code, message);
}

bool AnyTooLong(std::initializer_list<const char*> texts, size_t limit) {
    for (const char* text : texts) {
        if (std::strlen(text) > limit) {
            return true;
        }
    }
    return false;
}

}  // namespace

RouterService::RouterService(sd_bus* bus, PreferenceStore& preferences, const AppRegistry& registry)
    : m_bus(sd_bus_ref(bus)),
      m_objectSlot(nullptr),
      m_ownerSlot(nullptr),
      m_preferences(preferences),
      m_answerer(m_participants, registry),
      m_loggedIn(false) {}

RouterService::~RouterService() {
    sd_bus_slot_unref(m_ownerSlot);
    sd_bus_slot_unref(m_objectSlot);
    sd_bus_unref(m_bus);
}

int RouterService::Start() {
    int r = sd_bus_add_object_vtable(m_bus, &m_objectSlot, OBJECT_PATH, INTERFACE_NAME,
                                     zarn_router_vtable, this);
    if (r < 0) {
        return r;
    }
    // Installed before the name is taken, so that no participant can leave unnoticed.
    r = sd_bus_match_signal(m_bus, &m_ownerSlot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus", "NameOwnerChanged", OnNameOwnerChanged, this);
    if (r < 0) {
        return r;
    }
    return sd_bus_request_name(m_bus, BUS_NAME, 0);
}

int RouterService::Handle(Method method, sd_bus_message* m, sd_bus_error* error) {
    int r = Serve(method, m, error);
    try {
        Report(m, r, error);
        if (m_onActivity) {
            m_onActivity();
        }
    } catch (...) {
        // Only the log line is lost.
    }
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
    bool failed = r == -ENOMEM ||
                  (sd_bus_error_is_set(error) && sd_bus_error_has_name(error, SD_BUS_ERROR_FAILED));
    if (sd_bus_error_is_set(error)) {
        line += ": " + std::string(error->name);
        if (error->message != nullptr) {
            line += std::string(" (") + error->message + ")";
        }
    } else {
        line += std::string(": ") + std::strerror(-r);
    }
    m_log->Write(failed ? RouterLog::Kind::FAILURE : RouterLog::Kind::REFUSED,
                 (failed ? "failed " : "refused ") + line);
}

int RouterService::Serve(Method method, sd_bus_message* m, sd_bus_error* error) {
    // The bus library is C: no exception may travel through it.
    try {
        int r = CheckCaller(m, error);
        if (r < 0) {
            return r;
        }
        switch (method) {
            case Method::REGISTER:
                return Register(m, error);
            case Method::UNREGISTER:
                return Unregister(m, error);
            case Method::DISPATCH:
                return Dispatch(m, error);
            case Method::LOGIN:
                return Login(m, error);
            case Method::LOGOUT:
                return Logout(m, error);
            case Method::GET_USER_INFO:
                return GetUserInfo(m, error);
            case Method::PELTO_CALL:
            case Method::CHECK_FOR_UPDATES:
                return NotAvailable(m, error);
            case Method::STORE_PREFERENCE:
                return StorePreference(m, error);
            case Method::GET_PREFERENCE:
                return GetPreference(m, error);
        }
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_METHOD, "Unknown method");
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    } catch (...) {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Internal error");
    }
}

int RouterService::CheckCaller(sd_bus_message* m, sd_bus_error* error) {
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Caller unknown");
    }
    if (m_checkedCallers.count(sender) != 0) {
        return 0;
    }
    // Asking the bus costs a round trip, so each connection is asked about once.
    sd_bus_creds* raw = nullptr;
    int r = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_AUGMENT, &raw);
    std::unique_ptr<sd_bus_creds, CredsDeleter> creds(raw);
    uid_t uid = 0;
    if (r >= 0) {
        r = sd_bus_creds_get_euid(creds.get(), &uid);
    }
    if (r < 0 || uid != geteuid()) {
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED,
                                "The router serves only its own user");
    }
    m_checkedCallers.insert(sender);
    return 0;
}

int RouterService::OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<RouterService*>(userdata);
    const char* name = nullptr;
    const char* oldOwner = nullptr;
    const char* newOwner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) {
        return 0;
    }
    // A unique name losing its owner is a connection that left the bus.
    if (name[0] == ':' && newOwner[0] == '\0') {
        try {
            std::string endPointId(name);
            size_t removed = self->m_participants.RemoveConnection(endPointId);
            self->m_checkedCallers.erase(endPointId);
            // Only a participant's leaving counts: any connection coming and going on the bus
            // must not keep an idle router alive.
            if (removed > 0 && self->m_onActivity) {
                self->m_onActivity();
            }
        } catch (...) {
            // Out of memory for one name: the entry stays until the next change of that name.
        }
    }
    return 0;
}

int RouterService::Register(sd_bus_message* m, sd_bus_error* error) {
    const char* serviceId = nullptr;
    int r = sd_bus_message_read(m, "s", &serviceId);
    if (r < 0) {
        return r;
    }
    if (serviceId[0] == '\0') {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Empty service id");
    }
    if (AnyTooLong({serviceId}, MAX_TEXT_LENGTH)) {
        return TooLong(error);
    }
    if (m_participants.Add(sd_bus_message_get_sender(m), serviceId) ==
        ParticipantTable::AddResult::LIMIT_REACHED) {
        return sd_bus_error_set(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "Too many registrations");
    }
    return sd_bus_reply_method_return(m, nullptr);
}

int RouterService::Unregister(sd_bus_message* m, sd_bus_error*) {
    const char* serviceId = nullptr;
    int r = sd_bus_message_read(m, "s", &serviceId);
    if (r < 0) {
        return r;
    }
    m_participants.Remove(sd_bus_message_get_sender(m), serviceId);
    return sd_bus_reply_method_return(m, nullptr);
}

int RouterService::Dispatch(sd_bus_message* m, sd_bus_error* error) {
    Event event{};
    int r = sd_bus_message_read(m, "ssiss", &event.serviceId, &event.type, &event.scope,
                                &event.appId, &event.auxText1);
    if (r >= 0) {
        r = sd_bus_message_read_array(m, 'y', &event.data, &event.dataSize);
    }
    if (r < 0) {
        return r;
    }
    if (event.dataSize == 0) {
        event.data = "";
    }
    if (event.serviceId[0] == '\0' || event.type[0] == '\0') {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Empty service id or type");
    }
    if (AnyTooLong({event.serviceId, event.type, event.appId, event.auxText1}, MAX_TEXT_LENGTH) ||
        event.dataSize > MAX_DATA_LENGTH) {
        return TooLong(error);
    }
    // Hosts read a body as one NUL-terminated text; a NUL inside would cut it short unseen.
    if (std::memchr(event.data, '\0', event.dataSize) != nullptr) {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "The body holds a NUL byte");
    }
    // CheckCaller has made sure there is a sender.
    const char* sender = sd_bus_message_get_sender(m);
    const Route route = RoutingTable::RouteFor(event.type);

    if (RoutingTable::IsRequest(route)) {
        if (event.dataSize > MAX_REQUEST_DATA_LENGTH) {
            return TooLong(error);
        }
        m_participants.SetAppId(sender, event.serviceId, event.appId);
        RequestAnswerer::Answer answer = m_answerer.Respond(RequestAnswerer::Request{
            route, event.serviceId, event.type,
            std::string(static_cast<const char*>(event.data), event.dataSize), sender,
            event.appId});
        r = sd_bus_reply_method_return(m, nullptr);
        Emit(sender, Event{event.serviceId, answer.type.c_str(), 0, ROUTER_APP_ID, "",
                           answer.data.data(), answer.data.size()});
        return r;
    }

    std::vector<std::string> destinations;
    if (route == Route::TO_DESTINATIONS &&
        !RoutingTable::ReadSuiteDestinations(
            event.type, std::string(static_cast<const char*>(event.data), event.dataSize),
            destinations)) {
        return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS,
                                "The suite message's body cannot be read");
    }
    m_participants.SetAppId(sender, event.serviceId, event.appId);
    r = sd_bus_reply_method_return(m, nullptr);
    // Nothing is read from the bus until this call returns, so the table stays as it is while
    // the events go out; the targets need not be copied first.
    if (!destinations.empty()) {
        for (const std::string& destination : destinations) {
            if (m_participants.Find(destination, event.serviceId) != nullptr) {
                Emit(destination.c_str(), event);
            }
        }
    } else {
        for (const ParticipantTable::Participant* participant :
             m_participants.OfService(event.serviceId)) {
            if (participant->endPointId != sender) {
                Emit(participant->endPointId.c_str(), event);
            }
        }
    }
    return r;
}

int RouterService::Emit(const char* destination, const Event& event) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_signal(m_bus, &raw, OBJECT_PATH, INTERFACE_NAME, "Event");
    MessagePtr signal(raw);
    if (r >= 0) {
        r = sd_bus_message_set_destination(signal.get(), destination);
    }
    if (r >= 0) {
        r = sd_bus_message_append(signal.get(), "ssiss", event.serviceId, event.type, event.scope,
                                  event.appId, event.auxText1);
    }
    if (r >= 0) {
        r = sd_bus_message_append_array(signal.get(), 'y', event.data, event.dataSize);
    }
    if (r >= 0) {
        r = sd_bus_message_append(signal.get(), "is", static_cast<int32_t>(0), "");
    }
    if (r >= 0) {
        // A signal to a connection that has just left is dropped by the bus; nothing to undo.
        r = sd_bus_send(m_bus, signal.get(), nullptr);
    }
    return r;
}

int RouterService::Login(sd_bus_message* m, sd_bus_error* error) {
    const char* user = nullptr;
    const char* text2 = nullptr;
    const char* text3 = nullptr;
    int flag = 0;
    int productCycle = 0;
    int r = sd_bus_message_read(m, "sssbb", &user, &text2, &text3, &flag, &productCycle);
    if (r < 0) {
        return r;
    }
    if (AnyTooLong({user, text2, text3}, MAX_TEXT_LENGTH)) {
        return TooLong(error);
    }
    if (user[0] == '\0') {
        return ReplyStatus(m, 1, "A user is required");
    }
    // Only the user is kept, and only in memory: the other texts are dropped with the call.
    m_user = user;
    m_loggedIn = true;
    return ReplyStatus(m, 0, "");
}

int RouterService::Logout(sd_bus_message* m, sd_bus_error*) {
    const char* text = nullptr;
    int flag = 0;
    int productCycle = 0;
    int r = sd_bus_message_read(m, "sbb", &text, &flag, &productCycle);
    if (r < 0) {
        return r;
    }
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
    int r = sd_bus_message_read(m, "sb", &text, &productCycle);
    if (r < 0) {
        return r;
    }
    return sd_bus_reply_method_return(m, "sssbbis", m_user.c_str(), "", "", m_loggedIn ? 1 : 0, 0,
                                      static_cast<int32_t>(0), "");
}

int RouterService::NotAvailable(sd_bus_message* m, sd_bus_error*) {
    // Neither service exists on this platform; the answer says so the same way every time.
    return sd_bus_reply_method_return(m, "sis", "", NOT_AVAILABLE, "");
}

int RouterService::StorePreference(sd_bus_message* m, sd_bus_error*) {
    const char* key1 = nullptr;
    const char* key2 = nullptr;
    const char* value = nullptr;
    int flag = 0;
    int r = sd_bus_message_read(m, "sssb", &key1, &key2, &value, &flag);
    if (r < 0) {
        return r;
    }
    std::string message;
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
    int r = sd_bus_message_read(m, "ssb", &key1, &key2, &flag);
    if (r < 0) {
        return r;
    }
    std::string value;
    std::string message;
    PreferenceStore::Code code = m_preferences.Get(key1, key2, value, message);
    ReportStorage("GetPreference", code, message);
    return ReplyStatus(m, code, code == PreferenceStore::OK ? value.c_str() : message.c_str());
}

}  // namespace router
}  // namespace zarn

namespace {

int Handle(zarn::router::RouterService::Method method, sd_bus_message* m, void* userdata,
           sd_bus_error* error) {
    return static_cast<zarn::router::RouterService*>(userdata)->Handle(method, m, error);
}

using Method = zarn::router::RouterService::Method;

}  // namespace

extern "C" {

int zarn_router_register(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::REGISTER, m, userdata, error);
}
int zarn_router_unregister(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::UNREGISTER, m, userdata, error);
}
int zarn_router_dispatch(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::DISPATCH, m, userdata, error);
}
int zarn_router_login(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::LOGIN, m, userdata, error);
}
int zarn_router_logout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::LOGOUT, m, userdata, error);
}
int zarn_router_get_user_info(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::GET_USER_INFO, m, userdata, error);
}
int zarn_router_pelto_call(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::PELTO_CALL, m, userdata, error);
}
int zarn_router_check_for_updates(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::CHECK_FOR_UPDATES, m, userdata, error);
}
int zarn_router_store_preference(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::STORE_PREFERENCE, m, userdata, error);
}
int zarn_router_get_preference(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return Handle(Method::GET_PREFERENCE, m, userdata, error);
}

}  // extern "C"
