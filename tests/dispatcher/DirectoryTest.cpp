// The endpoint directory: refresh, pending state, answers and lookups.
#include "DispatcherTestSupport.h"

namespace dispatcher_test {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Reduces endpoints to their ids in the given order, so that a whole lookup result can be compared
// with one expected list.
std::vector<std::string> Ids(const std::vector<EndPoint>& endPoints) {
    std::vector<std::string> ids;
    for (const EndPoint& endPoint : endPoints) ids.push_back(IdOf(endPoint));
    return ids;
}

// Gives each test a registered dispatcher with an empty directory. Tests feed it endpoint lists
// through Answer and then look at the queries; no real router is involved, so an answer arrives
// exactly when a test delivers it.
class DispatcherDirectory : public ::testing::Test {
protected:
    void SetUp() override {
        dispatcher.reset(ITesralMessageDispatcher::Create("QUIB", nullptr, nullptr));
        // A fatal failure in SetUp makes gtest skip the test body, so tests can use the dispatcher
        // without checking it.
        ASSERT_NE(dispatcher, nullptr);
        // A null listener is enough to register. Without a registration, Answer would reach nobody
        // and its check for 1 would fail.
        dispatcher->AddMessageListener(nullptr);  // registers
    }

    // The assertion leaves only this helper when it fails; the calling test goes on.
    void Answer(const Entries& entries,
                const std::pair<std::string, std::string>& self = {"me", "QUIB"}) {
        ASSERT_EQ(Deliver(END_POINTS_TYPE, EndPointsAnswer(self, entries)), 1u);
    }

    // An endpoint list whose event carries an aux number of the answering side's choosing.
    void AnswerWithAuxNumber(int32_t auxNumber, const Entries& entries,
                             const std::pair<std::string, std::string>& self) {
        // The record holds bare pointers, so this string has to outlive the deliverRecord call.
        const std::string body = EndPointsAnswer(self, entries);
        LoopbackEvent record{};
        record.type = END_POINTS_TYPE;
        record.appId = "zarn-router";
        record.auxText1 = "";
        record.data = body.c_str();
        record.auxNumber = auxNumber;
        record.auxText2 = "";
        ASSERT_EQ(Lib().deliverRecord(SERVICE_ID, &record), 1u);
    }

    // Adds each comparison as 0 or 1. The total covers the whole event log, so a test sees all
    // requests so far and not just those since its last refresh.
    size_t RequestsSent() {
        size_t requests = 0;
        for (const SentEvent& event : SentEvents()) requests += event.type == END_POINTS_TYPE;
        return requests;
    }

    // Asks for the count first and then fills a buffer of exactly that size, since the fill call
    // is given no length. The directory must not change between the two calls.
    std::vector<EndPoint> ByAppId(const char* appId) {
        std::vector<EndPoint> found(dispatcher->GetEndPointsByAppIdCount(appId));
        dispatcher->GetEndPointsByAppId(appId, found.data());
        return found;
    }

    std::vector<EndPoint> BySpecifier(const char* specifier) {
        std::vector<EndPoint> found(dispatcher->GetEndPointsBySpecifierCount(specifier));
        dispatcher->GetEndPointsBySpecifier(specifier, found.data());
        return found;
    }

    Dispatcher dispatcher;
};

// Registering alone starts no refresh, so nothing is pending and the directory is simply empty.
TEST_F(DispatcherDirectory, IsEmptyWithAnInvalidSelfBeforeAnyAnswer) {
    EXPECT_FALSE(dispatcher->IsRefreshPending());
    EXPECT_EQ(dispatcher->GetEndPointsCount(), 0u);
    EXPECT_EQ(dispatcher->GetEndPointByIndex(0), EndPoint::INVALID_ENDPOINT);
    EXPECT_EQ(dispatcher->GetSelfEndPoint(), EndPoint::INVALID_ENDPOINT);
}

TEST_F(DispatcherDirectory, UnsolicitedAnswerIsStoredInOrderWithItsSource) {
    Answer({{"e1", "NOXE"}, {"e2", "QUIB"}}, {"self-id", "QUIB"});
    ASSERT_EQ(dispatcher->GetEndPointsCount(), 2u);
    // GetEndPoints takes no size, so the buffer must have room for GetEndPointsCount() entries.
    std::vector<EndPoint> all(2);
    dispatcher->GetEndPoints(all.data());
    EXPECT_EQ(Ids(all), (std::vector<std::string>{"e1", "e2"}));
    EXPECT_EQ(AppIdOf(all[0]), "NOXE");
    EXPECT_EQ(IdOf(dispatcher->GetSelfEndPoint()), "self-id");
    EXPECT_EQ(AppIdOf(dispatcher->GetSelfEndPoint()), "QUIB");
    dispatcher->GetEndPoints(nullptr);  // ignored
}

TEST_F(DispatcherDirectory, PendingRefreshHidesTheStoredEntries) {
    Answer({{"e1", "NOXE"}, {"e2", "QUIB"}});
    dispatcher->RefreshEndPoints(nullptr, nullptr);
    EXPECT_TRUE(dispatcher->IsRefreshPending());
    EXPECT_EQ(dispatcher->GetEndPointsCount(), 0u);
    EXPECT_EQ(dispatcher->GetEndPointByIndex(0), EndPoint::INVALID_ENDPOINT);
    EXPECT_EQ(dispatcher->GetSelfEndPoint(), EndPoint::INVALID_ENDPOINT);
    // "noxeline" is the name that belongs to the id NOXE, so both lookups would find e1 if the
    // stored entries were still visible.
    EXPECT_EQ(dispatcher->GetEndPointsByAppIdCount("NOXE"), 0u);
    EXPECT_EQ(dispatcher->GetEndPointsBySpecifierCount("noxeline"), 0u);

    // The sentinel shows that the fill calls write nothing while a refresh is pending. Two slots
    // match the two stored entries, so a call that did write them would change the id and still
    // stay within the array.
    EndPoint untouched[2];
    untouched[0].SetId("sentinel");
    dispatcher->GetEndPoints(untouched);
    dispatcher->GetEndPointsByAppId("NOXE", untouched);
    dispatcher->GetEndPointsBySpecifier("noxeline", untouched);
    EXPECT_EQ(IdOf(untouched[0]), "sentinel");

    // Index 0 is now e3 and not e1: the new list replaces the old one instead of being appended to
    // it.
    Answer({{"e3", "KEBO"}});
    EXPECT_FALSE(dispatcher->IsRefreshPending());
    EXPECT_EQ(IdOf(dispatcher->GetEndPointByIndex(0)), "e3");
}

TEST_F(DispatcherDirectory, EveryEndPointListEndsAPendingRefreshWhateverItsAuxNumber) {
    // The aux number is the answering side's; no value of it keeps a refresh waiting.
    for (int32_t auxNumber : {0, 1, -1}) {
        // Read right after the delivery with no wait, so the test relies on the answer being
        // handled before deliverRecord returns. A refresh left pending would also make the next
        // pass fail, because its own refresh would be ignored.
        bool answered = false;
        dispatcher->RefreshEndPoints([](void* done) { *static_cast<bool*>(done) = true; },
                                     &answered);
        AnswerWithAuxNumber(auxNumber, {{"e1", "NOXE"}, {"me", "QUIB"}}, {"me", "QUIB"});
        EXPECT_TRUE(answered) << auxNumber;
        EXPECT_FALSE(dispatcher->IsRefreshPending()) << auxNumber;
        EXPECT_EQ(dispatcher->GetEndPointsCount(), 2u) << auxNumber;
    }
}

// The starting values are the opposite of what the test expects, so a callback that never ran
// cannot pass for one that saw the finished directory.
struct CallbackLog {
    ITesralMessageDispatcher* dispatcher = nullptr;
    int calls = 0;
    bool pendingSeen = true;
    uint64_t countSeen = 0;
    std::string selfSeen;
};

// Queries the dispatcher from inside its own callback. The dispatcher must therefore not hold a
// lock that these queries need while it runs the callback.
void RecordCallback(void* context) {
    CallbackLog& log = *static_cast<CallbackLog*>(context);
    ++log.calls;
    log.pendingSeen = log.dispatcher->IsRefreshPending();
    log.countSeen = log.dispatcher->GetEndPointsCount();
    log.selfSeen = IdOf(log.dispatcher->GetSelfEndPoint());
}

TEST_F(DispatcherDirectory, SecondRefreshWhilePendingIsIgnoredAndItsCallbackNeverCalled) {
    CallbackLog first, second;
    first.dispatcher = second.dispatcher = dispatcher.get();
    dispatcher->RefreshEndPoints(RecordCallback, &first);
    dispatcher->RefreshEndPoints(RecordCallback, &second);
    // The ignored refresh must not send a request of its own either.
    EXPECT_EQ(RequestsSent(), 1u);

    Answer({{"e1", "NOXE"}, {"e2", "KEBO"}}, {"me", "QUIB"});
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
    // The callback runs once the new directory is in place.
    EXPECT_FALSE(first.pendingSeen);
    EXPECT_EQ(first.countSeen, 2u);
    EXPECT_EQ(first.selfSeen, "me");

    // A further answer, which nobody asked for, calls neither callback: the first was used up by
    // its own answer and the second was never stored.
    Answer({});
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(second.calls, 0);
}

TEST_F(DispatcherDirectory, CallbackMayStartTheNextRefresh) {
    struct Chain {
        ITesralMessageDispatcher* dispatcher;
        int calls;
    } chain{dispatcher.get(), 0};
    // On its first call this starts another refresh with a second callback on the same Chain. The
    // first answer brings calls to 1 and leaves the new refresh pending; the second answer brings
    // calls to 2 and leaves nothing pending.
    auto again = [](void* context) {
        Chain& c = *static_cast<Chain*>(context);
        if (++c.calls == 1)
            c.dispatcher->RefreshEndPoints(
                +[](void* ctx) { ++static_cast<Chain*>(ctx)->calls; }, &c);
    };
    dispatcher->RefreshEndPoints(again, &chain);
    Answer({{"e1", "NOXE"}});
    EXPECT_EQ(chain.calls, 1);
    // This holds only if the finished refresh is cleared before its callback runs. Cleared later,
    // the nested refresh would be ignored as a second one, or its pending state would be wiped.
    EXPECT_TRUE(dispatcher->IsRefreshPending());
    EXPECT_EQ(RequestsSent(), 2u);
    Answer({{"e2", "NOXE"}});
    EXPECT_EQ(chain.calls, 2);
    EXPECT_FALSE(dispatcher->IsRefreshPending());
}

TEST_F(DispatcherDirectory, RefreshWithoutCallbackStillRefreshes) {
    dispatcher->RefreshEndPoints(nullptr, nullptr);
    Answer({{"e1", "NOXE"}});
    EXPECT_FALSE(dispatcher->IsRefreshPending());
    EXPECT_EQ(dispatcher->GetEndPointsCount(), 1u);
}

TEST_F(DispatcherDirectory, EmptyOrUnreadableAnswerEmptiesTheDirectory) {
    const std::vector<std::pair<const char*, std::string>> answers = {
        {"empty list", EndPointsAnswer({"me", "QUIB"}, {})},
        {"unreadable", "<data><result>"},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.first);
        // Fills the directory first, so that ending up empty is a real change in both cases.
        Answer({{"e1", "NOXE"}});
        ASSERT_EQ(Deliver(END_POINTS_TYPE, answer.second), 1u);
        EXPECT_EQ(dispatcher->GetEndPointsCount(), 0u);
        EXPECT_EQ(dispatcher->GetEndPointByIndex(0), EndPoint::INVALID_ENDPOINT);
    }
    // An unreadable answer also leaves no self endpoint.
    EXPECT_EQ(dispatcher->GetSelfEndPoint(), EndPoint::INVALID_ENDPOINT);
}

TEST_F(DispatcherDirectory, IndexBeyondTheLastEntryGivesTheInvalidEndpoint) {
    Answer({{"e1", "NOXE"}, {"e2", "KEBO"}, {"e3", "SOLT"}});
    EXPECT_EQ(IdOf(dispatcher->GetEndPointByIndex(0)), "e1");
    EXPECT_EQ(IdOf(dispatcher->GetEndPointByIndex(2)), "e3");
    EXPECT_EQ(dispatcher->GetEndPointByIndex(3), EndPoint::INVALID_ENDPOINT);
    // The largest index catches a bounds check that adds 1 to it, since the sum would wrap to 0
    // and seem to be in range.
    EXPECT_EQ(dispatcher->GetEndPointByIndex(UINT64_MAX), EndPoint::INVALID_ENDPOINT);
}

TEST_F(DispatcherDirectory, AppIdMatchingIsExactAndKeepsDirectoryOrder) {
    // The near misses differ in case (e2) or by one extra letter (e5), so a match that ignores
    // case or compares prefixes would return too many ids.
    Answer({{"e1", "QUIB"}, {"e2", "quib"}, {"e3", "NOXE"}, {"e4", "QUIB"}, {"e5", "QUIBX"}});
    EXPECT_EQ(Ids(ByAppId("QUIB")), (std::vector<std::string>{"e1", "e4"}));
    EXPECT_EQ(Ids(ByAppId("quib")), std::vector<std::string>{"e2"});
    EXPECT_TRUE(ByAppId("Quib").empty());
    EXPECT_TRUE(ByAppId("QUI").empty());
    EXPECT_EQ(dispatcher->GetEndPointsByAppIdCount(nullptr), 0u);
    EndPoint untouched;
    dispatcher->GetEndPointsByAppId(nullptr, &untouched);
    dispatcher->GetEndPointsByAppId("QUIB", nullptr);
    EXPECT_EQ(untouched, EndPoint::INVALID_ENDPOINT);
}

TEST_F(DispatcherDirectory, SpecifierMatchesEveryIdOfItsNameWhateverTheVersion) {
    Answer({{"e1", "QUIB"},
            {"e2", "NOXE"},
            {"e3", "QUIX"},
            {"e4", "ABCD"},
            {"e5", ""},
            {"e6", "quib"}});
    // The name ends at the first dash: "noxeline-1-beta" gives "noxeline", where cutting at the
    // last dash would give the unknown "noxeline-1". One name can stand for several ids, so
    // "quibbet" finds both QUIB (e1) and QUIX (e3). "quib" is no name and finds nothing, even
    // though e6 has it as its id.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"quibbet", {"e1", "e3"}},
        {"quibbet-2.1", {"e1", "e3"}},
        {"quibbet-", {"e1", "e3"}},
        {"noxeline-1-beta", {"e2"}},
        {"Quibbet", {}},
        {"quib", {}},
        // An empty name matches exactly the entries whose id is not in the table.
        {"", {"e4", "e5", "e6"}},
        {"-2.1", {"e4", "e5", "e6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Ids(BySpecifier(c.first)), c.second);
    }
    EXPECT_EQ(dispatcher->GetEndPointsBySpecifierCount(nullptr), 0u);
    EndPoint untouched;
    // A null specifier leaves the buffer alone, and a null buffer is ignored.
    dispatcher->GetEndPointsBySpecifier(nullptr, &untouched);
    dispatcher->GetEndPointsBySpecifier("quibbet", nullptr);
    EXPECT_EQ(untouched, EndPoint::INVALID_ENDPOINT);
}

}  // namespace
}  // namespace dispatcher_test
