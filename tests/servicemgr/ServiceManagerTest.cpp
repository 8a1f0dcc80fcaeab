// The service-manager client against the double of the service library. Each suite runs in its
// own process, in a working directory that holds one variant of the double (or none) at the
// relative library path; see tests/servicemgr.cmake.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "FailingAllocation.h"
#include "ServiceLibDouble.h"
#include "VxServiceManagerAPI.h"

using namespace zarn::servicemgr::api;

namespace {

// Checks the client from both sides of the library boundary: a test sets the double's replies,
// calls the client, then compares the recorded arguments, the returned values and the counts of
// issued and released records. ServiceLibraryTest and Double carry this for the suites whose
// double can be inspected; the remaining suites judge by lookups, error texts and free functions.
// The double's state lives in the loaded library, not in the fixture, so SetUp resets it before it
// creates a client, and a reply set in a test stays in force for the later calls of that test. The
// fixture aliases only give the same checks separate suite names, one for each library variant.
const std::string kResolveError = "ZARN Lib resolve error. Function not found:  ";

// Takes the number as it is, so that a test can try values such as 7 or -1 without needing an
// enumerator for them.
QimProductCycleInfo Cycle(int32_t value) {
    return static_cast<QimProductCycleInfo>(value);
}

// The inspection interface of the double that the client has loaded.
struct Double {
    // Must not be null when Get runs: glibc treats a null handle as RTLD_DEFAULT, and dlsym would
    // then search the whole process instead of the double. Copies of a Double share the handle,
    // and the struct does not close it.
    void* handle = nullptr;

    // F has to be the typedef from ServiceLibDouble.h that belongs to `name`. The cast is
    // unchecked, so a wrong pairing compiles and fails only when the function is called.
    template <typename F>
    F Get(const char* name) const {
        F function = reinterpret_cast<F>(::dlsym(handle, name));
        // Throwing here names the absent symbol in the test report; calling through the null
        // pointer would end the whole test process.
        if (function == nullptr) throw std::runtime_error(std::string("double lacks ") + name);
        return function;
    }

    void Reset() const { Get<smd_reset_t>("smd_reset")(); }
    int Calls(const char* name) const { return Get<smd_calls_t>("smd_calls")(name); }
    // Copies the text at once, so a caller can keep the result while later calls change what the
    // double has recorded.
    std::string Args(const char* name) const { return Get<smd_args_t>("smd_args")(name); }
    void SetCode(int code) const { Get<smd_set_code_t>("smd_set_code")(code); }
    void SetMessage(const char* text) const { Get<smd_set_message_t>("smd_set_message")(text); }
    void SetNullTexts(bool on) const { Get<smd_set_null_texts_t>("smd_set_null_texts")(on); }
    void SetFatal(bool on) const { Get<smd_set_fatal_t>("smd_set_fatal")(on); }
    void SetUntouched(bool on) const { Get<smd_set_untouched_t>("smd_set_untouched")(on); }
    int Issued(const char* kind) const { return Get<smd_issued_t>("smd_issued")(kind); }
    int Released(const char* kind) const { return Get<smd_released_t>("smd_released")(kind); }
    int LiveTexts() const { return Get<smd_live_texts_t>("smd_live_texts")(); }
    int BadFrees() const { return Get<smd_bad_frees_t>("smd_bad_frees")(); }
    int Deliver(const char* type, int scope, const char* appId, const char* auxText1,
                const char* data, int auxNumber, const char* auxText2, int fatalError) const {
        return Get<smd_deliver_t>("smd_deliver")(type, scope, appId, auxText1, data, auxNumber,
                                                 auxText2, fatalError);
    }

    // Every record handed out so far went to its Free function exactly once.
    void ExpectAllReleasedOnce() const {
        // A kind that the test did not use compares 0 with 0 and passes, so the check suits each
        // test, whatever it called. Tests that need proof of a release also compare Released with
        // a number.
        for (const char* kind : {"FreeStatusData", "FreeUserInfoData", "FreePeltoCall",
                                 "FreeUpdateExtensionsData", "FreeEventData"}) {
            EXPECT_EQ(Released(kind), Issued(kind)) << kind;
        }
        // Equal totals could still hide one record released twice and another not at all. For
        // records with texts, the first leaves a bad free and the second a live text, so these two
        // counters complete the check.
        EXPECT_EQ(LiveTexts(), 0);
        EXPECT_EQ(BadFrees(), 0);
    }
};

// The double as the client opened it; the plain lookup opens the library first.
Double LoadedDouble() {
    // Called for its side effect: the lookup makes the client open its library. The result is
    // ignored, because a variant without this function is still opened by the attempt.
    ServiceManager::Resolve("smd_reset");
    Double result;
    // RTLD_NOLOAD returns a handle only for a library that is already in the process and does not
    // load one itself. Null therefore means that the client has not opened the file at this path.
    result.handle = ::dlopen(GetLibraryPath().c_str(), RTLD_LAZY | RTLD_NOLOAD);
    return result;
}

struct RecordingListener : IEventDataListener {
    std::vector<EventData> events;
    std::function<void(EventData&)> onFinished;

    void Finished(EventData& event) override {
        // The hook runs before the event is stored, so a hook that throws leaves `events` as it
        // was.
        if (onFinished) onFinished(event);
        events.push_back(event);
    }
};

// Runs `call`, expecting a std::runtime_error whose text is `what`.
void ExpectError(const std::function<void()>& call, const std::string& what) {
    // Only std::runtime_error is caught. An exception of another type leaves the function and
    // fails the calling test through the framework.
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << what;
    } catch (const std::runtime_error& error) {
        // Compares the whole text, so blanks count as well, including the two at the end of
        // kResolveError.
        EXPECT_EQ(std::string(error.what()), what);
    }
}

class ServiceLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib = LoadedDouble();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests may use
        // `lib` and `client` without checking them.
        ASSERT_NE(lib.handle, nullptr) << "the double at " << GetLibraryPath() << " is not loaded";
        // The previous test's client was destroyed before this point, so its Terminate2 call is
        // wiped here and does not spoil the counts of the next test.
        lib.Reset();
        client.reset(ServiceManager::Create());
    }

    Double lib;
    std::unique_ptr<IServiceManagerAPI> client;
};

}  // namespace

// ---- Every function present ----------------------------------------------------------------

using FullLibrary = ServiceLibraryTest;

TEST_F(FullLibrary, TheLibraryPathIsTheOneTheClientWasBuiltWith) {
    EXPECT_EQ(GetLibraryPath(), SERVICEMGR_TEST_LIBRARY_PATH);
    EXPECT_TRUE(isServiceManagerInstalled());
}

TEST_F(FullLibrary, TheTwoFunctionsGetTheProductCycleFlagTrueExactlyForValueZero) {
    std::string a = "user", b = "secret", c = "realm";
    struct Case {
        int32_t value;
        const char* flag;
    };
    // With 7 the expected Login2 text is "user|secret|realm|1|0": the 1 is the bool argument of
    // Login, the final 0 the product cycle flag. Having both 7 and -1 rules out a client that
    // tests only the sign.
    for (Case item : {Case{0, "1"}, Case{7, "0"}, Case{-1, "0"}}) {
        SCOPED_TRACE(item.value);
        // One client serves all rounds, so the flag has to follow the value set last, not the
        // value at creation.
        client->SetProductCycleInfo(Cycle(item.value));
        client->Login(a, b, c, true);
        EXPECT_EQ(lib.Args("Login2"), std::string("user|secret|realm|1|") + item.flag);
        client->Logout(a, false);
        EXPECT_EQ(lib.Args("Logout2"), std::string("user|0|") + item.flag);
        client->GetUserInfo(a);
        EXPECT_EQ(lib.Args("GetUserInfo2"), std::string("user|") + item.flag);
        client->PeltoCall(a, b, true);
        EXPECT_EQ(lib.Args("PeltoCall"), std::string("user|secret|1|") + item.flag);
    }
    // While the functions ending in 2 can be found, the plain ones must not be called at all, not
    // even in addition.
    EXPECT_EQ(lib.Calls("Login"), 0);
    EXPECT_EQ(lib.Calls("Logout"), 0);
    EXPECT_EQ(lib.Calls("GetUserInfo"), 0);
    EXPECT_EQ(a, "user");
    EXPECT_EQ(b, "secret");
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, CreateWithAValueUsesItUntilChanged) {
    // Two clients live side by side here, one with 3 and one with 0. The different last flags show
    // that the value belongs to each client and is not shared.
    std::unique_ptr<IServiceManagerAPI> other(IServiceManagerAPI::Create(Cycle(3)));
    std::string a = "user";
    other->Logout(a, true);
    EXPECT_EQ(lib.Args("Logout2"), "user|1|0");
    client->Logout(a, true);  // made without a value: 0
    EXPECT_EQ(lib.Args("Logout2"), "user|1|1");
}

TEST_F(FullLibrary, RecordsAreCopiedAndEachReleasedOnce) {
    // The code also fills the number field of the other records, which is why 42 returns in the
    // user info, the pelto result and the update data.
    lib.SetCode(42);
    lib.SetMessage("refused");
    std::string a = "x", b = "y", c = "z";
    Status status = client->Login(a, b, c, false);
    EXPECT_EQ(status.code, 42);
    EXPECT_EQ(status.message, "refused");

    UserInfo info = client->GetUserInfo(a);
    EXPECT_EQ(info.text1, "name");
    EXPECT_EQ(info.text2, "mail");
    EXPECT_EQ(info.text3, "organisation");
    EXPECT_TRUE(info.flag1);
    EXPECT_FALSE(info.flag2);
    EXPECT_EQ(info.number, 42);
    EXPECT_EQ(info.text4, "licence");

    PeltoCallResult pelto = client->PeltoCall(a, b, false);
    EXPECT_EQ(pelto.text1, "pelto-1");
    EXPECT_EQ(pelto.number, 42);
    EXPECT_EQ(pelto.text2, "pelto-2");

    UpdateExtensionsData update = client->CheckForUpdates("p", "q", "r");
    // The last part shows that the client hands over a zero-filled record. The double may leave it
    // unwritten, and the client reads it afterwards either way.
    EXPECT_EQ(lib.Args("CheckForUpdates"), "p|q|r|zero");
    EXPECT_EQ(update.text1, "update-1");
    EXPECT_EQ(update.number, 42);
    EXPECT_EQ(update.text2, "update-2");

    // Of the four calls above only Login returns a status record; the others have record kinds of
    // their own.
    EXPECT_EQ(lib.Issued("FreeStatusData"), 1);
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, NullTextsInEveryRecordBecomeEmptyTexts) {
    lib.SetNullTexts(true);
    lib.SetCode(5);
    std::string a = "x", b = "y", c = "z";
    Status status = client->Logout(a, true);
    EXPECT_EQ(status.code, 5);
    // Without the null switch the message would be the default "done", so the empty text shows
    // that the switch reaches status records too.
    EXPECT_EQ(status.message, "");
    UserInfo info = client->GetUserInfo(a);
    // The joined text is empty only if each of the four parts is, so one comparison covers them
    // all.
    EXPECT_EQ(info.text1 + info.text2 + info.text3 + info.text4, "");
    PeltoCallResult pelto = client->PeltoCall(a, b, true);
    EXPECT_EQ(pelto.text1 + pelto.text2, "");
    UpdateExtensionsData update = client->CheckForUpdates("p", "q", "r");
    EXPECT_EQ(update.text1 + update.text2, "");
    EXPECT_EQ(update.number, 5);
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, CheckForUpdatesLeftUntouchedGivesEmptyTextsAndZero) {
    lib.SetUntouched(true);
    // Had the record been written, its number would be 9. The expected 0 can only come from the
    // zero-filled record that the client passed in.
    lib.SetCode(9);
    UpdateExtensionsData update = client->CheckForUpdates("", "", "");
    EXPECT_EQ(lib.Args("CheckForUpdates"), "|||zero");
    EXPECT_EQ(update.text1, "");
    EXPECT_EQ(update.number, 0);
    EXPECT_EQ(update.text2, "");
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, AFatalRecordIsReleasedAndRaisesTheFatalError) {
    lib.SetFatal(true);
    std::string a = "x", b = "y";
    ExpectError([&] { client->GetUserInfo(a); }, "A fatal internal error occured");
    ExpectError([&] { client->PeltoCall(a, b, true); }, "A fatal internal error occured");
    // The explicit 1 matters: the comparison of issued with released would also accept 0 and 0.
    EXPECT_EQ(lib.Released("FreeUserInfoData"), 1);
    EXPECT_EQ(lib.Released("FreePeltoCall"), 1);
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, StorePreferencePassesAnEmptyValueAsNullAndABlankAsItIs) {
    // Only a text of length zero becomes null; a single blank is passed on untrimmed. The rule is
    // limited to the value, as the later call with an empty application and key shows: both arrive
    // as empty texts.
    client->StorePreference("app", "key", "", false);
    EXPECT_EQ(lib.Args("StorePreference"), "app|key|<null>|0|zero");
    client->StorePreference("app", "key", " ", true);
    EXPECT_EQ(lib.Args("StorePreference"), "app|key| |1|zero");
    lib.SetCode(3);
    lib.SetMessage("read only");
    Status status = client->StorePreference("", "", "v", false);
    EXPECT_EQ(lib.Args("StorePreference"), "||v|0|zero");
    EXPECT_EQ(status.code, 3);
    EXPECT_EQ(status.message, "read only");
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, GetPreferenceMovesTheMessageIntoTheValueOnSuccess) {
    lib.SetMessage("stored value");
    std::string value = "old";
    Status status = client->GetPreference("app", "key", value, true);
    EXPECT_EQ(lib.Args("GetPreference"), "app|key|1|zero");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.message, "");
    EXPECT_EQ(value, "stored value");

    // Success with a null message still overwrites the value: "old" must give way to an empty
    // text, or the caller would take it for the stored preference.
    lib.SetMessage(nullptr);
    value = "old";
    status = client->GetPreference("app", "key", value, false);
    EXPECT_EQ(status.message, "");
    EXPECT_EQ(value, "");
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, GetPreferenceFailingEmptiesTheValueAndKeepsTheMessage) {
    lib.SetCode(2);
    lib.SetMessage("no such preference");
    // Starts non-empty so that the clearing is visible. With code 2 the message stays in the
    // status as the error text and must not end up in the value.
    std::string value = "what the caller had";
    Status status = client->GetPreference("app", "key", value, false);
    EXPECT_EQ(status.code, 2);
    EXPECT_EQ(status.message, "no such preference");
    EXPECT_EQ(value, "");
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, DispatchEventSendsTheEventTextsAndDefinedValuesForTheRest) {
    EventData event;
    event.type = "tesral.Host";
    event.appId = "app-1";
    event.scope = 1;
    event.auxText1 = "aux";
    event.data = "<data/>";
    event.auxNumber = 77;        // not sent
    event.auxText2 = "ignored";  // not sent
    Status status = client->DispatchEvent("service", event);
    // The parts after the data are 0, <null> and 0 although the event holds 77 and "ignored", so
    // those two fields do not travel with a dispatched event.
    EXPECT_EQ(lib.Args("DispatchEvent"), "service|tesral.Host|1|app-1|aux|<data/>|0|<null>|0|zero");
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.message, "done");
    EXPECT_EQ(event.auxNumber, 77);
    EXPECT_EQ(event.auxText2, "ignored");

    // A default event sends its texts as empty, not as null, and scope 0. Only the second
    // auxiliary text is null, as in the call before.
    EventData empty;
    client->DispatchEvent("", empty);
    EXPECT_EQ(lib.Args("DispatchEvent"), "||0||||0|<null>|0|zero");
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, ADeliveredEventReachesTheListenerAfterItsRecordIsReleased) {
    RecordingListener listener;
    // The comparison has to run inside the listener. After Deliver has returned, the counts would
    // be equal even if the record had been released later than the listener call.
    listener.onFinished = [&](EventData&) {
        EXPECT_EQ(lib.Released("FreeEventData"), lib.Issued("FreeEventData"));
    };
    // The client is given the bare address of a local listener. That works because Deliver runs
    // the callback on this thread, while the listener is still in scope.
    Status status = client->RegisterForEvents("service", &listener);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(lib.Args("RegisterForEvents"), "service|callback|context|zero");

    // A return of 1 says that a callback was registered. Both checks are fatal ones because the
    // code below reads events[0].
    ASSERT_EQ(lib.Deliver("tesral.Host", 1, "sender", "aux1", "<data>x</data>", 12, "aux2", 0), 1);
    ASSERT_EQ(listener.events.size(), 1u);
    const EventData& event = listener.events[0];
    EXPECT_EQ(event.type, "tesral.Host");
    EXPECT_EQ(event.appId, "sender");
    EXPECT_EQ(event.scope, 1);
    EXPECT_EQ(event.auxText1, "aux1");
    EXPECT_EQ(event.data, "<data>x</data>");
    EXPECT_EQ(event.auxNumber, 12);
    EXPECT_EQ(event.auxText2, "aux2");

    lib.Deliver(nullptr, 0, nullptr, nullptr, nullptr, 0, nullptr, 0);
    ASSERT_EQ(listener.events.size(), 2u);
    const EventData& blank = listener.events[1];
    EXPECT_EQ(blank.type + blank.appId + blank.auxText1 + blank.data + blank.auxText2, "");
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, TheCallbackStopsEveryExceptionAfterReleasingTheRecord) {
    RecordingListener listener;
    client->RegisterForEvents("service", &listener);

    // A fatal record: released, the listener is not called, nothing leaves the callback.
    EXPECT_EQ(lib.Deliver("tesral.Host", 0, "a", "", "d", 0, "", 1), 1);
    EXPECT_TRUE(listener.events.empty());

    // A listener that throws: the exception ends with the delivery.
    int seen = 0;
    listener.onFinished = [&](EventData&) {
        ++seen;
        throw std::logic_error("listener failed");
    };
    // The 1 also shows that control came back to the double normally, although the listener threw
    // inside the callback.
    EXPECT_EQ(lib.Deliver("tesral.Host", 0, "a", "", "d", 0, "", 0), 1);
    EXPECT_EQ(seen, 1);
    // An int is not a std::exception, so a handler for that class alone would let it through into
    // the library's code.
    listener.onFinished = [&](EventData&) { throw 42; };
    EXPECT_EQ(lib.Deliver("tesral.Host", 0, "a", "", "d", 0, "", 0), 1);

    // One release each for the fatal record, the std::logic_error and the thrown int: a failing
    // listener does not change the release.
    EXPECT_EQ(lib.Released("FreeEventData"), 3);
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, TerminateCallsTerminate2EachTimeAndDestructionOnceMore) {
    client->Terminate();
    client->Terminate();
    EXPECT_EQ(lib.Calls("Terminate2"), 2);
    // Destroys the client inside the test so that the call can be counted. Two explicit calls come
    // before it, and the expected 3 shows that they do not replace the one made by the
    // destruction.
    client.reset();
    EXPECT_EQ(lib.Calls("Terminate2"), 3);
}

TEST_F(FullLibrary, AnExplicitTerminateAlwaysTerminatesButOnlyTheLastClientsDestructionDoes) {
    // Together with the fixture's client two are alive. The count goes to 1 with the explicit
    // call, stays at 1 when `other` is destroyed, and reaches 2 with the last client.
    std::unique_ptr<IServiceManagerAPI> other(ServiceManager::Create());
    other->Terminate();  // the caller's wish, also with another client alive
    EXPECT_EQ(lib.Calls("Terminate2"), 1);
    other.reset();  // the other client keeps the session
    EXPECT_EQ(lib.Calls("Terminate2"), 1);
    client.reset();
    EXPECT_EQ(lib.Calls("Terminate2"), 2);
}

TEST_F(FullLibrary, ARecordIsReleasedAlsoWhenItsCopyRunsOutOfMemory) {
    // Long enough not to fit into the small buffer inside a std::string, so the copy has to
    // allocate: 700 characters and the terminator make the 701 bytes passed to
    // FailAllocationsOfSize.
    const std::string longText(700, 'x');
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    RecordingListener listener;
    client->RegisterForEvents("svc", &listener);
    std::string a = "a", b = "b", c = "c";
    // The cases and their closures are built before any allocation is made to fail, so the failure
    // hits the client's copy and not the setup of the test.
    const std::vector<Case> cases = {
        {"Login", [&] { client->Login(a, b, c, false); }},
        {"StorePreference", [&] { client->StorePreference("app", "key", "value", false); }},
        {"GetPreference", [&] { client->GetPreference("app", "key", a, false); }},
    };
    lib.SetMessage(longText.c_str());
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        FailAllocationsOfSize(longText.size() + 1);
        EXPECT_THROW(entry.call(), std::bad_alloc);
        // Switched off straight after the call, before the framework or the next case allocates.
        // The line is reached even after an unexpected exception, as EXPECT_THROW catches it.
        FailAllocationsOfSize(0);
    }
    // A delivered event whose copy fails is dropped at the callback, its record released.
    FailAllocationsOfSize(longText.size() + 1);
    // The result is kept in a variable so that the checks run only after allocations work again.
    const int delivered = lib.Deliver("t", 0, "app", "", longText.c_str(), 0, "", 0);
    FailAllocationsOfSize(0);
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(listener.events.empty());
    EXPECT_EQ(lib.Released("FreeEventData"), 1);
    lib.ExpectAllReleasedOnce();
}

TEST_F(FullLibrary, TheTypedLookupRaisesForAMissingNameAndLeavesTheCacheEmpty) {
    // The same cache serves both lookups: the failed one must leave it null, so that the next one
    // searches again and stores the function it finds.
    std::atomic<FreeStatusData_t> cache{nullptr};
    ExpectError([&] { ServiceManager::Resolve("NoSuchFunction", cache); },
                kResolveError + "NoSuchFunction");
    EXPECT_EQ(cache.load(), nullptr);
    FreeStatusData_t found = ServiceManager::Resolve("FreeStatusData", cache);
    EXPECT_NE(found, nullptr);
    EXPECT_EQ(cache.load(), found);
}

// ---- Without Login2, Logout2, GetUserInfo2 -------------------------------------------------

using LibraryWithoutTheTwoFunctions = ServiceLibraryTest;

TEST_F(LibraryWithoutTheTwoFunctions, EachCallFallsBackToThePlainFunctionWithoutTheFlag) {
    std::string a = "user", b = "secret", c = "realm";
    // The second round shows that the fallback keeps working after it has been used once; the
    // counts go from 1 to 2, one plain call for each operation.
    for (int round = 1; round <= 2; ++round) {
        Status status = client->Login(a, b, c, true);
        EXPECT_EQ(status.message, "done");
        client->Logout(a, false);
        UserInfo info = client->GetUserInfo(a);
        EXPECT_EQ(info.text1, "name");
        EXPECT_EQ(lib.Calls("Login"), round);
        EXPECT_EQ(lib.Calls("Logout"), round);
        EXPECT_EQ(lib.Calls("GetUserInfo"), round);
    }
    // Four parts instead of the five that Login2 records: the plain function has no place for the
    // product cycle flag, so the last 1 is the bool argument.
    EXPECT_EQ(lib.Args("Login"), "user|secret|realm|1");
    EXPECT_EQ(lib.Args("Logout"), "user|0");
    EXPECT_EQ(lib.Args("GetUserInfo"), "user");
    // PeltoCall has no fallback form and still gets the flag.
    client->PeltoCall(a, b, false);
    EXPECT_EQ(lib.Args("PeltoCall"), "user|secret|0|1");
    lib.ExpectAllReleasedOnce();
}

// ---- Without Terminate2 --------------------------------------------------------------------

using LibraryWithoutTerminate2 = ServiceLibraryTest;

TEST_F(LibraryWithoutTerminate2, TerminateAndDestructionDoNothingQuietly) {
    EXPECT_NO_THROW(client->Terminate());
    std::string a = "user";
    // The quiet Terminate leaves the client usable; a later operation still reaches the library
    // and succeeds.
    EXPECT_EQ(client->Logout(a, true).code, 0);
    EXPECT_NO_THROW(client.reset());
    lib.ExpectAllReleasedOnce();
}

// ---- Without the Free functions ------------------------------------------------------------

using LibraryWithoutFreeFunctions = ServiceLibraryTest;

TEST_F(LibraryWithoutFreeFunctions, EachOperationRaisesTheErrorNamingItsFreeFunction) {
    std::string a = "x", b = "y", c = "z", value = "kept";
    // The library call comes first and the release function is missed afterwards, so the error
    // names the Free function of the record kind and not the operation.
    ExpectError([&] { client->Login(a, b, c, true); }, kResolveError + "FreeStatusData");
    ExpectError([&] { client->GetUserInfo(a); }, kResolveError + "FreeUserInfoData");
    ExpectError([&] { client->PeltoCall(a, b, true); }, kResolveError + "FreePeltoCall");
    ExpectError([&] { client->CheckForUpdates("p", "q", "r"); },
                kResolveError + "FreeUpdateExtensionsData");
    ExpectError([&] { client->GetPreference("app", "key", value, true); },
                kResolveError + "FreeStatusData");
    // The library call itself happened each time.
    EXPECT_EQ(lib.Calls("Login2"), 1);
    EXPECT_EQ(lib.Calls("GetPreference"), 1);
    // The error leaves the caller's value alone, unlike a failing status code, which empties it.
    EXPECT_EQ(value, "kept");
}

TEST_F(LibraryWithoutFreeFunctions, ADeliveryWhoseRecordCannotBeReleasedIsDropped) {
    RecordingListener listener;
    ExpectError([&] { client->RegisterForEvents("service", &listener); },
                kResolveError + "FreeStatusData");
    // The registration raised an error, yet the library already holds the callback. Deliveries can
    // therefore still arrive, and the callback has to cope with a record that it cannot release.
    EXPECT_EQ(lib.Calls("RegisterForEvents"), 1);
    EXPECT_EQ(lib.Deliver("tesral.Host", 0, "a", "", "d", 0, "", 0), 1);
    EXPECT_TRUE(listener.events.empty());
}

// ---- A library that exports nothing --------------------------------------------------------

namespace {

// Each operation with the name that the error report must carry when nothing can be resolved:
// the 2 functions fall back, so their fallback is named.
void ExpectEveryOperationNamesItsFunction(IServiceManagerAPI& client) {
    std::string a = "x", b = "y", c = "z", value = "v";
    EventData event;
    RecordingListener listener;
    struct Case {
        const char* name;
        std::function<void()> call;
    };
    // The closures refer to the locals above, so they may run only inside this function.
    const std::vector<Case> cases = {
        {"Login", [&] { client.Login(a, b, c, true); }},
        {"Logout", [&] { client.Logout(a, true); }},
        {"GetUserInfo", [&] { client.GetUserInfo(a); }},
        {"PeltoCall", [&] { client.PeltoCall(a, b, true); }},
        {"RegisterForEvents", [&] { client.RegisterForEvents("s", &listener); }},
        {"DispatchEvent", [&] { client.DispatchEvent("s", event); }},
        {"CheckForUpdates", [&] { client.CheckForUpdates("p", "q", "r"); }},
        {"StorePreference", [&] { client.StorePreference("p", "q", "r", true); }},
        {"GetPreference", [&] { client.GetPreference("p", "q", value, true); }},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Twice: a failed lookup is not remembered as an answer.
        ExpectError(item.call, kResolveError + item.name);
        ExpectError(item.call, kResolveError + item.name);
    }
    // Terminate stays out of the list because it is silent when Terminate2 cannot be found, while
    // each listed operation raises an error.
    EXPECT_NO_THROW(client.Terminate());
}

}  // namespace

TEST(EmptyLibrary, IsLoadedButEveryOperationRaisesTheResolveError) {
    std::unique_ptr<IServiceManagerAPI> client(IServiceManagerAPI::Create());
    // The handle shows that the file was opened, so the errors that follow come from missing names
    // and not from a missing library.
    EXPECT_NE(LoadedDouble().handle, nullptr);
    ExpectEveryOperationNamesItsFunction(*client);
}

// ---- A file that the loader refuses --------------------------------------------------------

TEST(FileThatIsNotALibrary, CountsAsInstalledAndEveryLookupFindsNothing) {
    // The installed check looks only at the path, not at whether the loader accepts the file, so
    // creation succeeds and the trouble appears at the first lookup.
    EXPECT_TRUE(isServiceManagerInstalled());
    std::unique_ptr<IServiceManagerAPI> client(IServiceManagerAPI::Create(Cycle(1)));
    // With no library open, nothing else in the process may be found in its place.
    EXPECT_EQ(ServiceManager::Resolve("malloc"), nullptr);
    EXPECT_EQ(ServiceManager::Resolve("Login"), nullptr);
    ExpectEveryOperationNamesItsFunction(*client);
    EXPECT_NO_THROW(client.reset());
}

// ---- No file at the library path -----------------------------------------------------------

TEST(LibraryNotInstalled, CreateRaisesTheNotInstalledError) {
    EXPECT_FALSE(isServiceManagerInstalled());
    // The delete matters only if Create returns against expectation; normally the exception leaves
    // before it.
    ExpectError([] { delete IServiceManagerAPI::Create(); }, "ZARN is not installed");
    ExpectError([] { delete IServiceManagerAPI::Create(Cycle(2)); }, "ZARN is not installed");
    ExpectError([] { delete ServiceManager::Create(); }, "ZARN is not installed");
}

TEST(LibraryNotInstalled, TheReportUsesTheCurrentTextOfTheExportedPointer) {
    const char* saved = ZARN_NOT_INSTALLED;
    // Only the pointer is exchanged. The error has to read it when it is raised, since a copy made
    // at start-up would still hold the old text. It is put back below for other code in the
    // process.
    ZARN_NOT_INSTALLED = "replaced text";
    ExpectError([] { delete IServiceManagerAPI::Create(); }, "replaced text");
    ZARN_NOT_INSTALLED = saved;
}

TEST(FileChecks, OnlyANonexistentPathCountsAsAbsent) {
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/servicemgr-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/file";
    std::FILE* handle = std::fopen(file.c_str(), "w");
    ASSERT_NE(handle, nullptr);
    std::fclose(handle);

    EXPECT_TRUE(fileExists(dir));
    EXPECT_TRUE(fileExists(file));
    EXPECT_FALSE(fileExists(std::string(dir) + "/missing"));
    EXPECT_FALSE(fileExists(std::string(dir) + "/missing/below"));
    EXPECT_FALSE(fileExists(""));
    // ENOTDIR: the path runs through a regular file.
    EXPECT_TRUE(fileExists(file + "/below"));

    // The file has to go first, as rmdir removes only an empty directory.
    std::remove(file.c_str());
    ::rmdir(dir);
}

TEST(FileChecks, CopyResultStringGivesTheEmptyTextForNull) {
    // Building a std::string directly from a null pointer is undefined, so null needs its own
    // case.
    EXPECT_EQ(ServiceManager::CopyResultString(nullptr), "");
    EXPECT_EQ(ServiceManager::CopyResultString("text"), "text");
}

// ---- The library path runs through a regular file ------------------------------------------

TEST(LibraryBehindARegularFile, CountsAsInstalledAndFailsOnlyAtLookup) {
    EXPECT_TRUE(isServiceManagerInstalled());
    std::unique_ptr<IServiceManagerAPI> client;
    // Fatal on failure because `client` is used below; it would still be null if Create had
    // thrown.
    ASSERT_NO_THROW(client.reset(IServiceManagerAPI::Create()));
    std::string a = "x", b = "y", c = "z";
    ExpectError([&] { client->Login(a, b, c, true); }, kResolveError + "Login");
    EXPECT_NO_THROW(client->Terminate());
}

// ---- The library path from the environment -------------------------------------------------

// Runs where nothing lies at the built-in path, with TESRAL_SERVICE_MANAGER_LIBRARY naming the
// full double elsewhere (see tests/servicemgr.cmake).
TEST(LibraryFromTheEnvironment, TheVariableReplacesTheBuiltInPathForTheWholeProcess) {
    const char* named = std::getenv("TESRAL_SERVICE_MANAGER_LIBRARY");
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(GetLibraryPath(), named);
    // Nothing lies at the built-in path in this run, so a positive answer can only come from the
    // path in the variable.
    EXPECT_TRUE(isServiceManagerInstalled());
    std::unique_ptr<IServiceManagerAPI> client(IServiceManagerAPI::Create());
    EXPECT_NE(ServiceManager::Resolve("Login"), nullptr);
    // Read once: a later change does not move the library.
    ::setenv("TESRAL_SERVICE_MANAGER_LIBRARY", "/nowhere/ServiceManager-Launcher.so", 1);
    EXPECT_EQ(GetLibraryPath(), named);
}

// ---- Diagnostics ---------------------------------------------------------------------------

TEST(FileChecks, EachValueOfTesralLogSelectsItsLevelAndAnUnknownOneCountsAsWarning) {
    using orvix::tesral::impl::Diagnostics;
    using Level = Diagnostics::Level;
    struct Case {
        const char* value;
        Level level;
        bool known;
    };
    // Matching is exact and case-sensitive: "debug" selects DEBUG, but "DEBUG" counts as unknown
    // and gives WARNING. An unset variable and an empty one both mean OFF and count as known.
    const Case cases[] = {
        {nullptr, Level::OFF, true},      {"", Level::OFF, true},
        {"off", Level::OFF, true},        {"none", Level::OFF, true},
        {"0", Level::OFF, true},          {"warning", Level::WARNING, true},
        {"debug", Level::DEBUG, true},    {"verbose", Level::WARNING, false},
        {"DEBUG", Level::WARNING, false},
    };
    for (const Case& c : cases) {
        // Preset to the opposite of the expected answer, so the check fails if Parse does not
        // write to it.
        bool known = !c.known;
        EXPECT_EQ(Diagnostics::Parse(c.value, known), c.level) << (c.value ? c.value : "unset");
        EXPECT_EQ(known, c.known) << (c.value ? c.value : "unset");
    }
    // In a process with the number 4321 the prefix has to be "servicemgr_tests[4321] tesral".
    EXPECT_EQ(Diagnostics::LinePrefix(),
              "servicemgr_tests[" + std::to_string(::getpid()) + "] tesral");
}
