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

thread_local bool t_failNextArrayAllocation = false;

}  // namespace

void* operator new[](std::size_t size) {
    if (t_failNextArrayAllocation) {
        t_failNextArrayAllocation = false;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size != 0 ? size : 1)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete[](void* block) noexcept {
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::HostMessage;
using orvix::tesral::impl::TesralMessageCommon;

namespace {

void FailNextArrayAllocation() {
    t_failNextArrayAllocation = true;
}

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
    const std::string before = TESRAL_READ_TEXT(m, Data);
    FailNextArrayAllocation();
    EXPECT_THROW(m.SetPayload("xyz"), std::bad_alloc);
    EXPECT_EQ(TESRAL_READ_TEXT(m, Data), before);
}
