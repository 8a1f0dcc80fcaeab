// Owned texts, the buffer convention, the enumeration texts, the XML writer and endpoint arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "TesralMessageCommon.h"
#include "TextReading.h"
#include "XmlSink.h"

using orvix::tesral::api::BASE64;
using orvix::tesral::api::EncodingFormat;
using orvix::tesral::api::EndPoint;
using orvix::tesral::api::HOST;
using orvix::tesral::api::LQF3_BASE64;
using orvix::tesral::api::MessageScope;
using orvix::tesral::impl::TesralMessageCommon;
using orvix::tesral::impl::XmlSink;

namespace {

// A text value as the writer writes it, and the length that its counting pass gives.
std::string Escaped(const char* text) {
    return orvix::tesral::impl::XmlString([text](XmlSink& sink) { sink.Text(text); });
}
uint64_t EscapedLength(const char* text) {
    // One is taken off because the counted size includes the closing NUL byte, so an empty or null
    // text gives 0 here.
    return orvix::tesral::impl::XmlSize([text](XmlSink& sink) { sink.Text(text); }) - 1;
}

// An owned text as a property holds it.
struct Owner {
    // It starts as null because SetString replaces what the pointer already holds, so the pointer
    // must be either null or an array from new[].
    char* text = nullptr;
    // The destructor frees the block, while the implicit copy would share it and free it twice.
    // The tests therefore keep each Owner as a local and pass only its address.
    ~Owner() { delete[] text; }
    // The size counts the terminator, so a buffer of exactly this many bytes is enough for
    // GetText. The pair is named GetTextSize and GetText so that TESRAL_READ_TEXT(o, Text) can use
    // an Owner like a message property.
    uint64_t GetTextSize() const { return TesralMessageCommon::GetStringSize(text, true); }
    void GetText(char* buffer) const { TesralMessageCommon::GetString(buffer, text); }
};

}  // namespace

// Null leaves the pointer null, while "" gets a block of its own. A reader going through the size
// and getter pair sees no difference: both give one byte, the NUL.
TEST(OwnedText, UnsetAndEmptyTextsReadAlikeButAreStoredDifferently) {
    Owner unset;
    TesralMessageCommon::SetString(nullptr, &unset.text);
    Owner empty;
    TesralMessageCommon::SetString("", &empty.text);

    EXPECT_EQ(unset.text, nullptr);
    ASSERT_NE(empty.text, nullptr);
    // The loop goes over addresses, since copying the two owners into the list would leave two
    // destructors for one block.
    for (const Owner* o : {&unset, &empty}) {
        const tesral_test::ReadResult r =
            tesral_test::Read([&] { return o->GetTextSize(); }, [&](char* b) { o->GetText(b); });
        EXPECT_EQ(r.size, 1u);
        EXPECT_EQ(r.bytes, std::string(1, '\0'));
        EXPECT_FALSE(r.overran);
    }
}

TEST(OwnedText, SettingReplacesAndNullUnsets) {
    Owner o;
    TesralMessageCommon::SetString("first", &o.text);
    TesralMessageCommon::SetString("second text", &o.text);
    EXPECT_EQ(TESRAL_READ_TEXT(o, Text), "second text");
    // Null has to clear the earlier text, not leave it in place, so the pointer ends as null and
    // not as an empty text.
    TesralMessageCommon::SetString(nullptr, &o.text);
    EXPECT_EQ(o.text, nullptr);
}

TEST(OwnedText, SettingFromItsOwnContentsKeepsThem) {
    // The replacement is built before the old block is released.
    Owner o;
    TesralMessageCommon::SetString("self", &o.text);
    TesralMessageCommon::SetString(o.text, &o.text);
    EXPECT_STREQ(o.text, "self");
    // The source now starts inside the block being replaced: two characters into "self" leaves
    // "lf". Releasing that block before copying would read freed memory.
    TesralMessageCommon::SetString(o.text + 2, &o.text);
    EXPECT_STREQ(o.text, "lf");
}

TEST(OwnedText, SizedFormsCopyEmbeddedNulBytesAndSizeZeroUnsets) {
    // Five bytes with two NULs inside and none at the end, so only the size argument can tell
    // where the value stops. A strlen-based copy would keep just "a".
    const char bytes[] = {'a', '\0', 'b', '\0', 'c'};
    Owner o;
    TesralMessageCommon::SetString(bytes, sizeof bytes, &o.text);
    ASSERT_NE(o.text, nullptr);
    // One byte more than the value, filled with 'x', shows whether the sized getter writes beyond
    // the count it was given.
    char out[sizeof bytes + 1];
    std::memset(out, 'x', sizeof out);
    TesralMessageCommon::GetString(out, o.text, sizeof bytes);
    EXPECT_EQ(std::string(out, sizeof bytes), std::string(bytes, sizeof bytes));
    EXPECT_EQ(out[sizeof bytes], 'x');  // no terminator is added

    // A size of zero unsets the text even though the source pointer is valid.
    TesralMessageCommon::SetString(bytes, 0, &o.text);
    EXPECT_EQ(o.text, nullptr);

    // With a null source the size of 5 is not used: one NUL is written and the second byte stays
    // 'x'. A count of zero gives the same single NUL, so the buffer needs room for one byte even
    // then.
    char single[2] = {'x', 'x'};
    TesralMessageCommon::GetString(single, nullptr, 5);
    EXPECT_EQ(single[0], '\0');
    EXPECT_EQ(single[1], 'x');
    single[0] = 'x';
    TesralMessageCommon::GetString(single, "abc", 0);
    EXPECT_EQ(single[0], '\0');
}

// The calls with null destinations have no expectation of their own; they pass by returning
// without a crash.
TEST(OwnedText, NullBuffersAndOwnersAreIgnored) {
    // The cast picks the overload, because a bare nullptr would fit both the char** and the
    // unique_ptr form.
    TesralMessageCommon::SetString("text", static_cast<char**>(nullptr));
    TesralMessageCommon::SetString("text", 4, static_cast<char**>(nullptr));
    TesralMessageCommon::SetString("text", static_cast<std::unique_ptr<char[]>*>(nullptr));
    TesralMessageCommon::GetString(nullptr, "text");
    TesralMessageCommon::GetString(nullptr, "text", 4);
    TesralMessageCommon::CopyOut(nullptr, "text");
    TesralMessageCommon::ToScopeStr(HOST, nullptr);
    TesralMessageCommon::ToEncodingFormatStr(BASE64, nullptr);
    // The flag says whether the terminator counts: an unset text is 1 byte with it and 0 without
    // it.
    EXPECT_EQ(TesralMessageCommon::GetStringSize(nullptr, true), 1u);
    EXPECT_EQ(TesralMessageCommon::GetStringSize(nullptr, false), 0u);
    EXPECT_EQ(TesralMessageCommon::GetStringSize("abc", false), 3u);
    EXPECT_EQ(TesralMessageCommon::GetStlString(nullptr), "");
    EXPECT_EQ(TesralMessageCommon::GetStlString("abc"), "abc");
}

// Only the value 1 has its own text in either enumeration. Other numbers, such as 7, -1 or 5, fall
// back to the text of value 0, so an out-of-range value still gives a valid text.
TEST(EnumerationTexts, OnlyTheirOwnValueGivesHostAndLqf3) {
    struct ScopeCase {
        int value;
        const char* text;
    };
    for (const ScopeCase& c : {ScopeCase{0, "SUITE"}, ScopeCase{1, "HOST"}, ScopeCase{7, "SUITE"},
                               ScopeCase{-1, "SUITE"}}) {
        const MessageScope scope = static_cast<MessageScope>(c.value);
        char buffer[8];
        TesralMessageCommon::ToScopeStr(scope, buffer);
        EXPECT_STREQ(buffer, c.text) << c.value;
        // The announced size must include the terminator: "HOST" needs 5 bytes and "SUITE" 6, both
        // within the buffer of 8.
        EXPECT_EQ(TesralMessageCommon::GetScopeStrSize(scope), std::strlen(c.text) + 1);
    }
    struct EncodingCase {
        int value;
        const char* text;
    };
    for (const EncodingCase& c :
         {EncodingCase{0, "BASE64"}, EncodingCase{1, "LQF3_BASE64"}, EncodingCase{5, "BASE64"}}) {
        const EncodingFormat encoding = static_cast<EncodingFormat>(c.value);
        // The longest text, "LQF3_BASE64", takes 11 characters and a NUL, so 16 bytes hold either
        // result.
        char buffer[16];
        TesralMessageCommon::ToEncodingFormatStr(encoding, buffer);
        EXPECT_STREQ(buffer, c.text) << c.value;
        EXPECT_EQ(TesralMessageCommon::GetEncodingFormatStrSize(encoding), std::strlen(c.text) + 1);
    }
}

// The comparison respects case and does not trim, so one blank before or after the name is enough
// to miss. Whatever misses, null included, reads as BASE64 and raises no error.
TEST(EnumerationTexts, OnlyTheExactTextReadsAsLqf3) {
    EXPECT_EQ(TesralMessageCommon::StringToEncodingFormat("LQF3_BASE64"), LQF3_BASE64);
    for (const char* text : {"lqf3_base64", "", "BASE64", "LQF3_BASE64 ", " LQF3_BASE64"}) {
        EXPECT_EQ(TesralMessageCommon::StringToEncodingFormat(text), BASE64) << text;
    }
    EXPECT_EQ(TesralMessageCommon::StringToEncodingFormat(nullptr), BASE64);
}

TEST(XmlWriter, EscapesTheThreeMarkupCharactersAndCountsWhatItWrites) {
    struct Case {
        const char* text;
        const char* written;
    };
    // Quotes stay as they are. Text that already looks escaped is escaped again, "&amp;" becoming
    // "&amp;amp;", because a reader could not otherwise get the original characters back.
    const Case cases[] = {
        {"", ""},
        {"plain text, \"quoted\" 'and' more", "plain text, \"quoted\" 'and' more"},
        {"&", "&amp;"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"&amp;", "&amp;amp;"},
        {"</appId><appId>X", "&lt;/appId&gt;&lt;appId&gt;X"},
        {"<<>>&&", "&lt;&lt;&gt;&gt;&amp;&amp;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Escaped(c.text), c.written) << c.text;
        // The count must match the written text without its terminator. For "a&b<c>d" that is 4
        // letters plus 5, 4 and 4 for the entities, 17 in all.
        EXPECT_EQ(EscapedLength(c.text), std::strlen(c.written)) << c.text;
    }
    EXPECT_EQ(Escaped(nullptr), "");
    EXPECT_EQ(EscapedLength(nullptr), 0u);
}

TEST(XmlWriter, CountsAndEscapesMarkupAnywhereInLongTexts) {
    // Long texts are scanned in blocks; markup at the edges of a block must count the same.
    for (std::size_t length : {63u, 64u, 65u, 128u, 1000u}) {
        for (std::size_t at : {std::size_t{0}, std::size_t{62}, std::size_t{63}, std::size_t{64},
                               std::size_t{127}, length - 1}) {
            // Short texts do not have all the positions: a length of 63 keeps only 0 and 62.
            if (at >= length) {
                continue;
            }
            for (char markup : {'&', '<', '>'}) {
                std::string text(length, 'x');
                text[at] = markup;
                // In ASCII '=' lies between '<' and '>', so a scan that tested for a range would
                // wrongly escape it. The condition keeps the markup when both fall on the same
                // place, as with length 128 and position 64.
                text[length / 2] = (at == length / 2) ? markup : '=';
                // The expected text is built one character at a time, independent of the block
                // scan it is compared with.
                std::string expected;
                for (char c : text) {
                    expected += c == '&'   ? "&amp;"
                                : c == '<' ? "&lt;"
                                : c == '>' ? "&gt;"
                                           : std::string(1, c);
                }
                EXPECT_EQ(Escaped(text.c_str()), expected) << length << "/" << at;
                EXPECT_EQ(EscapedLength(text.c_str()), expected.size());
            }
        }
    }
}

namespace {

EndPoint MakeEndPoint(const char* id, const char* appId) {
    EndPoint e;
    e.SetId(id);
    e.SetAppId(appId);
    return e;
}

}  // namespace

// A source of null or a count of zero both end in a null array, not an array of no elements.
TEST(EndPointArrays, SetCopiesInOrderAndNullOrZeroLeavesNoArray) {
    const EndPoint source[] = {MakeEndPoint("1", "TWEL"), MakeEndPoint("2", "GOMB"),
                               MakeEndPoint("3", "ZUNT")};
    std::unique_ptr<EndPoint[]> owned;
    TesralMessageCommon::SetEndPoints(source, 3, &owned);
    ASSERT_NE(owned.get(), nullptr);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(owned[i], source[i]);
    }

    TesralMessageCommon::SetEndPoints(source, 0, &owned);
    EXPECT_EQ(owned.get(), nullptr);
    // The array is filled again first, so that the null source has something to clear.
    TesralMessageCommon::SetEndPoints(source, 2, &owned);
    TesralMessageCommon::SetEndPoints(nullptr, 3, &owned);
    EXPECT_EQ(owned.get(), nullptr);
    TesralMessageCommon::SetEndPoints(source, 3, nullptr);
}

TEST(EndPointArrays, SettingFromTheOwnedArrayItselfKeepsItsElements) {
    const EndPoint source[] = {MakeEndPoint("1", "TWEL"), MakeEndPoint("2", "GOMB")};
    std::unique_ptr<EndPoint[]> owned;
    TesralMessageCommon::SetEndPoints(source, 2, &owned);
    // The source is the second element of the array being replaced, so it must be copied before
    // the old array is released.
    TesralMessageCommon::SetEndPoints(owned.get() + 1, 1, &owned);
    ASSERT_NE(owned.get(), nullptr);
    EXPECT_EQ(owned[0], source[1]);
    TesralMessageCommon::SetEndPoints(nullptr, 0, &owned);
}

TEST(EndPointArrays, GetAssignsCountElementsAndIgnoresNullArrays) {
    const EndPoint source[] = {MakeEndPoint("1", "TWEL"), MakeEndPoint("2", "GOMB")};
    // The third element is there to show that a count of 2 leaves it at its default, the invalid
    // endpoint.
    EndPoint destination[3];
    TesralMessageCommon::GetEndPoints(destination, source, 2);
    EXPECT_EQ(destination[0], source[0]);
    EXPECT_EQ(destination[1], source[1]);
    EXPECT_EQ(destination[2], EndPoint::INVALID_ENDPOINT);

    EndPoint untouched[1];
    // A null source leaves the caller's elements as they were; nothing is reset.
    TesralMessageCommon::GetEndPoints(untouched, nullptr, 1);
    EXPECT_EQ(untouched[0], EndPoint::INVALID_ENDPOINT);
    TesralMessageCommon::GetEndPoints(nullptr, source, 2);
}
