// The plain records and function signatures that cross into the service-manager library. Both
// sides are built against this header alone, so it depends on nothing but <cstdint>. A text is
// a pointer to a NUL-terminated byte string owned by whoever filled the record; null reads as
// the empty text.
#ifndef ZARN_BOUNDARY_TYPES_H
#define ZARN_BOUNDARY_TYPES_H

#include <cstddef>
#include <cstdint>

extern "C" {

// The outcome of a call, returned by value or filled through a pointer. The 4-byte code is
// followed by 4 bytes of padding, so message stands at 8 and the size is 24.
struct Status_ {
    int32_t code;  // 0 means success
    const char* message;
    const void* reserved;  // zero-filled by the caller, never read
};

// One event, used in both directions: DispatchEvent_t takes it from the caller and EventCallback_
// receives it. Each 32-bit number before a pointer is padded to 8 bytes; fatalError ends at 60 and
// the size is rounded up to 64.
struct EventData_ {
    const char* type;
    int32_t scope;
    const char* appId;
    const char* auxText1;
    const char* data;
    int32_t auxNumber;
    const char* auxText2;
    int32_t fatalError;  // nonzero when the library reports a fatal internal error
};

typedef void (*EventCallback_)(void* context, EventData_* record);

// Passed by value to RegisterForEvents_t, so the callee gets its own copy of both pointers and the
// struct itself may be a temporary. That does not extend the life of what context points to.
struct EventCallbackControl_ {
    EventCallback_ callback;
    void* context;
};

// The two flags take one byte each at 24 and 25; two bytes of padding then bring number to 28,
// which a flag of another size could move.
struct UserInfo_ {
    const char* text1;
    const char* text2;
    const char* text3;
    bool flag1;
    bool flag2;
    int32_t number;
    const char* text4;
    int32_t fatalError;
};

struct PeltoCallResult_ {
    const char* text1;
    int32_t number;
    const char* text2;
    int32_t fatalError;
};

struct UpdateExtensionsData_ {
    const char* text1;
    int32_t number;
    const char* text2;
};

// Signatures of the library's exported functions, by exported name.
typedef Status_ (*Login2_t)(const char*, const char*, const char*, bool, bool);
// Takes one bool fewer than Login2_t. A looked-up address must be cast to the typedef of its own
// exported name: a call through another signature is undefined, and the compiler cannot notice it.
typedef Status_ (*Login_t)(const char*, const char*, const char*, bool);
typedef Status_ (*Logout2_t)(const char*, bool, bool);
typedef Status_ (*Logout_t)(const char*, bool);
typedef UserInfo_ (*GetUserInfo2_t)(const char*, bool);
typedef UserInfo_ (*GetUserInfo_t)(const char*);
typedef PeltoCallResult_ (*PeltoCall_t)(const char*, const char*, bool, bool);
typedef void (*CheckForUpdates_t)(const char*, const char*, const char*, UpdateExtensionsData_*);
// From here to RegisterForEvents_t the outcome comes back through the trailing Status_ pointer, so
// the caller provides the record.
typedef void (*StorePreference_t)(const char*, const char*, const char*, bool, Status_*);
typedef void (*GetPreference_t)(const char*, const char*, bool, Status_*);
typedef void (*DispatchEvent_t)(const char*, EventData_*, Status_*);
typedef void (*RegisterForEvents_t)(const char*, EventCallbackControl_, Status_*);
typedef void (*Terminate2_t)();
// One release function for each record type that carries texts. Texts belong to the side that
// filled the record, so those the library filled go back to it and not to the caller's own free.
// For a record returned by value, pass the address of the copy.
typedef void (*FreeStatusData_t)(Status_*);
typedef void (*FreeUserInfoData_t)(UserInfo_*);
typedef void (*FreePeltoCall_t)(PeltoCallResult_*);
typedef void (*FreeUpdateExtensionsData_t)(UpdateExtensionsData_*);
typedef void (*FreeEventData_t)(EventData_*);

}  // extern "C"

// These checks pin the layout for 8-byte pointers: a reordered field, a changed type or a 32-bit
// build stops compiling, where it would otherwise read wrong fields at run time. A deliberate
// change must be made on both sides together with the numbers here.
static_assert(sizeof(Status_) == 24, "Status_ layout");
static_assert(offsetof(Status_, code) == 0 && offsetof(Status_, message) == 8, "Status_ layout");
static_assert(sizeof(EventData_) == 64 && alignof(EventData_) == 8, "EventData_ layout");
static_assert(offsetof(EventData_, type) == 0 && offsetof(EventData_, scope) == 8 &&
                  offsetof(EventData_, appId) == 16 && offsetof(EventData_, auxText1) == 24 &&
                  offsetof(EventData_, data) == 32 && offsetof(EventData_, auxNumber) == 40 &&
                  offsetof(EventData_, auxText2) == 48 && offsetof(EventData_, fatalError) == 56,
              "EventData_ layout");
static_assert(sizeof(EventCallbackControl_) == 16 &&
                  offsetof(EventCallbackControl_, callback) == 0 &&
                  offsetof(EventCallbackControl_, context) == 8,
              "EventCallbackControl_ layout");
static_assert(sizeof(UserInfo_) == 48 && alignof(UserInfo_) == 8, "UserInfo_ layout");
static_assert(offsetof(UserInfo_, text1) == 0 && offsetof(UserInfo_, text2) == 8 &&
                  offsetof(UserInfo_, text3) == 16 && offsetof(UserInfo_, flag1) == 24 &&
                  offsetof(UserInfo_, flag2) == 25 && offsetof(UserInfo_, number) == 28 &&
                  offsetof(UserInfo_, text4) == 32 && offsetof(UserInfo_, fatalError) == 40,
              "UserInfo_ layout");
static_assert(sizeof(PeltoCallResult_) == 32 && offsetof(PeltoCallResult_, text1) == 0 &&
                  offsetof(PeltoCallResult_, number) == 8 &&
                  offsetof(PeltoCallResult_, text2) == 16 &&
                  offsetof(PeltoCallResult_, fatalError) == 24,
              "PeltoCallResult_ layout");
static_assert(sizeof(UpdateExtensionsData_) == 24 && offsetof(UpdateExtensionsData_, text1) == 0 &&
                  offsetof(UpdateExtensionsData_, number) == 8 &&
                  offsetof(UpdateExtensionsData_, text2) == 16,
              "UpdateExtensionsData_ layout");

#endif  // ZARN_BOUNDARY_TYPES_H
