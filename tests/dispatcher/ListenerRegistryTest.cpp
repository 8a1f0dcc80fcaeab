// The listener registry on its own, without a service library: order, duplicates, changes
// from inside a delivery, and Remove's wait for a call running on another thread.
#include <ListenerRegistry.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using orvix::tesral::api::HostMessage;
using orvix::tesral::api::ITesralMessageListener;
using orvix::tesral::api::TesralMessage;
using orvix::tesral::impl::ListenerRegistry;
using List = ListenerRegistry::List;

struct Probe : ITesralMessageListener {
    std::function<void()> onCall;
    // Counted before onCall, so a call that throws or blocks counts too. Atomic, because a
    // delivery may run on another thread than the one that reads it.
    std::atomic<int> calls{0};
    void HandleMessage(TesralMessage&) override {
        ++calls;
        if (onCall) onCall();
    }
};

TEST(ListenerRegistry, CallsEachEntryOfTheListInOrderAndNoneOfTheOtherList) {
    ListenerRegistry registry;
    std::vector<int> order;
    Probe first, second, other;
    first.onCall = [&] { order.push_back(1); };
    second.onCall = [&] { order.push_back(2); };
    registry.Add(List::MESSAGES, &first);
    registry.Add(List::MESSAGES, &second);
    // The same listener twice makes two entries, while the null below makes none: the walk gives
    // 1, 2, 1 and the count is 3.
    registry.Add(List::MESSAGES, &first);
    registry.Add(List::MESSAGES, nullptr);
    registry.Add(List::ERRORS, &other);

    HostMessage message("tesral.HostMessage.t");
    registry.Deliver(List::MESSAGES, message);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(other.calls.load(), 0);
    EXPECT_EQ(registry.Count(List::MESSAGES), 3u);

    // One removal takes one entry; the duplicate still receives.
    registry.Remove(List::MESSAGES, &first, true);
    registry.Remove(List::MESSAGES, &other, true);
    order.clear();
    registry.Deliver(List::MESSAGES, message);
    // The earlier of the two entries was taken: first, second, first became second, first.
    // Removing a listener that is not in this list changed nothing.
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(ListenerRegistry, AThrowingListenerCostsTheOthersNothing) {
    ListenerRegistry registry;
    Probe throwing, after;
    throwing.onCall = [] { throw std::runtime_error("listener failed"); };
    registry.Add(List::ERRORS, &throwing);
    registry.Add(List::ERRORS, &after);
    HostMessage message("tesral.HostMessage.t");
    EXPECT_NO_THROW(registry.Deliver(List::ERRORS, message));
    EXPECT_EQ(after.calls.load(), 1);
}

TEST(ListenerRegistry, ChangesMadeInsideADeliveryHoldFromTheNextOne) {
    ListenerRegistry registry;
    Probe self, added, later;
    // Turns the list from self, later into just added while it is being walked. The walk under way
    // still reaches later and does not see added; the second Deliver calls added alone.
    self.onCall = [&] {
        registry.Remove(List::MESSAGES, &self, false);
        registry.Remove(List::MESSAGES, &later, false);
        registry.Add(List::MESSAGES, &added);
    };
    registry.Add(List::MESSAGES, &self);
    registry.Add(List::MESSAGES, &later);
    HostMessage message("tesral.HostMessage.t");
    registry.Deliver(List::MESSAGES, message);
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_EQ(later.calls.load(), 1);  // the walk of this thread keeps its snapshot
    EXPECT_EQ(added.calls.load(), 0);
    registry.Deliver(List::MESSAGES, message);
    EXPECT_EQ(self.calls.load(), 1);
    EXPECT_EQ(later.calls.load(), 1);
    EXPECT_EQ(added.calls.load(), 1);
}

TEST(ListenerRegistry, RemoveReturnsOnlyAfterTheCallOnAnotherThreadEndedAndSkipsItsNextTurn) {
    ListenerRegistry registry;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, release = false;
    // On the heap and owned by the test, so that it can be deleted as soon as Remove has returned,
    // while the delivery thread may still be in its walk.
    auto* slow = new Probe;
    Probe next;
    slow->onCall = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the test thread can take it to see entered and to set
        // release. The predicate keeps a spurious wakeup from ending the call early.
        changed.wait(lock, [&] { return release; });
    };
    registry.Add(List::MESSAGES, slow);
    // The second entry of the same walk must be skipped once removed.
    registry.Add(List::MESSAGES, &next);
    registry.Add(List::MESSAGES, slow);
    // Takes the earlier entry, which leaves next before slow. It also shows that duplicates are
    // removed one at a time.
    registry.Remove(List::MESSAGES, slow, true);  // one of two entries: nothing to wait for

    HostMessage message("tesral.HostMessage.t");
    std::thread delivery([&] { registry.Deliver(List::MESSAGES, message); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Without this wait, Remove could run before the walk reached slow, and there would be no
        // running call for it to wait for.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    std::atomic<bool> removed{false};
    std::thread remover([&] {
        registry.Remove(List::MESSAGES, slow, true);
        removed = true;
    });
    // Gives a Remove that does not wait the time to return and set removed. A remover that starts
    // late leaves removed false as well, so slow scheduling cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(removed.load());
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the change cannot fall between the callback's test of release
        // and its sleep, where the notification would be lost.
        release = true;
        changed.notify_all();
    }
    // Only the remover is joined before the delete. That Remove returned has to be enough to free
    // the listener, without waiting for the whole delivery to end.
    remover.join();
    EXPECT_TRUE(removed.load());
    EXPECT_EQ(slow->calls.load(), 1);
    delete slow;  // the sanitizers see any later call
    delivery.join();
    EXPECT_EQ(next.calls.load(), 1);
}

}  // namespace
