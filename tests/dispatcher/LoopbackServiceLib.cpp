// The loopback service library (see LoopbackServiceLib.h). Only the functions the dispatcher
// reaches are exported; a lookup of any other name fails as it would in a partial library.
#include "LoopbackServiceLib.h"

#include <BoundaryTypes.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// C linkage keeps the plain names that dlsym looks up, and default visibility exports them even
// when the library is built with hidden symbols.
#define LOOPBACK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Entries are never erased: Terminate2 only clears live. A null service id is stored as an empty
// string.
struct Registration {
    std::string serviceId;
    EventCallbackControl_ control;
    bool live;
};

// Texts are kept with a flag, so that a null text can be told from an empty one.
struct Text {
    bool set = false;
    std::string value;
    void Assign(const char* text) {
        set = text != nullptr;
        value = set ? text : "";
    }
    // The pointer leads into value, so it holds only until the next Assign or until the Text is
    // destroyed.
    const char* Get() const { return set ? value.c_str() : nullptr; }
};

struct RecordedEvent {
    Text serviceId, type, appId, auxText1, data, auxText2;
    int32_t scope = 0;
    int32_t auxNumber = 0;
    int32_t fatalError = 0;
};

// Guards the changeable g_ state below. It is not recursive and is never held while a callback
// runs, so callbacks may call back into the library.
std::mutex g_mutex;
std::condition_variable g_idle;
std::vector<Registration> g_registrations;
// Deques: pointers into recorded entries stay valid while more are appended.
std::deque<Text> g_registeredIds;
std::deque<RecordedEvent> g_events;
size_t g_terminates = 0;
size_t g_delivered = 0;
size_t g_freed = 0;
// Counts running DeliverRecord calls, not callbacks: one delivery to three targets adds 1.
int g_inFlight = 0;
bool g_loopback = false;
int32_t g_dispatchCode = 0;
Text g_dispatchMessage;
Text g_registerType, g_registerData;
// Deliveries running on this thread; Terminate2 called from a callback must not wait for them.
thread_local int t_depth = 0;

// Allocates with malloc to match the free in Release. Null stays null, so the receiver can still
// tell it from an empty text.
char* Duplicate(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    std::memcpy(copy, text, size);
    return copy;
}

void Release(const char* text) {
    std::free(const_cast<char*>(text));
}

// Works in two phases: the matching live controls are copied under the lock, then called without
// it. A registration made during the calls does not get this event.
size_t DeliverRecord(const char* serviceId, const LoopbackEvent* record) {
    if (record == nullptr) return 0;
    std::vector<EventCallbackControl_> targets;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (const Registration& registration : g_registrations) {
            if (!registration.live) continue;
            if (serviceId != nullptr && registration.serviceId != serviceId) continue;
            targets.push_back(registration.control);
        }
        if (targets.empty()) return 0;
        // Raised under the same lock that chose the targets. Otherwise Terminate2 could run in
        // between, find nothing in flight and return before these callbacks start.
        ++g_inFlight;
    }
    ++t_depth;
    for (const EventCallbackControl_& target : targets) {
        // Each target gets its own copies, because a receiver releases the texts through
        // FreeEventData and shared ones would be freed twice. The struct itself lives on this
        // stack.
        EventData_ event{};
        event.type = Duplicate(record->type);
        event.scope = record->scope;
        event.appId = Duplicate(record->appId);
        event.auxText1 = Duplicate(record->auxText1);
        event.data = Duplicate(record->data);
        event.auxNumber = record->auxNumber;
        event.auxText2 = Duplicate(record->auxText2);
        event.fatalError = record->fatalError;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // Counted before the callback, which may free the record at once; the freed count so
            // never runs ahead of the delivered one.
            ++g_delivered;
        }
        target.callback(target.context, &event);
    }
    --t_depth;
    std::lock_guard<std::mutex> lock(g_mutex);
    --g_inFlight;
    g_idle.notify_all();
    return targets.size();
}

// Leaves g_registrations and g_loopback as they are, and g_inFlight too, since running deliveries
// still have to lower it.
void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_registeredIds.clear();
    g_events.clear();
    g_terminates = 0;
    g_delivered = 0;
    g_freed = 0;
    g_dispatchCode = 0;
    g_dispatchMessage.Assign(nullptr);
    g_registerType.Assign(nullptr);
    g_registerData.Assign(nullptr);
}

size_t RegistrationCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_registeredIds.size();
}

// Null can mean an index past the end or a call that passed a null id; RegistrationCount tells the
// two apart.
const char* RegistrationServiceId(size_t index) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return index < g_registeredIds.size() ? g_registeredIds[index].Get() : nullptr;
}

size_t LiveRegistrationCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    size_t live = 0;
    for (const Registration& registration : g_registrations) live += registration.live ? 1 : 0;
    return live;
}

size_t EventCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_events.size();
}

// Hands out pointers into the recorded entry, not copies. On a bad index or a null out it returns
// 0 and writes nothing.
int Event(size_t index, LoopbackEvent* out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (out == nullptr || index >= g_events.size()) return 0;
    const RecordedEvent& event = g_events[index];
    out->serviceId = event.serviceId.Get();
    out->type = event.type.Get();
    out->scope = event.scope;
    out->appId = event.appId.Get();
    out->auxText1 = event.auxText1.Get();
    out->data = event.data.Get();
    out->auxNumber = event.auxNumber;
    out->auxText2 = event.auxText2.Get();
    out->fatalError = event.fatalError;
    return 1;
}

size_t TerminateCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_terminates;
}

// The auxiliary texts go out empty rather than null, while scope and the numbers stay 0 from the
// initialisation.
size_t Deliver(const char* serviceId, const char* type, const char* appId, const char* data) {
    LoopbackEvent record{};
    record.type = type;
    record.appId = appId;
    record.auxText1 = "";
    record.data = data;
    record.auxText2 = "";
    return DeliverRecord(serviceId, &record);
}

size_t DeliveredRecords() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_delivered;
}

size_t FreedRecords() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_freed;
}

void SetLoopback(int on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loopback = on != 0;
}

void SetDispatchStatus(int32_t code, const char* message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_dispatchCode = code;
    g_dispatchMessage.Assign(message);
}

void SetDeliveryOnRegister(const char* type, const char* data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_registerType.Assign(type);
    g_registerData.Assign(data);
}

// Filled by position, so the order has to follow the fields of LoopbackControl. Neighbours of the
// same signature, such as DeliveredRecords and FreedRecords, could be swapped without a compile
// error.
const LoopbackControl g_control = {
    Reset,
    RegistrationCount,
    RegistrationServiceId,
    LiveRegistrationCount,
    EventCount,
    Event,
    TerminateCount,
    Deliver,
    DeliverRecord,
    DeliveredRecords,
    FreedRecords,
    SetLoopback,
    SetDispatchStatus,
    SetDeliveryOnRegister,
};

}  // namespace

LOOPBACK_EXPORT const LoopbackControl* loopback_control() {
    return &g_control;
}

#ifndef LOOPBACK_WITHOUT_REGISTRATION
LOOPBACK_EXPORT void RegisterForEvents(const char* serviceId, EventCallbackControl_ control,
                                       Status_* status) {
    LoopbackEvent early{};
    std::string type, data;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_registrations.push_back(
            Registration{serviceId != nullptr ? serviceId : "", control, true});
        g_registeredIds.emplace_back();
        g_registeredIds.back().Assign(serviceId);
        if (status != nullptr) {
            status->code = 0;
            status->message = nullptr;
        }
        if (!g_registerType.set) return;
        // Copied, because the delivery runs after the lock is gone and another thread may change
        // the globals meanwhile.
        type = g_registerType.value;
        data = g_registerData.value;
    }
    early.type = type.c_str();
    early.appId = "PEER";
    early.data = data.c_str();
    // Reaches every live registration under this id, the new one included, and must come after the
    // lock scope because DeliverRecord takes g_mutex itself.
    DeliverRecord(serviceId, &early);
}
#endif

LOOPBACK_EXPORT void DispatchEvent(const char* serviceId, EventData_* record, Status_* status) {
    bool loopback = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Recorded before the status is looked at, so a send that is answered with a failure code
        // still counts, as does one with a null record.
        g_events.emplace_back();
        RecordedEvent& event = g_events.back();
        event.serviceId.Assign(serviceId);
        if (record != nullptr) {
            event.type.Assign(record->type);
            event.scope = record->scope;
            event.appId.Assign(record->appId);
            event.auxText1.Assign(record->auxText1);
            event.data.Assign(record->data);
            event.auxNumber = record->auxNumber;
            event.auxText2.Assign(record->auxText2);
            event.fatalError = record->fatalError;
        }
        loopback = g_loopback;
        if (status != nullptr) {
            status->code = g_dispatchCode;
            // A copy of its own, since FreeStatusData frees the message.
            status->message = Duplicate(g_dispatchMessage.Get());
        }
    }
    if (loopback && record != nullptr) {
        LoopbackEvent echo{};
        echo.type = record->type;
        echo.scope = record->scope;
        echo.appId = record->appId;
        echo.auxText1 = record->auxText1;
        echo.data = record->data;
        DeliverRecord(serviceId, &echo);
    }
}

LOOPBACK_EXPORT void Terminate2() {
    std::unique_lock<std::mutex> lock(g_mutex);
    ++g_terminates;
    // Comes before the wait, so that no new delivery finds a target and g_inFlight can only fall.
    for (Registration& registration : g_registrations) registration.live = false;
    // No callback may run once this returns, except one this very call is made from.
    g_idle.wait(lock, [] { return g_inFlight <= t_depth; });
}

LOOPBACK_EXPORT void FreeStatusData(Status_* status) {
    if (status == nullptr) return;
    Release(status->message);
    status->message = nullptr;
}

// Releases the texts but not the record, which stays the caller's. The pointers are cleared, so a
// repeated call frees nothing twice, though it is counted again.
LOOPBACK_EXPORT void FreeEventData(EventData_* record) {
    if (record == nullptr) return;
    Release(record->type);
    Release(record->appId);
    Release(record->auxText1);
    Release(record->data);
    Release(record->auxText2);
    record->type = record->appId = record->auxText1 = record->data = record->auxText2 = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_freed;
}
