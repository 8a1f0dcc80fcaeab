// The router on the bus: serves the object /com/orvix/zarn/Router (interface
// com.orvix.zarn.Router1) under the name com.orvix.zarn.Router, keeps the participants and
// their application ids (the directory), answers the requests to their sender alone, and
// keeps the log-in state and the preferences. Events between participants do not pass through
// it. Whenever the directory changes, every participant is sent its endpoint list, at most one
// push per PUSH_DELAY_USEC. It serves only callers of its own user. Everything runs on the one
// thread of the sd-event loop that the bus is attached to; the bus, the store and the registry
// are borrowed and must outlive the service.
#ifndef ZARN_ROUTER_ROUTER_SERVICE_H
#define ZARN_ROUTER_ROUTER_SERVICE_H

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "AppRegistry.h"
#include "BusContract.h"
#include "ParticipantTable.h"
#include "PreferenceStore.h"
#include "RequestAnswerer.h"
#include "RouterLog.h"

namespace zarn {
namespace router {

class RouterService {
public:
    // Changes of the directory within this time make one push.
    static const uint64_t PUSH_DELAY_USEC = 100 * 1000;

    // Longest service id, type, application id, auxiliary text or account text accepted.
    static const size_t MAX_TEXT_LENGTH = bus::MAX_TEXT_BYTES;
    // Longest event body accepted; bodies of requests are small by nature.
    static const size_t MAX_DATA_LENGTH = 64 * 1024 * 1024;
    static const size_t MAX_REQUEST_DATA_LENGTH = 1024 * 1024;
    // The "not available" number of PeltoCall and CheckForUpdates.
    static const int32_t NOT_AVAILABLE = 1;

    RouterService(sd_bus* bus, PreferenceStore& preferences, const AppRegistry& registry);
    ~RouterService();
    RouterService(const RouterService&) = delete;
    RouterService& operator=(const RouterService&) = delete;

    // Publishes the object, watches for departing connections, then takes the bus name.
    // Negative errno on failure; -EEXIST when another router holds the name.
    int Start();

    // Called by the object table for each method call; serves it by the row of its member in
    // METHODS. Never lets an exception out.
    int Handle(sd_bus_message* m, sd_bus_error* error);

    // For the idle exit: told of every call and of every connection that leaves.
    void OnActivity(std::function<void()> callback) { m_onActivity = std::move(callback); }
    // No participant and no log-in held: nothing would be lost if the router went away.
    bool IsQuiet() const { return m_participants.Size() == 0 && !m_loggedIn; }
    // Where refused calls and failures are reported; none when null.
    void SetLog(RouterLog* log) { m_log = log; }

private:
    using Serving = int (RouterService::*)(sd_bus_message* m, sd_bus_error* error);
    // The function of each method of the object table, by member, as ZARN_ROUTER_METHODS
    // names them.
    struct MethodRow {
        const char* member;
        Serving serve;
    };
    static const MethodRow METHODS[];

    int Serve(Serving serve, sd_bus_message* m, sd_bus_error* error);
    void Report(sd_bus_message* m, int r, const sd_bus_error* error);
    int CheckCaller(sd_bus_message* m, sd_bus_error* error);
    int Register(sd_bus_message* m, sd_bus_error* error);
    int Unregister(sd_bus_message* m, sd_bus_error* error);
    int SetAppId(sd_bus_message* m, sd_bus_error* error);
    int Dispatch(sd_bus_message* m, sd_bus_error* error);
    int Login(sd_bus_message* m, sd_bus_error* error);
    int Logout(sd_bus_message* m, sd_bus_error* error);
    int GetUserInfo(sd_bus_message* m, sd_bus_error* error);
    int NotAvailable(sd_bus_message* m, sd_bus_error* error);
    int StorePreference(sd_bus_message* m, sd_bus_error* error);
    int GetPreference(sd_bus_message* m, sd_bus_error* error);
    int ListParticipants(sd_bus_message* m, sd_bus_error* error);
    void ReportStorage(const char* method, int code, const std::string& message);

    static int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnPushTime(sd_event_source* source, uint64_t usec, void* userdata);

    // One unicast Event signal with one of the router's answers.
    int Answer(const char* destination, const char* serviceId, const std::string& type,
               const std::string& data);
    // The directory changed: a push is due within PUSH_DELAY_USEC.
    void SchedulePush();
    // Sends every participant its endpoint list.
    void Push();

    using EventSourceRef = UniqueRef<sd_event_source, sd_event_source_disable_unref>;

    bus::BusRef m_bus;
    bus::SlotRef m_objectSlot;
    bus::SlotRef m_ownerSlot;
    EventSourceRef m_pushTimer;
    bool m_pushDue;
    ParticipantTable m_participants;
    PreferenceStore& m_preferences;
    const AppRegistry& m_registry;
    RequestAnswerer m_answerer;
    // Connections whose uid has been checked, with what the bus daemon said of them; a unique
    // name is never reused on one bus.
    std::unordered_map<std::string, ParticipantTable::Credentials> m_callers;
    // The log-in lives here only: just the user text, never the other texts of a log-in.
    bool m_loggedIn;
    std::string m_user;
    std::function<void()> m_onActivity;
    RouterLog* m_log = nullptr;
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_ROUTER_SERVICE_H
