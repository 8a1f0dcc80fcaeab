// The endpoint directory on its own, without a service library: the refresh cycle, an abandoned
// refresh, and whole answers seen by readers while another thread stores.
#include <EndPointDirectory.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvix::tesral::api::EndPoint;
using orvix::tesral::impl::EndPointDirectory;

EndPoint Make(const std::string& id, const std::string& appId) {
    EndPoint endPoint;
    endPoint.SetId(id.c_str());
    endPoint.SetAppId(appId.c_str());
    return endPoint;
}

// The buffer is one longer than the reported size and filled with zeros, so the text is terminated
// even if GetAppId copies only its characters.
std::string AppIdOf(const EndPoint& endPoint) {
    std::vector<char> buffer(endPoint.GetAppIdSize() + 1, '\0');
    endPoint.GetAppId(buffer.data());
    return buffer.data();
}

struct Calls {
    EndPointDirectory* directory = nullptr;
    int count = 0;
    // Starts as true, so the later check for false passes only if Record really ran and found the
    // refresh already ended.
    bool pendingSeen = true;
    // Has the plain function and context pointer shape that BeginRefresh takes. It calls back into
    // the directory, so IsRefreshPending has to be able to answer while the callback runs.
    static void Record(void* self) {
        auto* calls = static_cast<Calls*>(self);
        ++calls->count;
        calls->pendingSeen = calls->directory->IsRefreshPending();
    }
};

TEST(EndPointDirectory, APendingRefreshHidesTheEntriesUntilItsAnswerIsStored) {
    EndPointDirectory directory;
    directory.Store(Make("me", "QUIB"), {Make("e1", "KEBO")});
    Calls first{&directory}, second{&directory};

    const uint64_t token = directory.BeginRefresh(&Calls::Record, &first);
    EXPECT_NE(token, 0u);
    // A second request during a pending refresh gets 0 instead of a token, and its callback is
    // dropped: second.count is still 0 after the answer.
    EXPECT_EQ(directory.BeginRefresh(&Calls::Record, &second), 0u);
    EXPECT_TRUE(directory.IsRefreshPending());
    EXPECT_TRUE(directory.Snapshot().empty());
    EXPECT_EQ(directory.At(0), EndPoint::INVALID_ENDPOINT);
    EXPECT_EQ(directory.Self(), EndPoint::INVALID_ENDPOINT);
    // The predicate accepts everything, so a count of 0 means that the entries are hidden, not
    // that none matched.
    EXPECT_EQ(directory.CountMatches([](const EndPoint&) { return true; }), 0u);

    directory.Store(Make("me", "QUIB"), {Make("e1", "KEBO"), Make("e2", "QUIX")});
    EXPECT_EQ(first.count, 1);
    EXPECT_FALSE(first.pendingSeen);
    EXPECT_EQ(second.count, 0);
    EXPECT_EQ(directory.Snapshot().size(), 2u);
    EXPECT_EQ(directory.Self(), Make("me", "QUIB"));
    // With no refresh pending, a store replaces the entries but calls nobody: a callback serves
    // one refresh.
    directory.Store(Make("me", "QUIB"), {});
    EXPECT_EQ(first.count, 1);
}

TEST(EndPointDirectory, AnAbandonedRefreshEndsWithoutItsCallbackAndAStaleTokenEndsNothing) {
    EndPointDirectory directory;
    Calls abandoned{&directory}, current{&directory};
    const uint64_t old = directory.BeginRefresh(&Calls::Record, &abandoned);
    directory.AbandonRefresh(old);
    EXPECT_FALSE(directory.IsRefreshPending());

    directory.BeginRefresh(&Calls::Record, &current);
    // The token belongs to the first refresh, so the second one stays pending and still gets its
    // callback from the store below.
    directory.AbandonRefresh(old);
    EXPECT_TRUE(directory.IsRefreshPending());
    directory.Store(Make("me", "QUIB"), {});
    EXPECT_EQ(abandoned.count, 0);
    EXPECT_EQ(current.count, 1);
}

TEST(EndPointDirectory, ReadersOnOtherThreadsSeeOnlyWholeAnswers) {
    EndPointDirectory directory;
    // Answer n has n + 1 entries, all of application id "A<n>".
    constexpr int ANSWERS = 400;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // For n = 9, 9 % 7 is 2: three entries, e0 to e2, all with "A2". Consecutive answers
        // differ in both size and id, so a mixture of two would show.
        for (int n = 0; n < ANSWERS; ++n) {
            std::vector<EndPoint> entries;
            for (int i = 0; i <= n % 7; ++i)
                entries.push_back(Make("e" + std::to_string(i), "A" + std::to_string(n % 7)));
            directory.Store(Make("me", "QUIB"), entries);
        }
        done = true;
    });
    int reads = 0;
    // Reads go on until the writer is done and at least 100 were made, whichever thread is faster.
    while (!done.load() || reads < 100) {
        const std::vector<EndPoint> snapshot = directory.Snapshot();
        ++reads;
        // Before the first store there is nothing to check, and front() needs an entry. Stored
        // answers have at least one.
        if (snapshot.empty()) continue;
        const std::string appId = AppIdOf(snapshot.front());
        // "A2" without its first letter gives 2, so 3 entries are expected.
        EXPECT_EQ(snapshot.size(), static_cast<size_t>(std::stoi(appId.substr(1)) + 1));
        for (const EndPoint& entry : snapshot) EXPECT_EQ(AppIdOf(entry), appId);
    }
    writer.join();
}

}  // namespace
