// A stand-in of the service library for the client's tests. One source builds every variant:
//   SMD_EMPTY           a loadable library that exports nothing
//   SMD_WITH_TWO        exports Login2, Logout2 and GetUserInfo2 besides the plain forms
//   SMD_WITH_TERMINATE2 exports Terminate2
//   SMD_WITH_FREE       exports the five Free functions
// It records every call with its arguments, hands out texts of its own and tracks each one until
// its record is released, so tests can show that every record goes to its Free function once.
// Everything runs on the caller's thread; events are delivered only when a test asks.
#ifndef SMD_EMPTY

#include "ServiceLibDouble.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "BoundaryTypes.h"

// C linkage keeps the names unmangled and default visibility keeps them exported, so they can be
// looked up by name in the loaded library.
#define SMD_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Everything the exported functions share, guarded by the mutex. calls and lastArgs are keyed by
// the name of the function called, issued and released by the name of the Free function that a
// record belongs to.
struct State {
    std::mutex mutex;
    std::map<std::string, int> calls;
    std::map<std::string, std::string> lastArgs;
    // Owns the text that smd_args returns, so that pointer is good only until the next smd_args
    // call.
    std::string argsResult;
    // Counts records, not texts: a record whose texts are all null still counts, and still has to
    // be released.
    std::map<std::string, int> issued;
    std::map<std::string, int> released;
    // Texts handed out and not yet released. A pointer missing here is never passed to free;
    // releasing it raises badFrees instead.
    std::set<const char*> live;
    int badFrees = 0;

    int code = 0;
    std::string message = "done";
    // Affects only the message of a status, while nullTexts covers every text made through
    // IssueText.
    bool nullMessage = false;
    bool nullTexts = false;
    bool fatal = false;
    bool untouched = false;

    EventCallbackControl_ control{};

    // Leaves live and control alone: texts handed out earlier can still be released properly, and
    // a registered callback stays registered. A record issued before a reset and freed after it
    // counts only as released.
    void Defaults() {
        calls.clear();
        lastArgs.clear();
        issued.clear();
        released.clear();
        badFrees = 0;
        code = 0;
        message = "done";
        nullMessage = false;
        nullTexts = false;
        fatal = false;
        untouched = false;
    }

    ~State() {
        // Frees what was never given back, as in the variants without Free functions, where
        // clients have no way to return a text.
        for (const char* text : live) std::free(const_cast<char*>(text));
    }
};

State& S() {
    static State state;
    return state;
}

using Lock = std::lock_guard<std::mutex>;

// Keeps a null argument distinguishable from an empty one in the recorded text.
std::string T(const char* text) {
    return text != nullptr ? text : "<null>";
}
std::string B(bool flag) {
    return flag ? "1" : "0";
}
std::string N(int number) {
    return std::to_string(number);
}

// Tells whether the caller cleared its output record before the call, so it has to be evaluated
// before the record is filled in.
std::string Zero(const Status_* status) {
    if (status == nullptr) return "<null>";
    bool zero = status->code == 0 && status->message == nullptr && status->reserved == nullptr;
    return zero ? "zero" : "dirty";
}

std::string Zero(const UpdateExtensionsData_* record) {
    if (record == nullptr) return "<null>";
    bool zero = record->text1 == nullptr && record->number == 0 && record->text2 == nullptr;
    return zero ? "zero" : "dirty";
}

// Joins the arguments with bars and keeps only the latest call's text: Logout("svc", true) is
// recorded as "svc|1". The caller holds the lock.
template <typename... Parts>
void Record(const char* name, const Parts&... parts) {
    std::string args;
    bool first = true;
    for (const std::string& part : {std::string(parts)...}) {
        if (!first) args += '|';
        args += part;
        first = false;
    }
    S().calls[name]++;
    S().lastArgs[name] = args;
}

// Must be called with the lock held.
const char* Issue(const char* text) {
    if (text == nullptr) return nullptr;
    // strdup allocates with malloc, which is why Release and the destructor use free and not
    // delete.
    char* copy = strdup(text);
    S().live.insert(copy);
    return copy;
}

const char* IssueText(const char* text) {
    return S().nullTexts ? nullptr : Issue(text);
}

// Only the Free functions call this, so variants built without them would otherwise warn about an
// unused function.
[[maybe_unused]] void Release(const char* text) {
    if (text == nullptr) return;
    // Taking the text off the list before freeing it means that a record released twice finds its
    // pointers gone and is counted as a bad free, with no second free of the memory.
    if (S().live.erase(text) == 1) {
        std::free(const_cast<char*>(text));
    } else {
        S().badFrees++;
    }
}

Status_ MakeStatus() {
    Status_ status{};
    status.code = S().code;
    status.message = S().nullMessage ? nullptr : IssueText(S().message.c_str());
    S().issued["FreeStatusData"]++;
    return status;
}

UserInfo_ MakeUserInfo() {
    UserInfo_ info{};
    info.text1 = IssueText("name");
    info.text2 = IssueText("mail");
    info.text3 = IssueText("organisation");
    // The two flags differ, so a client that mixes them up is noticed.
    info.flag1 = true;
    info.flag2 = false;
    info.number = S().code;
    info.text4 = IssueText("licence");
    info.fatalError = S().fatal ? 1 : 0;
    S().issued["FreeUserInfoData"]++;
    return info;
}

}  // namespace

SMD_EXPORT Status_ Login(const char* a, const char* b, const char* c, bool flag) {
    // Held for the whole call, since the helpers touch the shared state without locking. They must
    // not lock it themselves: the mutex is not recursive.
    Lock lock(S().mutex);
    Record("Login", T(a), T(b), T(c), B(flag));
    return MakeStatus();
}

SMD_EXPORT Status_ Logout(const char* a, bool flag) {
    Lock lock(S().mutex);
    Record("Logout", T(a), B(flag));
    return MakeStatus();
}

SMD_EXPORT UserInfo_ GetUserInfo(const char* a) {
    Lock lock(S().mutex);
    Record("GetUserInfo", T(a));
    return MakeUserInfo();
}

#ifdef SMD_WITH_TWO
// Recorded under its own name with the extra flag at the end, so a test can tell which of the two
// forms the client called.
SMD_EXPORT Status_ Login2(const char* a, const char* b, const char* c, bool flag, bool cycle) {
    Lock lock(S().mutex);
    Record("Login2", T(a), T(b), T(c), B(flag), B(cycle));
    return MakeStatus();
}

SMD_EXPORT Status_ Logout2(const char* a, bool flag, bool cycle) {
    Lock lock(S().mutex);
    Record("Logout2", T(a), B(flag), B(cycle));
    return MakeStatus();
}

SMD_EXPORT UserInfo_ GetUserInfo2(const char* a, bool cycle) {
    Lock lock(S().mutex);
    Record("GetUserInfo2", T(a), B(cycle));
    return MakeUserInfo();
}
#endif

SMD_EXPORT PeltoCallResult_ PeltoCall(const char* a, const char* b, bool flag, bool cycle) {
    Lock lock(S().mutex);
    Record("PeltoCall", T(a), T(b), B(flag), B(cycle));
    PeltoCallResult_ result{};
    result.text1 = IssueText("pelto-1");
    result.number = S().code;
    result.text2 = IssueText("pelto-2");
    result.fatalError = S().fatal ? 1 : 0;
    S().issued["FreePeltoCall"]++;
    return result;
}

SMD_EXPORT void CheckForUpdates(const char* a, const char* b, const char* c,
                                UpdateExtensionsData_* record) {
    Lock lock(S().mutex);
    Record("CheckForUpdates", T(a), T(b), T(c), Zero(record));
    // Counted before the early return, so a record left untouched is still expected to go to its
    // Free function.
    S().issued["FreeUpdateExtensionsData"]++;
    if (S().untouched || record == nullptr) return;
    record->text1 = IssueText("update-1");
    record->number = S().code;
    record->text2 = IssueText("update-2");
}

SMD_EXPORT void StorePreference(const char* a, const char* b, const char* value, bool flag,
                                Status_* status) {
    Lock lock(S().mutex);
    Record("StorePreference", T(a), T(b), T(value), B(flag), Zero(status));
    // The old contents were recorded one line earlier; a null status gets nothing and is not
    // counted as issued.
    if (status != nullptr) *status = MakeStatus();
}

SMD_EXPORT void GetPreference(const char* a, const char* b, bool flag, Status_* status) {
    Lock lock(S().mutex);
    Record("GetPreference", T(a), T(b), B(flag), Zero(status));
    if (status != nullptr) *status = MakeStatus();
}

SMD_EXPORT void DispatchEvent(const char* serviceId, EventData_* event, Status_* status) {
    Lock lock(S().mutex);
    if (event == nullptr) {
        Record("DispatchEvent", T(serviceId), std::string("<null>"), Zero(status));
    } else {
        // The fields are recorded in this fixed order, which expected texts must follow; data is
        // taken only up to its first NUL.
        Record("DispatchEvent", T(serviceId), T(event->type), N(event->scope), T(event->appId),
               T(event->auxText1), T(event->data), N(event->auxNumber), T(event->auxText2),
               N(event->fatalError), Zero(status));
    }
    if (status != nullptr) *status = MakeStatus();
}

SMD_EXPORT void RegisterForEvents(const char* serviceId, EventCallbackControl_ control,
                                  Status_* status) {
    Lock lock(S().mutex);
    Record("RegisterForEvents", T(serviceId),
           std::string(control.callback != nullptr ? "callback" : "<null>"),
           std::string(control.context != nullptr ? "context" : "<null>"), Zero(status));
    // Stored whatever code the status reports; a later registration replaces this one.
    S().control = control;
    if (status != nullptr) *status = MakeStatus();
}

#ifdef SMD_WITH_TERMINATE2
SMD_EXPORT void Terminate2() {
    Lock lock(S().mutex);
    // Written out by hand because Record needs at least one part: the type of an empty braced list
    // cannot be deduced in its loop.
    S().calls["Terminate2"]++;
    S().lastArgs["Terminate2"] = "";
}
#endif

#ifdef SMD_WITH_FREE
// Frees the text but not the record, whose memory belongs to the caller. The count goes up even
// for a null pointer, so such calls are visible too.
SMD_EXPORT void FreeStatusData(Status_* status) {
    Lock lock(S().mutex);
    S().released["FreeStatusData"]++;
    if (status != nullptr) Release(status->message);
}

SMD_EXPORT void FreeUserInfoData(UserInfo_* info) {
    Lock lock(S().mutex);
    S().released["FreeUserInfoData"]++;
    if (info == nullptr) return;
    Release(info->text1);
    Release(info->text2);
    Release(info->text3);
    Release(info->text4);
}

SMD_EXPORT void FreePeltoCall(PeltoCallResult_* result) {
    Lock lock(S().mutex);
    S().released["FreePeltoCall"]++;
    if (result == nullptr) return;
    Release(result->text1);
    Release(result->text2);
}

SMD_EXPORT void FreeUpdateExtensionsData(UpdateExtensionsData_* record) {
    Lock lock(S().mutex);
    S().released["FreeUpdateExtensionsData"]++;
    if (record == nullptr) return;
    Release(record->text1);
    Release(record->text2);
}

// Releases the texts of an event that smd_deliver handed to the callback; null ones are skipped.
SMD_EXPORT void FreeEventData(EventData_* event) {
    Lock lock(S().mutex);
    S().released["FreeEventData"]++;
    if (event == nullptr) return;
    Release(event->type);
    Release(event->appId);
    Release(event->auxText1);
    Release(event->data);
    Release(event->auxText2);
}
#endif

// ---- Inspection ----------------------------------------------------------------------------

SMD_EXPORT void smd_reset() {
    Lock lock(S().mutex);
    S().Defaults();
}

SMD_EXPORT int smd_calls(const char* name) {
    Lock lock(S().mutex);
    auto found = S().calls.find(name);
    return found == S().calls.end() ? 0 : found->second;
}

SMD_EXPORT const char* smd_args(const char* name) {
    Lock lock(S().mutex);
    auto found = S().lastArgs.find(name);
    // A function never called gives an empty text, just as Terminate2 does after a call; smd_calls
    // tells the two apart.
    S().argsResult = found == S().lastArgs.end() ? "" : found->second;
    return S().argsResult.c_str();
}

SMD_EXPORT void smd_set_code(int code) {
    Lock lock(S().mutex);
    S().code = code;
}

SMD_EXPORT void smd_set_message(const char* message) {
    Lock lock(S().mutex);
    // Null is kept as a flag because a std::string cannot hold it; an empty message stays a real,
    // empty text.
    S().nullMessage = message == nullptr;
    S().message = message != nullptr ? message : "";
}

SMD_EXPORT void smd_set_null_texts(int on) {
    Lock lock(S().mutex);
    S().nullTexts = on != 0;
}

SMD_EXPORT void smd_set_fatal(int on) {
    Lock lock(S().mutex);
    S().fatal = on != 0;
}

SMD_EXPORT void smd_set_untouched(int on) {
    Lock lock(S().mutex);
    S().untouched = on != 0;
}

SMD_EXPORT int smd_issued(const char* freeName) {
    Lock lock(S().mutex);
    return S().issued[freeName];
}

SMD_EXPORT int smd_released(const char* freeName) {
    Lock lock(S().mutex);
    return S().released[freeName];
}

SMD_EXPORT int smd_live_texts() {
    Lock lock(S().mutex);
    return static_cast<int>(S().live.size());
}

SMD_EXPORT int smd_bad_frees() {
    Lock lock(S().mutex);
    return S().badFrees;
}

// noexcept stands for the C frames of a real library: an exception that the client's callback
// let out would end the process here instead of reaching the test.
SMD_EXPORT int smd_deliver(const char* type, int scope, const char* appId, const char* auxText1,
                           const char* data, int auxNumber, const char* auxText2,
                           int fatalError) noexcept {
    EventData_ event{};
    EventCallbackControl_ control{};
    {
        // The lock covers only the preparation. The callback may call back into the library, for
        // instance into FreeEventData, which takes the same mutex and would deadlock if it were
        // still held.
        Lock lock(S().mutex);
        control = S().control;
        // Nothing has been issued at this point, so the counts stay balanced when no callback is
        // registered; the 0 tells the test that nothing was delivered.
        if (control.callback == nullptr) return 0;
        // Uses Issue and not IssueText, so smd_set_null_texts has no effect on events: a text is
        // null only if the test passed null.
        event.type = Issue(type);
        event.scope = scope;
        event.appId = Issue(appId);
        event.auxText1 = Issue(auxText1);
        event.data = Issue(data);
        event.auxNumber = auxNumber;
        event.auxText2 = Issue(auxText2);
        event.fatalError = fatalError;
        S().issued["FreeEventData"]++;
    }
    // The event record lives on this function's stack, so the callback must not keep its address
    // after returning; the texts stay allocated until they are released.
    control.callback(control.context, &event);
    return 1;
}

#endif  // SMD_EMPTY
