// A failed allocation while replacing an owned text or array leaves the old contents in place.
// The test binary routes array allocations through a hook that can fail the next one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "PayloadCodec.h"
#include "TesralMessageCommon.h"
#include "TextReading.h"

namespace {

// The number of array allocations that succeed before one fails; negative: none fails.
thread_local int t_arrayAllocationsBeforeFailure = -1;

}  // namespace

// Replacing the global new[] covers the whole test program, so the arrays made by the code under
// test pass through here too. The counter belongs to the calling thread, so arming it leaves
// allocations on other threads alone.
void* operator new[](std::size_t size) {
    if (t_arrayAllocationsBeforeFailure == 0) {
        // Disarming before the throw makes exactly one allocation fail; the code that handles the
        // exception and the checks that follow can allocate again.
        t_arrayAllocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    // Armed with 2, two allocations pass while the counter falls to 1 and then 0, and the third
    // throws. A negative counter is not touched, so the hook stays disarmed.
    if (t_arrayAllocationsBeforeFailure > 0) {
        --t_arrayAllocationsBeforeFailure;
    }
    // malloc may answer a request for zero bytes with null, which would look like a failure here,
    // while new[] must return a block even for an empty array. Hence the one byte.
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}

// Blocks from the hook come from malloc, so they have to go back through free; the two forms of
// delete[] are replaced together with new[] for that reason.
void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::GetTargetSpecifiersMessage;
using orvix::tesral::api::HostMessage;
using orvix::tesral::impl::TesralMessageCommon;

namespace {

void FailArrayAllocationAfter(int successes) {
    t_arrayAllocationsBeforeFailure = successes;
}

void FailNextArrayAllocation() {
    FailArrayAllocationAfter(0);
}

// Whether an allocation is still armed, that is, the last operation made fewer than it allowed.
bool FailureStillArmed() {
    // A counter of 0 still counts as armed: the operation made exactly as many allocations as it
    // was allowed, and the next one would have failed. The value is read before it is cleared.
    const bool armed = t_arrayAllocationsBeforeFailure >= 0;
    t_arrayAllocationsBeforeFailure = -1;
    return armed;
}

// Arrays that the setters allocate would use up an armed failure, so the tests build their end
// points before arming or after the throw.
EndPoint MakeEndPoint(const char* id, const char* appId) {
    EndPoint e;
    e.SetId(id);
    e.SetAppId(appId);
    return e;
}

}  // namespace

TEST(ReplacementBeforeRelease, AFailedTextCopyKeepsTheOldText) {
    char* owner = nullptr;
    TesralMessageCommon::SetString("old", &owner);
    FailNextArrayAllocation();
    EXPECT_THROW(TesralMessageCommon::SetString("new", &owner), std::bad_alloc);
    EXPECT_STREQ(owner, "old");
    // The first throw disarmed the hook, so the overload that takes a length needs a failure of
    // its own.
    FailNextArrayAllocation();
    EXPECT_THROW(TesralMessageCommon::SetString("new", 3, &owner), std::bad_alloc);
    EXPECT_STREQ(owner, "old");
    TesralMessageCommon::SetString(nullptr, &owner);
}

TEST(ReplacementBeforeRelease, AFailedArrayCopyKeepsTheOldArray) {
    const EndPoint source[] = {MakeEndPoint("1", "TWEL"), MakeEndPoint("2", "GOMB")};
    std::unique_ptr<EndPoint[]> owner;
    TesralMessageCommon::SetEndPoints(source, 2, &owner);
    const EndPoint replacement[] = {MakeEndPoint("3", "ZUNT")};
    FailNextArrayAllocation();
    EXPECT_THROW(TesralMessageCommon::SetEndPoints(replacement, 1, &owner), std::bad_alloc);
    // The next lines index the array, so a null owner has to end the test here.
    ASSERT_NE(owner.get(), nullptr);
    EXPECT_EQ(owner[0], source[0]);
    EXPECT_EQ(owner[1], source[1]);
    TesralMessageCommon::SetEndPoints(nullptr, 0, &owner);
}

TEST(ReplacementBeforeRelease, AFailedEndPointAssignmentKeepsBothFields) {
    EndPoint target = MakeEndPoint("1", "TWEL");
    const EndPoint other = MakeEndPoint("2", "GOMB");
    FailNextArrayAllocation();
    EXPECT_THROW(target = other, std::bad_alloc);
    EXPECT_EQ(target, MakeEndPoint("1", "TWEL"));
}

TEST(ReplacementBeforeRelease, AFailedEncodingKeepsTheOldPayloadAndEncoding) {
    HostMessage m("tesral.HostMessage.T");
    m.SetData("<data><payload>YWJj</payload><payloadEncoding>LQF3_BASE64</payloadEncoding></data>");
    // The data holds the payload together with its encoding, so one comparison shows whether
    // either of them changed.
    const std::string before = TESRAL_READ_TEXT(m, Data);
    FailNextArrayAllocation();
    EXPECT_THROW(m.SetPayload("xyz"), std::bad_alloc);
    EXPECT_EQ(TESRAL_READ_TEXT(m, Data), before);
}

// Each array allocation of a list replacement fails in turn, down to the copy of the last entry;
// every failure keeps the old list, and a failed copy or clone leaks nothing.
TEST(ReplacementBeforeRelease, AFailedListReplacementKeepsTheOldList) {
    const char* const oldBody =
        "<data><result><targetSpecifier>old1</targetSpecifier><targetSpecifier>old2"
        "</targetSpecifier></result></data>";
    const char* const newBody =
        "<data><result><targetSpecifier>a</targetSpecifier><targetSpecifier>b</targetSpecifier>"
        "<targetSpecifier>c</targetSpecifier></result></data>";
    GetTargetSpecifiersMessage other;
    other.SetData(newBody);
    const struct {
        const char* name;
        void (*replace)(GetTargetSpecifiersMessage& m, const GetTargetSpecifiersMessage& other,
                        const char* body);
    } ways[] = {
        {"assignment", [](GetTargetSpecifiersMessage& m, const GetTargetSpecifiersMessage& from,
                          const char*) { m = from; }},
        {"SetData", [](GetTargetSpecifiersMessage& m, const GetTargetSpecifiersMessage&,
                       const char* body) { m.SetData(body); }},
        {"copy",
         [](GetTargetSpecifiersMessage& m, const GetTargetSpecifiersMessage& from, const char*) {
             // The copy constructor is what is under test here.
             // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
             GetTargetSpecifiersMessage copy(from);
             m = copy;
         }},
        {"Clone",
         [](GetTargetSpecifiersMessage& m, const GetTargetSpecifiersMessage& from, const char*) {
             // The smart pointer frees the clone even when the assignment below throws.
             const std::unique_ptr<GetTargetSpecifiersMessage> clone(from.Clone());
             m = *clone;
         }},
    };
    for (const auto& way : ways) {
        // A way that makes N array allocations fails in rounds 0 to N-1. In round N it completes
        // with the counter at 0, still armed, and the loop ends. Three allocations thus take four
        // rounds.
        for (int successes = 0;; ++successes) {
            GetTargetSpecifiersMessage m;
            m.SetData(oldBody);
            FailArrayAllocationAfter(successes);
            try {
                way.replace(m, other, newBody);
            } catch (const std::bad_alloc&) {
                EXPECT_EQ(TESRAL_READ_TEXT(m, Data), oldBody) << way.name << " " << successes;
                continue;
            }
            // This comes before the text is read, because an allocation made by the reader could
            // otherwise take the failure.
            const bool armed = FailureStillArmed();
            EXPECT_EQ(TESRAL_READ_TEXT(m, Data), newBody) << way.name << " " << successes;
            // Unarmed without an exception means that the failure was used up inside the
            // operation, so the rounds go on.
            if (armed) {
                break;
            }
        }
    }
}
