#include "VxServiceManagerAPI.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "Diagnostics.h"

#ifndef TESRAL_SERVICE_MANAGER_LIBRARY_PATH
#error "TESRAL_SERVICE_MANAGER_LIBRARY_PATH must be set by the build"
#endif

namespace zarn {
namespace servicemgr {
namespace api {

TESRAL_API const char* EMPTY_STRING = "";
TESRAL_API const char* FATAL_ERROR = "A fatal internal error occured";
TESRAL_API const char* ZARN_NOT_INSTALLED = "ZARN is not installed";

namespace {

// The library is opened at most once per process and never closed: function addresses cached
// by any object stay valid for the rest of the process, and a failed opening is final.
std::once_flag g_openOnce;
void* g_handle = nullptr;
// Written once, inside the opening; read only after it.
std::string g_openFailure;

// Client objects alive in the process: the session is terminated only with the last of them.
std::atomic<int> g_liveClients{0};
std::atomic<uint64_t> g_sessionsEnded{0};

using orvix::tesral::impl::Diagnostics;

const char* const LIBRARY_PATH_VARIABLE = "TESRAL_SERVICE_MANAGER_LIBRARY";

void OpenLibrary() {
    const std::string path = GetLibraryPath();
    g_handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (g_handle == nullptr) {
        const char* reason = ::dlerror();
        g_openFailure = reason != nullptr ? reason : "unknown loader error";
        Diagnostics::Warning("cannot open the service library " + path + ": " + g_openFailure);
    } else {
        Diagnostics::Debug("opened the service library " + path);
    }
}

// Copies what the library handed out, then releases its record, also when the copy fails: the
// record's memory is the library's, and only its Free function can return it.
template <typename Copy, typename Free>
void CopyThenFree(Copy copy, Free free) {
    try {
        copy();
    } catch (...) {
        try {
            free();
        } catch (...) {
            // The copy's failure is the one to report.
        }
        throw;
    }
    free();
}

// The library calls back through a plain C function pointer, so the trampoline it receives has
// C language linkage; the member does the work.
extern "C" void EventTrampoline(void* context, EventData_* record) {
    ServiceManager::EventDataCallback(context, record);
}

bool ProductCycleFlag(QimProductCycleInfo value) {
    return static_cast<int32_t>(value) == 0;
}

// Calls the product-cycle form `name2` (the flag appended to the arguments) and, when that fails
// in any way, the plain form `name`: an older library has only the plain one. Each form keeps its
// own cache, so a missing product-cycle form is looked up again on every call, and a failure of
// the plain form reaches the caller.
template <typename Function2, typename Function, typename... Args>
auto CallPreferringProductCycle(const char* name2, std::atomic<Function2>& cache2, const char* name,
                                std::atomic<Function>& cache, bool productCycle, Args... args) {
    try {
        return ServiceManager::Resolve(name2, cache2)(args..., productCycle);
    } catch (...) {
        // Fall through to the plain form.
    }
    return ServiceManager::Resolve(name, cache)(args...);
}

// EMPTY_STRING is modifiable; a null there must not turn into a null std::string source.
const char* TextOrEmpty(const char* text) {
    if (text != nullptr) return text;
    return EMPTY_STRING != nullptr ? EMPTY_STRING : "";
}

}  // namespace

std::string GetLibraryPath() {
    // Read once, so that every lookup of the process agrees on one file. secure_getenv gives
    // nothing in a set-user-id or set-group-id program, which must not load a library that its
    // caller names.
    static const std::string path = [] {
        const char* override = ::secure_getenv(LIBRARY_PATH_VARIABLE);
        if (override == nullptr || override[0] == '\0') {
            return std::string(TESRAL_SERVICE_MANAGER_LIBRARY_PATH);
        }
        Diagnostics::Debug(std::string("the service library path comes from ") +
                           LIBRARY_PATH_VARIABLE + ": " + override +
                           " (built in: " + TESRAL_SERVICE_MANAGER_LIBRARY_PATH + ")");
        return std::string(override);
    }();
    return path;
}

bool fileExists(const std::string& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) return true;
    // Only a definite "no such file" counts as absent; a path we may not examine may still be
    // there, and treating it as missing would refuse a usable installation.
    return errno != ENOENT;
}

bool isServiceManagerInstalled() {
    return fileExists(GetLibraryPath());
}

IEventDataListener::~IEventDataListener() {}

IServiceManagerAPI::~IServiceManagerAPI() {}

IServiceManagerAPI* IServiceManagerAPI::Create(QimProductCycleInfo value) {
    return ServiceManager::Create(value);
}

IServiceManagerAPI* IServiceManagerAPI::Create() {
    return ServiceManager::Create();
}

ServiceManager::ServiceManager() : ServiceManager(static_cast<QimProductCycleInfo>(0)) {}

ServiceManager::ServiceManager(QimProductCycleInfo value) : m_productCycleInfo(value) {
    if (!isServiceManagerInstalled()) {
        Diagnostics::Warning("the service library is not installed at " + GetLibraryPath());
        throw std::runtime_error(ZARN_NOT_INSTALLED);
    }
    ++g_liveClients;
}

ServiceManager::~ServiceManager() {
    if (--g_liveClients == 0) {
        DoTerminate();
    } else {
        Diagnostics::Debug("a service-manager client went away; the session stays for the others");
    }
}

ServiceManager* ServiceManager::Create(QimProductCycleInfo value) {
    return new ServiceManager(value);
}

ServiceManager* ServiceManager::Create() {
    return new ServiceManager();
}

void ServiceManager::SetProductCycleInfo(QimProductCycleInfo value) {
    m_productCycleInfo = value;
}

std::string ServiceManager::OpenFailure() {
    std::call_once(g_openOnce, OpenLibrary);
    return g_openFailure;
}

uint64_t ServiceManager::SessionsEnded() {
    return g_sessionsEnded.load();
}

void* ServiceManager::Resolve(const char* name) {
    std::call_once(g_openOnce, OpenLibrary);
    // A null handle would mean "search the whole process" to dlsym; an unopened library must
    // find nothing instead.
    if (g_handle == nullptr || name == nullptr) return nullptr;
    return ::dlsym(g_handle, name);
}

// ---- Operations ----------------------------------------------------------------------------

Status ServiceManager::Login(std::string& text1, std::string& text2, std::string& text3,
                             bool flag) {
    Status_ record = DoLogin(text1.c_str(), text2.c_str(), text3.c_str(), flag, m_productCycleInfo);
    return CopyStatus(&record);
}

Status ServiceManager::Logout(std::string& text, bool flag) {
    Status_ record = DoLogout(text.c_str(), flag, m_productCycleInfo);
    return CopyStatus(&record);
}

UserInfo ServiceManager::GetUserInfo(std::string& text) {
    UserInfo_ record = DoGetUserInfo(text.c_str(), m_productCycleInfo);
    return CopyUserInfo(record);
}

PeltoCallResult ServiceManager::PeltoCall(std::string& text1, std::string& text2, bool flag) {
    PeltoCallResult_ record = DoPeltoCall(text1.c_str(), text2.c_str(), flag, m_productCycleInfo);
    return CopyPeltoCallResult(record);
}

Status ServiceManager::RegisterForEvents(std::string serviceId, IEventDataListener* listener) {
    Status_ status{};
    DoRegisterForEvents(serviceId.c_str(), listener, &status);
    return CopyStatus(&status);
}

Status ServiceManager::DispatchEvent(std::string serviceId, EventData& event) {
    Status_ status{};
    // c_str() of an empty text is "", so the library never reads a null text from us.
    EventData_ record{};
    record.type = event.type.c_str();
    record.scope = event.scope;
    record.appId = event.appId.c_str();
    record.auxText1 = event.auxText1.c_str();
    record.data = event.data.c_str();
    // The library takes nothing of these from an outgoing event; they get defined values.
    record.auxNumber = 0;
    record.auxText2 = nullptr;
    record.fatalError = 0;
    DoDispatchEvent(serviceId.c_str(), record, &status);
    return CopyStatus(&status);
}

UpdateExtensionsData ServiceManager::CheckForUpdates(std::string text1, std::string text2,
                                                     std::string text3) {
    UpdateExtensionsData_ record{};
    DoCheckForUpdates(text1.c_str(), text2.c_str(), text3.c_str(), &record);
    return CopyUpdateExtensionsData(record);
}

void ServiceManager::Terminate() {
    // The caller's explicit wish, whoever else is alive; only destruction spares the others.
    DoTerminate();
}

Status ServiceManager::StorePreference(const std::string& text1, const std::string& text2,
                                       const std::string& value, bool flag) {
    Status_ status{};
    // An empty value reaches the library as null, so that it can tell "no value" from a value.
    DoStorePreference(text1.c_str(), text2.c_str(), value.empty() ? nullptr : value.c_str(), flag,
                      &status);
    return CopyStatus(&status);
}

Status ServiceManager::GetPreference(const std::string& text1, const std::string& text2,
                                     std::string& value, bool flag) {
    Status_ status{};
    DoGetPreference(text1.c_str(), text2.c_str(), flag, &status);
    Status result = CopyStatus(&status);
    if (result.code == 0) {
        value = std::move(result.message);
        result.message.clear();
    } else {
        value.clear();
    }
    return result;
}

// ---- Calling functions ---------------------------------------------------------------------

Status_ ServiceManager::DoLogin(const char* text1, const char* text2, const char* text3, bool flag,
                                QimProductCycleInfo value) {
    static std::atomic<Login2_t> fkt2{nullptr};
    static std::atomic<Login_t> fkt{nullptr};
    return CallPreferringProductCycle("Login2", fkt2, "Login", fkt, ProductCycleFlag(value), text1,
                                      text2, text3, flag);
}

Status_ ServiceManager::DoLogout(const char* text, bool flag, QimProductCycleInfo value) {
    static std::atomic<Logout2_t> fkt2{nullptr};
    static std::atomic<Logout_t> fkt{nullptr};
    return CallPreferringProductCycle("Logout2", fkt2, "Logout", fkt, ProductCycleFlag(value), text,
                                      flag);
}

UserInfo_ ServiceManager::DoGetUserInfo(const char* text, QimProductCycleInfo value) {
    static std::atomic<GetUserInfo2_t> fkt2{nullptr};
    static std::atomic<GetUserInfo_t> fkt{nullptr};
    return CallPreferringProductCycle("GetUserInfo2", fkt2, "GetUserInfo", fkt,
                                      ProductCycleFlag(value), text);
}

PeltoCallResult_ ServiceManager::DoPeltoCall(const char* text1, const char* text2, bool flag,
                                             QimProductCycleInfo value) {
    static std::atomic<PeltoCall_t> fkt{nullptr};
    return Resolve("PeltoCall", fkt)(text1, text2, flag, ProductCycleFlag(value));
}

void ServiceManager::DoDispatchEvent(const char* serviceId, EventData_& record, Status_* status) {
    static std::atomic<DispatchEvent_t> gFkt{nullptr};
    Resolve("DispatchEvent", gFkt)(serviceId, &record, status);
}

void ServiceManager::DoRegisterForEvents(const char* serviceId, IEventDataListener* listener,
                                         Status_* status) {
    static std::atomic<RegisterForEvents_t> gFkt{nullptr};
    EventCallbackControl_ control{};
    control.callback = &EventTrampoline;
    control.context = listener;
    Resolve("RegisterForEvents", gFkt)(serviceId, control, status);
}

void ServiceManager::DoCheckForUpdates(const char* text1, const char* text2, const char* text3,
                                       UpdateExtensionsData_* record) {
    static std::atomic<CheckForUpdates_t> gFkt{nullptr};
    Resolve("CheckForUpdates", gFkt)(text1, text2, text3, record);
}

void ServiceManager::DoStorePreference(const char* text1, const char* text2, const char* value,
                                       bool flag, Status_* status) {
    static std::atomic<StorePreference_t> gFkt{nullptr};
    Resolve("StorePreference", gFkt)(text1, text2, value, flag, status);
}

void ServiceManager::DoGetPreference(const char* text1, const char* text2, bool flag,
                                     Status_* status) {
    static std::atomic<GetPreference_t> gFkt{nullptr};
    Resolve("GetPreference", gFkt)(text1, text2, flag, status);
}

void ServiceManager::DoTerminate() {
    // Looked up on every call and never cached: termination is rare, and an older library
    // without it simply has nothing to terminate.
    auto terminate = reinterpret_cast<Terminate2_t>(Resolve("Terminate2"));
    if (terminate == nullptr) return;
    terminate();
    ++g_sessionsEnded;
}

void ServiceManager::DoFreeStatusData(Status_* record) {
    static std::atomic<FreeStatusData_t> gFkt{nullptr};
    Resolve("FreeStatusData", gFkt)(record);
}

void ServiceManager::DoFreeUserInfo(UserInfo_* record) {
    static std::atomic<FreeUserInfoData_t> gFkt{nullptr};
    Resolve("FreeUserInfoData", gFkt)(record);
}

void ServiceManager::DoFreePeltoCall(PeltoCallResult_* record) {
    static std::atomic<FreePeltoCall_t> gFkt{nullptr};
    Resolve("FreePeltoCall", gFkt)(record);
}

void ServiceManager::DoFreeUpdateExtensionsData(UpdateExtensionsData_* record) {
    static std::atomic<FreeUpdateExtensionsData_t> gFkt{nullptr};
    Resolve("FreeUpdateExtensionsData", gFkt)(record);
}

void ServiceManager::DoFreeEventData(EventData_* record) {
    static std::atomic<FreeEventData_t> gFkt{nullptr};
    Resolve("FreeEventData", gFkt)(record);
}

// ---- Record copies -------------------------------------------------------------------------

std::string ServiceManager::CopyResultString(const char* text) {
    return TextOrEmpty(text);
}

Status ServiceManager::CopyStatus(Status_* record) {
    Status status;
    CopyThenFree(
        [&] {
            status.code = record->code;
            status.message = CopyResultString(record->message);
        },
        [&] { DoFreeStatusData(record); });
    return status;
}

void ServiceManager::CopyEventData(EventData& event, EventData_* record) {
    CopyThenFree(
        [&] {
            event.type = CopyResultString(record->type);
            event.scope = record->scope;
            event.appId = CopyResultString(record->appId);
            event.auxText1 = CopyResultString(record->auxText1);
            event.data = CopyResultString(record->data);
            event.auxNumber = record->auxNumber;
            event.auxText2 = CopyResultString(record->auxText2);
        },
        [&] { DoFreeEventData(record); });
    if (record->fatalError != 0) throw std::runtime_error(FATAL_ERROR);
}

UserInfo ServiceManager::CopyUserInfo(UserInfo_& record) {
    UserInfo info;
    CopyThenFree(
        [&] {
            info.text1 = CopyResultString(record.text1);
            info.text2 = CopyResultString(record.text2);
            info.text3 = CopyResultString(record.text3);
            info.flag1 = record.flag1;
            info.flag2 = record.flag2;
            info.number = record.number;
            info.text4 = CopyResultString(record.text4);
        },
        [&] { DoFreeUserInfo(&record); });
    if (record.fatalError != 0) throw std::runtime_error(FATAL_ERROR);
    return info;
}

PeltoCallResult ServiceManager::CopyPeltoCallResult(PeltoCallResult_& record) {
    PeltoCallResult result;
    CopyThenFree(
        [&] {
            result.text1 = CopyResultString(record.text1);
            result.number = record.number;
            result.text2 = CopyResultString(record.text2);
        },
        [&] { DoFreePeltoCall(&record); });
    if (record.fatalError != 0) throw std::runtime_error(FATAL_ERROR);
    return result;
}

UpdateExtensionsData ServiceManager::CopyUpdateExtensionsData(UpdateExtensionsData_& record) {
    UpdateExtensionsData result;
    CopyThenFree(
        [&] {
            result.text1 = CopyResultString(record.text1);
            result.number = record.number;
            result.text2 = CopyResultString(record.text2);
        },
        [&] { DoFreeUpdateExtensionsData(&record); });
    return result;
}

void ServiceManager::EventDataCallback(void* context, EventData_* record) {
    // Called from the library's C frames: an exception unwinding through them would end the
    // host process, so every failure of one delivery ends with that delivery.
    if (record == nullptr) return;
    try {
        EventData event;
        CopyEventData(event, record);
        // A null listener can only come from a faulty registration; the record is released
        // and the event dropped.
        if (context != nullptr) static_cast<IEventDataListener*>(context)->Finished(event);
    } catch (const std::exception& error) {
        // The event has already been destroyed by the unwinding.
        Diagnostics::Warning(std::string("dropped an event of the service library: ") +
                             error.what());
    } catch (...) {
        Diagnostics::Warning("dropped an event of the service library");
    }
}

}  // namespace api
}  // namespace servicemgr
}  // namespace zarn
