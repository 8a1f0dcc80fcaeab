// The control interface of the loopback service library, a stand-in for the service library that
// the dispatcher tests load at the client's relative library path. It records every
// registration and every dispatched event, and lets a test deliver events to the registered
// callbacks on the calling thread, from any thread. In loopback mode each dispatched event is
// delivered straight back to the callbacks registered under its service id, inside
// DispatchEvent. Terminate2 drops the registrations and returns only once no callback runs.
//
// The library exports one C function, loopback_control, which gives this table; tests look it
// up with dlsym in the handle of the copy that the client opened. Texts handed out stay valid
// until the next reset.
#ifndef TESRAL_TESTS_LOOPBACK_SERVICE_LIB_H
#define TESRAL_TESTS_LOOPBACK_SERVICE_LIB_H

#include <cstddef>
#include <cstdint>

extern "C" {

// One dispatched event as the library received it. A null text arrived as null.
struct LoopbackEvent {
    const char* serviceId;
    const char* type;
    int32_t scope;
    const char* appId;
    const char* auxText1;
    const char* data;
    int32_t auxNumber;
    const char* auxText2;
    int32_t fatalError;
};

struct LoopbackControl {
    // Forgets the recorded registrations, events and counters and restores the default
    // replies; live registrations stay.
    void (*reset)();
    // RegisterForEvents calls since the last reset, and the service id of call `index`
    // (null beyond the count).
    size_t (*registrationCount)();
    const char* (*registrationServiceId)(size_t index);
    // Registrations that still receive events (dropped by Terminate2).
    size_t (*liveRegistrationCount)();
    // DispatchEvent calls since the last reset; event `index` is copied to `out` (0 beyond the
    // count).
    size_t (*eventCount)();
    int (*event)(size_t index, LoopbackEvent* out);
    // Terminate2 calls since the last reset, counted when the call begins.
    size_t (*terminateCount)();
    // Delivers one event to every live registration of the service id (every one when null),
    // on the calling thread, with texts of the library's own that FreeEventData releases.
    // Returns the number of callbacks called.
    size_t (*deliver)(const char* serviceId, const char* type, const char* appId, const char* data);
    size_t (*deliverRecord)(const char* serviceId, const LoopbackEvent* record);
    // Records delivered and records released through FreeEventData since the last reset.
    size_t (*deliveredRecords)();
    size_t (*freedRecords)();
    // Loopback mode, off after loading.
    void (*setLoopback)(int on);
    // The status that DispatchEvent reports from now on (code 0 and a null message after
    // loading); a null message is reported as null.
    void (*setDispatchStatus)(int32_t code, const char* message);
    // When set, RegisterForEvents delivers this event to the new registration before it
    // returns, on the registering thread; null type clears it.
    void (*setDeliveryOnRegister)(const char* type, const char* data);
};

typedef const LoopbackControl* (*loopback_control_t)();
}

#endif  // TESRAL_TESTS_LOOPBACK_SERVICE_LIB_H
