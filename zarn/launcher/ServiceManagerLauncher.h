// The exported functions of ServiceManager-Launcher.so, the service-manager library on Linux.
// Every function talks to the router (com.orvix.zarn.Router on the session bus that
// DBUS_SESSION_BUS_ADDRESS names), connecting on first use; none throws or crashes on a
// missing bus or router.
//
// Ownership: every text in a record that a function returns, fills or delivers is a malloc'd
// copy owned by the caller, who releases it with the matching Free function (which takes a
// record with null texts too and leaves its text pointers null). Texts passed in are read
// during the call only; a null text reads as empty.
//
// Status codes: 0 is success; the router's own nonzero codes pass through; failures of the
// library itself are negative (see zarn::launcher::Outcome): -1 no session bus, -2 router not
// available, -3 too large for the bus, -4 a text the bus cannot carry (a text that is not UTF-8;
// an event body travels as bytes and may hold any), -5 refused by the router, -6 internal
// failure, -7 no answer in time: the router had the call but did not answer within the wait,
// so the call may have taken effect (StorePreference: "no answer in time; the value may have
// been stored"). Records without a status report a failure to reach the
// router by fatalError 1 (GetUserInfo2, GetUserInfo, PeltoCall) or number -1
// (CheckForUpdates).
//
// Blocking: a call that waits for the router waits at most 25 s (long enough for the bus to
// start it); calls from several threads take turns on the one connection.
//
// Threads: every function may be called from any thread, also from inside an event callback.
// Callbacks run on the library's one delivery thread, one at a time, in the order the router
// sent the events; Terminate2 waits for a running callback (unless called from it) and no
// callback runs after it returns.
#ifndef ZARN_LAUNCHER_SERVICEMANAGERLAUNCHER_H
#define ZARN_LAUNCHER_SERVICEMANAGERLAUNCHER_H

#include "BoundaryTypes.h"

#define ZARN_LAUNCHER_API __attribute__((visibility("default")))

extern "C" {

ZARN_LAUNCHER_API Status_ Login2(const char* text1, const char* text2, const char* text3, bool flag,
                                 bool productCycle);
ZARN_LAUNCHER_API Status_ Login(const char* text1, const char* text2, const char* text3, bool flag);
ZARN_LAUNCHER_API Status_ Logout2(const char* text, bool flag, bool productCycle);
ZARN_LAUNCHER_API Status_ Logout(const char* text, bool flag);
ZARN_LAUNCHER_API UserInfo_ GetUserInfo2(const char* text, bool productCycle);
ZARN_LAUNCHER_API UserInfo_ GetUserInfo(const char* text);
ZARN_LAUNCHER_API PeltoCallResult_ PeltoCall(const char* text1, const char* text2, bool flag,
                                             bool productCycle);
ZARN_LAUNCHER_API void CheckForUpdates(const char* text1, const char* text2, const char* text3,
                                       UpdateExtensionsData_* result);
// A null or empty value deletes the entry. Code -7 means the value may have been stored anyway.
ZARN_LAUNCHER_API void StorePreference(const char* text1, const char* text2, const char* value,
                                       bool flag, Status_* status);
// On success the value is the status message.
ZARN_LAUNCHER_API void GetPreference(const char* text1, const char* text2, bool flag,
                                     Status_* status);
// Code 0 once the router has the event. Small events sent to a router that already holds this
// process's registrations are not confirmed one by one: code 0 then means the bus took them
// for the router, in order.
ZARN_LAUNCHER_API void DispatchEvent(const char* serviceId, EventData_* event, Status_* status);
// Keeps callback and context for serviceId (replacing earlier ones for the same id) and
// registers with the router; when the router restarts, registers again by itself.
ZARN_LAUNCHER_API void RegisterForEvents(const char* serviceId, EventCallbackControl_ control,
                                         Status_* status);
ZARN_LAUNCHER_API void Terminate2();
ZARN_LAUNCHER_API void FreeStatusData(Status_* status);
ZARN_LAUNCHER_API void FreeUserInfoData(UserInfo_* info);
ZARN_LAUNCHER_API void FreePeltoCall(PeltoCallResult_* result);
ZARN_LAUNCHER_API void FreeUpdateExtensionsData(UpdateExtensionsData_* data);
ZARN_LAUNCHER_API void FreeEventData(EventData_* event);

}  // extern "C"

#endif  // ZARN_LAUNCHER_SERVICEMANAGERLAUNCHER_H
