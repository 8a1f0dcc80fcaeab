// The service-manager client: loads the service-manager library once per process from the path
// that GetLibraryPath gives, resolves its functions by name, and turns its plain records
// into owned ones. Texts are std::string. Errors are std::runtime_error carrying one of the
// three exported texts below. The client has no threads and takes no lock; event callbacks run
// on the service library's delivery thread.
#ifndef ZARN_VX_SERVICE_MANAGER_API_H
#define ZARN_VX_SERVICE_MANAGER_API_H

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "BoundaryTypes.h"

#ifndef TESRAL_API
#define TESRAL_API __attribute__((visibility("default")))
#endif

namespace zarn {
namespace servicemgr {
namespace api {

// The product cycle of the host; its values are defined outside this client, which only tests
// whether the value is 0.
enum QimProductCycleInfo : int32_t {};

// Result of most operations: code 0 means success; message is empty when the library gave none.
struct Status {
    int32_t code = 0;
    std::string message;
};

// One event of the bus; the dispatcher puts the message type, sender, scope and <data> body here.
struct EventData {
    std::string type;
    std::string appId;
    int32_t scope = 0;
    std::string auxText1;
    std::string data;
    int32_t auxNumber = 0;
    std::string auxText2;
};

// The user information of GetUserInfo; the meaning of its fields is the service library's.
struct UserInfo {
    std::string text1;
    std::string text2;
    std::string text3;
    bool flag1 = false;
    bool flag2 = false;
    int32_t number = 0;
    std::string text4;
};

// The result of PeltoCall.
struct PeltoCallResult {
    std::string text1;
    int32_t number = 0;
    std::string text2;
};

// The result of CheckForUpdates; two empty texts and 0 when the library reported nothing.
struct UpdateExtensionsData {
    std::string text1;
    int32_t number = 0;
    std::string text2;
};

// Receives the events of one service id. Owned by whoever registered it; Finished runs on the
// service library's delivery thread.
class TESRAL_API IEventDataListener {
public:
    virtual ~IEventDataListener() = 0;
    virtual void Finished(EventData& event) = 0;
};

// The client interface. Objects are made by Create and owned by the caller, who deletes them
// through this interface. The library's session is process-wide: deleting the last live client
// object of the process terminates it ("Terminate2"), while deleting any other leaves it to the
// others; an explicit Terminate always terminates it, which ends the deliveries of every client
// of the process (their registrations with it). Any thread may call;
// the operations run on the caller's thread. Failures leave as std::runtime_error: a function
// missing from the library (or a library that could not be opened) gives the resolve error
// naming it, a record that the library marks fatal gives FATAL_ERROR. A nonzero status code is
// returned, not raised.
//
// The meaning of the texts and flags passed through belongs to the service library. Login,
// Logout and GetUserInfo use the library's product-cycle forms ("Login2" ...) when present and
// fall back to the older forms otherwise; Login, Logout, GetUserInfo and PeltoCall pass the
// product-cycle flag, true exactly when the object's product-cycle value is 0.
// StorePreference passes an empty value as null. GetPreference returns the stored value in
// `value` and an empty status message on success, and empties `value` on failure.
// RegisterForEvents keeps no list and cannot be undone: the listener must outlive the
// registration, which ends only with termination of the library's session.
class TESRAL_API IServiceManagerAPI {
public:
    virtual ~IServiceManagerAPI() = 0;
    virtual void SetProductCycleInfo(QimProductCycleInfo value) = 0;
    virtual Status Login(std::string& text1, std::string& text2, std::string& text3, bool flag) = 0;
    virtual Status Logout(std::string& text, bool flag) = 0;
    virtual UserInfo GetUserInfo(std::string& text) = 0;
    virtual PeltoCallResult PeltoCall(std::string& text1, std::string& text2, bool flag) = 0;
    virtual Status RegisterForEvents(std::string serviceId, IEventDataListener* listener) = 0;
    virtual Status DispatchEvent(std::string serviceId, EventData& event) = 0;
    virtual UpdateExtensionsData CheckForUpdates(std::string text1, std::string text2,
                                                 std::string text3) = 0;
    virtual void Terminate() = 0;
    virtual Status StorePreference(const std::string& text1, const std::string& text2,
                                   const std::string& value, bool flag) = 0;
    virtual Status GetPreference(const std::string& text1, const std::string& text2,
                                 std::string& value, bool flag) = 0;

    // Raise "ZARN is not installed" when the library file is absent. Creation does not open the
    // library; the first operation does.
    static IServiceManagerAPI* Create(QimProductCycleInfo value);
    // The product-cycle value of such an object is 0 until SetProductCycleInfo is called.
    static IServiceManagerAPI* Create();
};

// The one implementation. Its static state (library handle, one cache per function) is shared
// by every object of the process and never reset. The operations take no lock; the library
// handle is opened once even when first used by several threads at once, and the caches are
// atomic, so distinct objects may be used from distinct threads. One object is not meant to be
// used from several threads while SetProductCycleInfo changes it.
class TESRAL_API ServiceManager : public IServiceManagerAPI {
public:
    ~ServiceManager() override;

    void SetProductCycleInfo(QimProductCycleInfo value) override;
    Status Login(std::string& text1, std::string& text2, std::string& text3, bool flag) override;
    Status Logout(std::string& text, bool flag) override;
    UserInfo GetUserInfo(std::string& text) override;
    PeltoCallResult PeltoCall(std::string& text1, std::string& text2, bool flag) override;
    Status RegisterForEvents(std::string serviceId, IEventDataListener* listener) override;
    Status DispatchEvent(std::string serviceId, EventData& event) override;
    UpdateExtensionsData CheckForUpdates(std::string text1, std::string text2,
                                         std::string text3) override;
    void Terminate() override;
    Status StorePreference(const std::string& text1, const std::string& text2,
                           const std::string& value, bool flag) override;
    Status GetPreference(const std::string& text1, const std::string& text2, std::string& value,
                         bool flag) override;

    static ServiceManager* Create(QimProductCycleInfo value);
    static ServiceManager* Create();

    // Opens the library on first use (once per process) and looks the name up; null when absent.
    static void* Resolve(const char* name);
    // Why the library could not be opened (the loader's message); empty when it was opened or
    // has not been tried yet.
    static std::string OpenFailure();
    // How many times this process has terminated the library's session; registrations made
    // before the latest termination no longer receive anything.
    static uint64_t SessionsEnded();
    // Fills the cache or raises "ZARN Lib resolve error. Function not found:  " and the name.
    template <typename F>
    static F Resolve(const char* name, std::atomic<F>& cache);

    static Status_ DoLogin(const char* text1, const char* text2, const char* text3, bool flag,
                           QimProductCycleInfo value);
    static Status_ DoLogout(const char* text, bool flag, QimProductCycleInfo value);
    static UserInfo_ DoGetUserInfo(const char* text, QimProductCycleInfo value);
    static PeltoCallResult_ DoPeltoCall(const char* text1, const char* text2, bool flag,
                                        QimProductCycleInfo value);
    static void DoDispatchEvent(const char* serviceId, EventData_& record, Status_* status);
    static void DoRegisterForEvents(const char* serviceId, IEventDataListener* listener,
                                    Status_* status);
    static void DoCheckForUpdates(const char* text1, const char* text2, const char* text3,
                                  UpdateExtensionsData_* record);
    static void DoStorePreference(const char* text1, const char* text2, const char* value,
                                  bool flag, Status_* status);
    static void DoGetPreference(const char* text1, const char* text2, bool flag, Status_* status);
    static void DoTerminate();
    static void DoFreeStatusData(Status_* record);
    static void DoFreeUserInfo(UserInfo_* record);
    static void DoFreePeltoCall(PeltoCallResult_* record);
    static void DoFreeUpdateExtensionsData(UpdateExtensionsData_* record);
    static void DoFreeEventData(EventData_* record);

    static std::string CopyResultString(const char* text);
    static Status CopyStatus(Status_* record);
    static void CopyEventData(EventData& event, EventData_* record);
    static UserInfo CopyUserInfo(UserInfo_& record);
    static PeltoCallResult CopyPeltoCallResult(PeltoCallResult_& record);
    static UpdateExtensionsData CopyUpdateExtensionsData(UpdateExtensionsData_& record);

    // Registered with the library; stops every exception at this C boundary.
    static void EventDataCallback(void* context, EventData_* record);

private:
    ServiceManager();
    explicit ServiceManager(QimProductCycleInfo value);

    QimProductCycleInfo m_productCycleInfo;
};

template <typename F>
F ServiceManager::Resolve(const char* name, std::atomic<F>& cache) {
    F function = cache.load();
    if (function != nullptr) return function;
    function = reinterpret_cast<F>(Resolve(name));
    cache.store(function);
    if (function == nullptr) {
        throw std::runtime_error(std::string("ZARN Lib resolve error. Function not found:  ") +
                                 name);
    }
    return function;
}

// Texts of the client's results and errors. Modifiable: a report uses the value current when it
// is made.
extern TESRAL_API const char* EMPTY_STRING;
extern TESRAL_API const char* FATAL_ERROR;
extern TESRAL_API const char* ZARN_NOT_INSTALLED;

// The path of the service library: the environment variable TESRAL_SERVICE_MANAGER_LIBRARY when
// it is set and not empty (ignored in set-user-id and set-group-id programs), otherwise the path
// fixed when this library was built. Read once per process; a relative path is relative to the
// working directory.
TESRAL_API std::string GetLibraryPath();
// False only when the path definitely does not exist; a path that cannot be examined for
// another reason (for instance a denied search permission) counts as present.
TESRAL_API bool fileExists(const std::string& path);
// fileExists of GetLibraryPath(): the file is present, which says nothing about loading it.
TESRAL_API bool isServiceManagerInstalled();

}  // namespace api
}  // namespace servicemgr
}  // namespace zarn

#endif  // ZARN_VX_SERVICE_MANAGER_API_H
