#include "ServiceManagerLauncher.h"

#include <type_traits>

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

using zarn::launcher::Connection;
using zarn::launcher::Launcher;
using zarn::launcher::Outcome;
using zarn::launcher::PendingEvent;
using zarn::launcher::RecordText;

namespace {

const Outcome OUT_OF_MEMORY(Outcome::INTERNAL, "internal failure of the service library");

void Fill(Status_& status, const Outcome& outcome) {
    status.code = outcome.Code();
    status.message = outcome.Message().empty() ? nullptr : RecordText::Copy(outcome.Message());
}

// Calls a router method that answers (i code, s message) and fills status with the answer, or
// with the reason the call failed.
void CallForStatus(const char* member, const Connection::Appender& append, Status_& status) {
    try {
        Outcome outcome =
            Launcher::Instance().CallRouter(member, append, [&status](sd_bus_message* reply) {
                int32_t code = 0;
                const char* message = nullptr;
                int r = sd_bus_message_read(reply, "is", &code, &message);
                if (r >= 0) {
                    status.code = code;
                    status.message = RecordText::Copy(message);
                }
                return r;
            });
        if (!outcome.Ok()) {
            RecordText::Release(status.message);
            Fill(status, outcome);
        }
    } catch (...) {
        RecordText::Release(status.message);
        Fill(status, OUT_OF_MEMORY);
    }
}

Status_ CallForStatus(const char* member, const Connection::Appender& append) {
    Status_ status{};
    CallForStatus(member, append, status);
    return status;
}

// Bus booleans are 32-bit.
int AsBusBool(bool flag) {
    return flag ? 1 : 0;
}

UserInfo_ CallGetUserInfo(const char* text, bool productCycle) {
    UserInfo_ info{};
    const char* t = RecordText::OrEmpty(text);
    try {
        Outcome outcome = Launcher::Instance().CallRouter(
            "GetUserInfo",
            [&](sd_bus_message* call) {
                return sd_bus_message_append(call, "sb", t, AsBusBool(productCycle));
            },
            [&info](sd_bus_message* reply) {
                const char* text1 = nullptr;
                const char* text2 = nullptr;
                const char* text3 = nullptr;
                int flag1 = 0;
                int flag2 = 0;
                int32_t number = 0;
                const char* text4 = nullptr;
                int r = sd_bus_message_read(reply, "sssbbis", &text1, &text2, &text3, &flag1,
                                            &flag2, &number, &text4);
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
            });
        if (!outcome.Ok()) {
            FreeUserInfoData(&info);
            info = UserInfo_{};
            info.fatalError = 1;
        }
    } catch (...) {
        FreeUserInfoData(&info);
        info = UserInfo_{};
        info.fatalError = 1;
    }
    return info;
}

}  // namespace

extern "C" {

Status_ Login2(const char* text1, const char* text2, const char* text3, bool flag,
               bool productCycle) {
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    const char* c = RecordText::OrEmpty(text3);
    return CallForStatus("Login", [&](sd_bus_message* call) {
        return sd_bus_message_append(call, "sssbb", a, b, c, AsBusBool(flag),
                                     AsBusBool(productCycle));
    });
}

Status_ Login(const char* text1, const char* text2, const char* text3, bool flag) {
    return Login2(text1, text2, text3, flag, false);
}

Status_ Logout2(const char* text, bool flag, bool productCycle) {
    const char* a = RecordText::OrEmpty(text);
    return CallForStatus("Logout", [&](sd_bus_message* call) {
        return sd_bus_message_append(call, "sbb", a, AsBusBool(flag), AsBusBool(productCycle));
    });
}

Status_ Logout(const char* text, bool flag) {
    return Logout2(text, flag, false);
}

UserInfo_ GetUserInfo2(const char* text, bool productCycle) {
    return CallGetUserInfo(text, productCycle);
}

UserInfo_ GetUserInfo(const char* text) {
    return CallGetUserInfo(text, false);
}

PeltoCallResult_ PeltoCall(const char* text1, const char* text2, bool flag, bool productCycle) {
    PeltoCallResult_ result{};
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    try {
        Outcome outcome = Launcher::Instance().CallRouter(
            "PeltoCall",
            [&](sd_bus_message* call) {
                return sd_bus_message_append(call, "ssbb", a, b, AsBusBool(flag),
                                             AsBusBool(productCycle));
            },
            [&result](sd_bus_message* reply) {
                const char* resultText1 = nullptr;
                int32_t number = 0;
                const char* resultText2 = nullptr;
                int r = sd_bus_message_read(reply, "sis", &resultText1, &number, &resultText2);
                if (r >= 0) {
                    result.text1 = RecordText::Copy(resultText1);
                    result.number = number;
                    result.text2 = RecordText::Copy(resultText2);
                }
                return r;
            });
        if (!outcome.Ok()) {
            FreePeltoCall(&result);
            result = PeltoCallResult_{};
            result.fatalError = 1;
        }
    } catch (...) {
        FreePeltoCall(&result);
        result = PeltoCallResult_{};
        result.fatalError = 1;
    }
    return result;
}

void CheckForUpdates(const char* text1, const char* text2, const char* text3,
                     UpdateExtensionsData_* result) {
    if (result == nullptr) {
        return;
    }
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    const char* c = RecordText::OrEmpty(text3);
    try {
        Outcome outcome = Launcher::Instance().CallRouter(
            "CheckForUpdates",
            [&](sd_bus_message* call) { return sd_bus_message_append(call, "sss", a, b, c); },
            [result](sd_bus_message* reply) {
                const char* resultText1 = nullptr;
                int32_t number = 0;
                const char* resultText2 = nullptr;
                int r = sd_bus_message_read(reply, "sis", &resultText1, &number, &resultText2);
                if (r >= 0) {
                    result->text1 = RecordText::Copy(resultText1);
                    result->number = number;
                    result->text2 = RecordText::Copy(resultText2);
                }
                return r;
            });
        if (!outcome.Ok()) {
            FreeUpdateExtensionsData(result);
            result->number = -1;
        }
    } catch (...) {
        FreeUpdateExtensionsData(result);
        result->number = -1;
    }
}

void StorePreference(const char* text1, const char* text2, const char* value, bool flag,
                     Status_* status) {
    Status_ ignored{};
    Status_& target = status != nullptr ? *status : ignored;
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    const char* v = RecordText::OrEmpty(value);
    CallForStatus(
        "StorePreference",
        [&](sd_bus_message* call) {
            return sd_bus_message_append(call, "sssb", a, b, v, AsBusBool(flag));
        },
        target);
    if (status == nullptr) {
        FreeStatusData(&ignored);
    }
}

void GetPreference(const char* text1, const char* text2, bool flag, Status_* status) {
    Status_ ignored{};
    Status_& target = status != nullptr ? *status : ignored;
    const char* a = RecordText::OrEmpty(text1);
    const char* b = RecordText::OrEmpty(text2);
    CallForStatus(
        "GetPreference",
        [&](sd_bus_message* call) {
            return sd_bus_message_append(call, "ssb", a, b, AsBusBool(flag));
        },
        target);
    if (status == nullptr) {
        FreeStatusData(&ignored);
    }
}

void DispatchEvent(const char* serviceId, EventData_* event, Status_* status) {
    Outcome outcome;
    try {
        if (event == nullptr) {
            outcome = Outcome(Outcome::INVALID_TEXT, "no event given");
        } else {
            outcome = Launcher::Instance().Dispatch(serviceId, *event);
        }
    } catch (...) {
        outcome = OUT_OF_MEMORY;
    }
    if (status != nullptr) {
        try {
            Fill(*status, outcome);
        } catch (...) {
            status->code = Outcome::INTERNAL;
            status->message = nullptr;
        }
    }
}

void RegisterForEvents(const char* serviceId, EventCallbackControl_ control, Status_* status) {
    Outcome outcome;
    try {
        outcome = Launcher::Instance().RegisterForEvents(serviceId, control);
    } catch (...) {
        outcome = OUT_OF_MEMORY;
    }
    if (status != nullptr) {
        try {
            Fill(*status, outcome);
        } catch (...) {
            status->code = Outcome::INTERNAL;
            status->message = nullptr;
        }
    }
}

void Terminate2() {
    try {
        Launcher::Instance().Terminate();
    } catch (...) {
        // Nothing can be done about a failure to close; the process goes on.
    }
}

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

void FreePeltoCall(PeltoCallResult_* result) {
    if (result != nullptr) {
        RecordText::Release(result->text1);
        RecordText::Release(result->text2);
    }
}

void FreeUpdateExtensionsData(UpdateExtensionsData_* data) {
    if (data != nullptr) {
        RecordText::Release(data->text1);
        RecordText::Release(data->text2);
    }
}

void FreeEventData(EventData_* event) {
    if (event != nullptr) {
        PendingEvent::ReleaseTexts(*event);
    }
}

}  // extern "C"
