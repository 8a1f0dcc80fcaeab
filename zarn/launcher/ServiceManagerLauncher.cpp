/*
 * Exports the C functions that a host calls, each a thin step into the one Launcher. Router calls
 * go through CallForStatus or CallForRecord, which append the arguments, copy the reply's texts
 * and turn a failed call into a status or a fatal record; CheckForUpdates does this itself because
 * it fills the caller's struct. Every use of the Launcher runs inside GuardedCall, so that a
 * failure becomes a result instead of an exception crossing the C boundary. Texts handed out
 * belong to the host until it calls the matching Free function.
 */
#include "ServiceManagerLauncher.h"

#include <type_traits>

#include "GuardedCall.h"
#include "Launcher.h"
#include "Outcome.h"
#include "PendingEvent.h"
#include "RecordText.h"

// The exported functions must keep exactly the signatures that the client looks up by name.
static_assert(std::is_same<decltype(&Login2), Login2_t>::value, "Login2");
static_assert(std::is_same<decltype(&Login), Login_t>::value, "Login");
static_assert(std::is_same<decltype(&Logout2), Logout2_t>::value, "Logout2");
static_assert(std::is_same<decltype(&Logout), Logout_t>::value, "Logout");
static_assert(std::is_same<decltype(&GetUserInfo2), GetUserInfo2_t>::value, "GetUserInfo2");
static_assert(std::is_same<decltype(&GetUserInfo), GetUserInfo_t>::value, "GetUserInfo");
static_assert(std::is_same<decltype(&PeltoCall), PeltoCall_t>::value, "PeltoCall");
static_assert(std::is_same<decltype(&CheckForUpdates), CheckForUpdates_t>::value,
              "CheckForUpdates");
static_assert(std::is_same<decltype(&StorePreference), StorePreference_t>::value,
              "StorePreference");
static_assert(std::is_same<decltype(&GetPreference), GetPreference_t>::value, "GetPreference");
static_assert(std::is_same<decltype(&DispatchEvent), DispatchEvent_t>::value, "DispatchEvent");
static_assert(std::is_same<decltype(&RegisterForEvents), RegisterForEvents_t>::value,
              "RegisterForEvents");
static_assert(std::is_same<decltype(&Terminate2), Terminate2_t>::value, "Terminate2");
static_assert(std::is_same<decltype(&FreeStatusData), FreeStatusData_t>::value, "FreeStatusData");
static_assert(std::is_same<decltype(&FreeUserInfoData), FreeUserInfoData_t>::value,
              "FreeUserInfoData");
static_assert(std::is_same<decltype(&FreePeltoCall), FreePeltoCall_t>::value, "FreePeltoCall");
static_assert(std::is_same<decltype(&FreeUpdateExtensionsData), FreeUpdateExtensionsData_t>::value,
              "FreeUpdateExtensionsData");
static_assert(std::is_same<decltype(&FreeEventData), FreeEventData_t>::value, "FreeEventData");

using zarn::GuardedCall;
using zarn::launcher::Connection;
using zarn::launcher::Launcher;
using zarn::launcher::Outcome;
using zarn::launcher::PendingEvent;
using zarn::launcher::RecordText;

namespace {

// The result for whatever GuardedCall catches, not for lack of memory alone, which is why its code
// is the general INTERNAL.
const Outcome OUT_OF_MEMORY(Outcome::INTERNAL, "internal failure of the service library");
const char* const STORE_NO_ANSWER_MESSAGE = "no answer in time; the value may have been stored";

// Overwrites the message pointer without freeing what it held, so a text owned by the status has
// to be released first. An empty message becomes null and costs no allocation. If the copy fails,
// RecordText::Copy gives null and the code is still the outcome's own.
void Fill(Status_& status, const Outcome& outcome) {
    status.code = outcome.Code();
    status.message = outcome.Message().empty() ? nullptr : RecordText::Copy(outcome.Message());
}

// Hands an outcome to the caller's status, if it gave one; when the message cannot be copied
// the status still carries a failure.
void Report(const Outcome& outcome, Status_* status) {
    if (status == nullptr) {
        return;
    }
    GuardedCall([&] { Fill(*status, outcome); },
                [status](int) {
                    status->code = Outcome::INTERNAL;
                    status->message = nullptr;
                });
}

// Calls a router method that answers (i code, s message) and fills status with the answer, or
// with the reason the call failed.
void CallForStatus(const char* member, const Connection::Appender& append, Status_& status) {
    // Two kinds of result meet here. The outcome says whether the call itself worked; the router's
    // own code goes straight into status. A reply of (7, "text") therefore leaves 7 in status, and
    // the lambda returns only whether the reply could be read, not the 7.
    Outcome outcome = GuardedCall(
        [&] {
            return Launcher::Instance().CallRouter(
                member, append, [&status](sd_bus_message* reply) {
                    int32_t code = 0;
                    const char* message = nullptr;
                    int r = sd_bus_message_read(reply, ZARN_STATUS_OUT, &code, &message);
                    if (r >= 0) {
                        status.code = code;
                        // The text that was read lives inside the reply message, so it has to be
                        // copied while the reply still exists.
                        status.message = RecordText::Copy(message);
                    }
                    return r;
                });
        },
        [](int) { return OUT_OF_MEMORY; });
    if (!outcome.Ok()) {
        RecordText::Release(status.message);
        Report(outcome, &status);
    }
}

Status_ CallForStatus(const char* member, const Connection::Appender& append) {
    // Zeroed, so that the message is null if the call fails before a reply is read.
    Status_ status{};
    CallForStatus(member, append, status);
    return status;
}

// The same for a caller that may pass no status: the answer is then released unseen.
void CallForOptionalStatus(const char* member, const Connection::Appender& append,
                           Status_* status) {
    Status_ ignored{};
    // The call is made even without a status, because its effect on the router matters whether or
    // not the caller wants the answer.
    CallForStatus(member, append, status != nullptr ? *status : ignored);
    if (status == nullptr) {
        FreeStatusData(&ignored);
    }
}

// Bus booleans are 32-bit.
int AsBusBool(bool flag) {
    return flag ? 1 : 0;
}

// Calls a router method whose reply `read(reply, record)` copies into a new record. When the
// call fails, or its reply cannot be read, what was copied is released with `release` and the
// record comes back empty and marked fatal.
template <typename Record, typename Read>
Record CallForRecord(const char* member, const Connection::Appender& append, const Read& read,
                     void (*release)(Record*)) {
    // Starts with null texts, so that release is valid even when the call fails before the reader
    // has run, and with fatalError at 0, which the readers leave alone on success.
    Record record{};
    // A failure to copy is handled like a failed call.
    Outcome outcome = GuardedCall(
        [&] {
            return Launcher::Instance().CallRouter(
                member, append, [&](sd_bus_message* reply) { return read(reply, record); });
        },
        [](int) { return OUT_OF_MEMORY; });
    if (outcome.Ok()) {
        return record;
    }
    release(&record);
    // The release function frees the texts only; this also clears numbers and flags that a reader
    // may have set before the failure. The outcome's code and message go no further, so the caller
    // learns of the failure from fatalError alone.
    record = Record{};
    record.fatalError = 1;
    return record;
}

// PeltoCall and CheckForUpdates are answered alike: (s text1, i number, s text2).
template <typename Record>
int ReadTextNumberText(sd_bus_message* reply, Record& record) {
    const char* text1 = nullptr;
    int32_t number = 0;
    const char* text2 = nullptr;
    int r = sd_bus_message_read(reply, ZARN_TEXT_NUMBER_TEXT_OUT, &text1, &number, &text2);
    // An unreadable reply leaves the record untouched; the negative result tells the caller of
    // this reader that nothing was filled.
    if (r >= 0) {
        record.text1 = RecordText::Copy(text1);
        record.number = number;
        record.text2 = RecordText::Copy(text2);
    }
    return r;
}

UserInfo_ CallGetUserInfo(const char* text, bool productCycle) {
    const char* t = RecordText::OrEmpty(text);
    return CallForRecord(
        "GetUserInfo",
        [&](sd_bus_message* call) {
            return sd_bus_message_append(call, ZARN_GET_USER_INFO_IN, t, AsBusBool(productCycle));
        },
        [](sd_bus_message* reply, UserInfo_& info) {
            const char* text1 = nullptr;
            const char* text2 = nullptr;
            const char* text3 = nullptr;
            // sd-bus stores a boolean through an int pointer, so the flags are read into ints and
            // converted below. Reading straight into a bool field would write past it.
            int flag1 = 0;
            int flag2 = 0;
            int32_t number = 0;
            const char* text4 = nullptr;
            int r = sd_bus_message_read(reply, ZARN_GET_USER_INFO_OUT, &text1, &text2, &text3,
                                        &flag1, &flag2, &number, &text4);
            // Each text copied here needs its release in FreeUserInfoData, which also cleans up
            // after a failed call.
            if (r >= 0) {
                info.text1 = RecordText::Copy(text1);
                info.text2 = RecordText::Copy(text2);
                info.text3 = RecordText::Copy(text3);
                info.flag1 = flag1 != 0;
                info.flag2 = flag2 != 0;
                info.number = number;
                info.text4 = RecordText::Copy(text4);
            }
            return r;
        },
        FreeUserInfoData);
}

}  // namespace

extern "C" {

// A D-Bus string cannot be null, so null arguments travel as empty texts and the router cannot
// tell the two apart. The same holds for the other calls that use OrEmpty.
Status_ Login2(const char* text1, const char* text2, const char* text3, bool flag,
               bool productCycle) {
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    const char* c = RecordText::OrEmpty(text3);
    return CallForStatus("Login", [&](sd_bus_message* call) {
        return sd_bus_message_append(call, ZARN_LOGIN_IN, a, b, c, AsBusBool(flag),
                                     AsBusBool(productCycle));
    });
}

Status_ Login(const char* text1, const char* text2, const char* text3, bool flag) {
    // The router has one Login method with five arguments; the shorter export sends false for the
    // last, so both take the same path.
    return Login2(text1, text2, text3, flag, false);
}

Status_ Logout2(const char* text, bool flag, bool productCycle) {
    const char* a = RecordText::OrEmpty(text);
    return CallForStatus("Logout", [&](sd_bus_message* call) {
        return sd_bus_message_append(call, ZARN_LOGOUT_IN, a, AsBusBool(flag),
                                     AsBusBool(productCycle));
    });
}

Status_ Logout(const char* text, bool flag) {
    // As with Login, the router still receives productCycle, as false.
    return Logout2(text, flag, false);
}

UserInfo_ GetUserInfo2(const char* text, bool productCycle) {
    return CallGetUserInfo(text, productCycle);
}

UserInfo_ GetUserInfo(const char* text) {
    return CallGetUserInfo(text, false);
}

PeltoCallResult_ PeltoCall(const char* text1, const char* text2, bool flag, bool productCycle) {
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    // A failed call comes back with null texts, number 0 and fatalError 1. Since 0 may also be a
    // real answer, the caller has to look at fatalError first.
    return CallForRecord(
        "PeltoCall",
        [&](sd_bus_message* call) {
            return sd_bus_message_append(call, ZARN_PELTO_CALL_IN, a, b, AsBusBool(flag),
                                         AsBusBool(productCycle));
        },
        ReadTextNumberText<PeltoCallResult_>, FreePeltoCall);
}

void CheckForUpdates(const char* text1, const char* text2, const char* text3,
                     UpdateExtensionsData_* result) {
    // Without a place for the result no call is made at all, unlike StorePreference and
    // GetPreference, which call the router even when status is null.
    if (result == nullptr) {
        return;
    }
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    const char* c = RecordText::OrEmpty(text3);
    Outcome outcome = GuardedCall(
        [&] {
            return Launcher::Instance().CallRouter(
                "CheckForUpdates",
                [&](sd_bus_message* call) {
                    return sd_bus_message_append(call, ZARN_CHECK_FOR_UPDATES_IN, a, b, c);
                },
                [result](sd_bus_message* reply) { return ReadTextNumberText(reply, *result); });
        },
        [](int) { return OUT_OF_MEMORY; });
    if (!outcome.Ok()) {
        FreeUpdateExtensionsData(result);
        // This is how the caller learns of a failure here: number is -1 and both texts are null,
        // with no code or message to say why.
        result->number = -1;
    }
}

void StorePreference(const char* text1, const char* text2, const char* value, bool flag,
                     Status_* status) {
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    const char* v = RecordText::OrEmpty(value);
    CallForOptionalStatus(
        "StorePreference",
        [&](sd_bus_message* call) {
            return sd_bus_message_append(call, ZARN_STORE_PREFERENCE_IN, a, b, v, AsBusBool(flag));
        },
        status);
    // The router may store the value after the wait is over: the caller must not take this for
    // a failure that left the old value in place.
    if (status != nullptr && status->code == Outcome::NO_ANSWER) {
        // Swaps the general message of the failed call for one that says the value may have been
        // stored. The old text is freed first because Report overwrites the pointer; the code
        // remains NO_ANSWER, -7.
        RecordText::Release(status->message);
        Report(Outcome(Outcome::NO_ANSWER, STORE_NO_ANSWER_MESSAGE), status);
    }
}

void GetPreference(const char* text1, const char* text2, bool flag, Status_* status) {
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    // There is no separate parameter for the answer: whatever the router returns comes back in the
    // status's code and message, and a null status discards it.
    CallForOptionalStatus(
        "GetPreference",
        [&](sd_bus_message* call) {
            return sd_bus_message_append(call, ZARN_GET_PREFERENCE_IN, a, b, AsBusBool(flag));
        },
        status);
}

void DispatchEvent(const char* serviceId, EventData_* event, Status_* status) {
    Outcome outcome = GuardedCall(
        [&] {
            // Dispatch takes the event by reference, so a null pointer has to be turned away
            // before it is dereferenced. The serviceId is passed on as it came, null included.
            return event == nullptr ? Outcome(Outcome::INVALID_TEXT, "no event given")
                                    : Launcher::Instance().Dispatch(serviceId, *event);
        },
        [](int) { return OUT_OF_MEMORY; });
    // Runs on success too, so a given status is written whatever the outcome. A message it held
    // before is overwritten, not freed.
    Report(outcome, status);
}

void RegisterForEvents(const char* serviceId, EventCallbackControl_ control, Status_* status) {
    // The status covers the registration only. Events come later, on the delivery thread, and the
    // host then owns each record's texts and frees them with FreeEventData.
    Outcome outcome =
        GuardedCall([&] { return Launcher::Instance().RegisterForEvents(serviceId, control); },
                    [](int) { return OUT_OF_MEMORY; });
    Report(outcome, status);
}

void Terminate2() {
    // Nothing can be done about a failure to close; the process goes on.
    GuardedCall([] { Launcher::Instance().Terminate(); }, [](int) {});
}

// Frees the text but not the struct, which is the caller's. The pointer is cleared, so a repeated
// call on the same struct does nothing, but a copy of the struct would still hold the freed
// pointer.
void FreeStatusData(Status_* status) {
    if (status != nullptr) {
        RecordText::Release(status->message);
    }
}

void FreeUserInfoData(UserInfo_* info) {
    if (info != nullptr) {
        RecordText::Release(info->text1);
        RecordText::Release(info->text2);
        RecordText::Release(info->text3);
        RecordText::Release(info->text4);
    }
}

// Also the clean-up that CallForRecord runs after a failed PeltoCall, so it has to cope with texts
// that were never filled; releasing null does nothing.
void FreePeltoCall(PeltoCallResult_* result) {
    if (result != nullptr) {
        RecordText::Release(result->text1);
        RecordText::Release(result->text2);
    }
}

// Leaves number as it is, so CheckForUpdates sets its -1 separately after calling this.
void FreeUpdateExtensionsData(UpdateExtensionsData_* data) {
    if (data != nullptr) {
        RecordText::Release(data->text1);
        RecordText::Release(data->text2);
    }
}

void FreeEventData(EventData_* event) {
    if (event != nullptr) {
        // Shares the routine that PendingEvent uses for undelivered events, so a text added to the
        // record needs its release in one place only.
        PendingEvent::ReleaseTexts(*event);
    }
}

}  // extern "C"
