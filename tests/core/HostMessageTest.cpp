// Host messages and the payload codec: the base64 text on the wire, the <data> body, reading it
// back, and copying.
#include <b64/decode.h>
#include <b64/encode.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PayloadCodec.h"
#include "TesralMessageCommon.h"
#include "TextReading.h"

using orvix::tesral::api::BASE64;
using orvix::tesral::api::EncodingFormat;
using orvix::tesral::api::HOST;
using orvix::tesral::api::HostMessage;
using orvix::tesral::api::LQF3_BASE64;
using orvix::tesral::api::TesralMessage;
using orvix::tesral::impl::PayloadCodec;
using orvix::tesral::impl::TesralMessageCommon;

namespace {

// libb64's stream form, which fixes the text on the wire.
std::string StreamEncode(const std::string& bytes) {
    std::istringstream in(bytes);
    std::ostringstream out;
    // The 1024 is the size of the chunks read from the stream. It is not a multiple of 3, so a
    // three-byte group can straddle two chunks and the encoder has to carry its state over, which
    // is why the boundary test below tries lengths around 1024 and 2048.
    base64::encoder(1024).encode(in, out);
    return out.str();
}

// The reference for decoding: the codec's sizes and bytes are compared with what this returns,
// including for text that is not well-formed base64.
std::string StreamDecode(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    base64::decoder(1024).decode(in, out);
    return out.str();
}

// The seed fixes the sequence, so a failing length or seed can be run again with the same bytes.
// Pass 1 as `lowest` when the result is handed on through c_str(), because a NUL inside it would
// end the text early.
std::string RandomBytes(std::size_t length, unsigned seed, int lowest = 0) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(lowest, 255);
    std::string bytes(length, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(byte(generator));
    }
    return bytes;
}

// Takes the announced size first and then the bytes. The size counts the closing NUL, so the last
// byte is checked and cut off by length; searching for the first NUL instead would shorten binary
// payloads.
std::string PayloadOf(const HostMessage& m) {
    const tesral_test::ReadResult r =
        tesral_test::Read([&] { return m.GetPayloadSize(); }, [&](char* b) { m.GetPayload(b); });
    EXPECT_FALSE(r.overran);
    EXPECT_EQ(r.bytes.back(), '\0');
    return r.bytes.substr(0, r.size - 1);
}

// The encoded text exactly as the body carries it.
// The encoded text as a receiver reads it from the body.
// The payload text exactly as the body carries it (base64 text holds no markup).
std::string EncodedTextOf(const HostMessage& m) {
    const std::string data = TESRAL_READ_TEXT(m, Data);
    // The closing ">" in the search text keeps <payloadEncoding> from matching. The 9 used below
    // is the length of "<payload>".
    const std::size_t begin = data.find("<payload>");
    const std::size_t end = data.find("</payload>");
    if (begin == std::string::npos || end == std::string::npos) {
        return "(unreadable)";
    }
    return data.substr(begin + 9, end - begin - 9);
}

// Inserts the payload text as it stands, so a caller that wants markup characters in it must pass
// them already escaped.
std::string Body(const std::string& payloadText, const char* encoding) {
    return "<data><payload>" + payloadText + "</payload><payloadEncoding>" + encoding +
           "</payloadEncoding></data>";
}

}  // namespace

TEST(HostMessage, StartsWithItsTypeHostScopeAndAnUnsetPayload) {
    const HostMessage m("tesral.HostMessage.Greeting");
    EXPECT_EQ(TESRAL_READ_TEXT(m, Type), "tesral.HostMessage.Greeting");
    EXPECT_EQ(m.GetScope(), HOST);
    // Sizes include the closing NUL, so an unset payload announces 1 and not 0.
    EXPECT_EQ(m.GetPayloadSize(), 1u);
    EXPECT_EQ(TESRAL_READ_TEXT(m, Data), Body("", "BASE64"));
    EXPECT_STREQ(HostMessage::TYPE_PREFIX, "tesral.HostMessage.");

    // A null type reads as an empty one: its size is the terminator alone.
    const HostMessage untyped(nullptr);
    EXPECT_EQ(untyped.GetTypeSize(), 1u);
}

TEST(HostMessage, EncodesExactlyAsLibb64WritesIt) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A line holds 72 characters, which is 54 bytes (18 groups of 3, each giving 4). At exactly 54
    // bytes the break after the full line and the closing line feed stand side by side, hence two.
    // 57 bytes make 76 characters: 72, a break, the last 4, and the closing line feed.
    const Case cases[] = {
        {"abc", "YWJj\n"},
        {"", "\n"},
        {"ab", "YWI=\n"},
        {std::string("\0\0\0\0", 4), "AAAAAA==\n"},
        {std::string(54, '\xff'), std::string(72, '/') + "\n\n"},
        {std::string(57, '\xff'), std::string(72, '/') + "\n////\n"},
    };
    for (const Case& c : cases) {
        HostMessage m("tesral.HostMessage.T");
        m.SetPayload(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(EncodedTextOf(m), c.text);
    }

    // 100 bytes make 34 groups, the last one padded, so 136 characters. One break after the first
    // 72 and one closing line feed give 138, with the line feeds at 72 and 137.
    HostMessage hundred("tesral.HostMessage.T");
    const std::string bytes = RandomBytes(100, 7);
    hundred.SetPayload(bytes.data(), bytes.size());
    const std::string text = EncodedTextOf(hundred);
    ASSERT_EQ(text.size(), 138u);
    EXPECT_EQ(text[72], '\n');
    EXPECT_EQ(text[137], '\n');
    EXPECT_EQ(text.find('\n'), 72u);
    EXPECT_EQ(text.find('\n', 73), 137u);
}

TEST(HostMessage, BlockEncodingIsByteIdenticalToTheStreamFormAtEveryBoundary) {
    // The lengths sit on both sides of the places where the output changes shape: the remainders
    // mod 3, the 54-byte line, and the stream form's 1024-byte chunks. 3072 is the first length
    // where a chunk end and a group end coincide.
    for (std::size_t length :
         {0u,    1u,    2u,    3u,    4u,    53u,   54u,   55u,   71u,   72u,    1022u,
          1023u, 1024u, 1025u, 1026u, 2047u, 2048u, 2049u, 3072u, 3073u, 65536u, 100001u}) {
        const std::string bytes = RandomBytes(length, static_cast<unsigned>(length));
        std::unique_ptr<char[]> payload;
        // Starts at the other format so that the check for BASE64 below proves SetPayload wrote
        // it.
        EncodingFormat encoding = LQF3_BASE64;
        PayloadCodec::SetPayload(bytes.data(), bytes.size(), &payload, &encoding);
        ASSERT_NE(payload.get(), nullptr);
        const std::string expected = StreamEncode(bytes);
        EXPECT_EQ(std::string(payload.get()), expected) << length;
        // The computed length must count the line feeds too: for 54 bytes it is 72 + 2 = 74.
        EXPECT_EQ(PayloadCodec::GetEncodedLength(length), expected.size()) << length;
        EXPECT_EQ(encoding, BASE64);
        EXPECT_EQ(PayloadCodec::GetPayloadSize(payload.get(), BASE64), length + 1) << length;
        // Filled with 0x7f so that the closing NUL is seen only if GetPayload really writes it.
        std::string decoded(length + 1, '\x7f');
        PayloadCodec::GetPayload(payload.get(), BASE64, &decoded[0]);
        EXPECT_EQ(decoded, bytes + '\0') << length;
    }
}

TEST(HostMessage, CountedSizeEqualsWhatTheDecoderDecodesFromAnyText) {
    // Every byte value but NUL, in texts of every length mod 4 and across chunk boundaries:
    // line feeds, "=", spaces, high bytes and stray characters are all skipped by both.
    for (std::size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 100u, 1023u, 1024u, 1025u, 4099u}) {
        for (unsigned seed = 0; seed < 4; ++seed) {
            const std::string text =
                RandomBytes(length, seed * 977 + static_cast<unsigned>(length), 1);
            const std::string expected = StreamDecode(text);
            ASSERT_EQ(PayloadCodec::GetPayloadSize(text.c_str(), BASE64), expected.size() + 1)
                << length << "/" << seed;
            // One byte more than the announced size. That last byte is a guard and must still be
            // 0x7f after the call.
            std::string decoded(expected.size() + 2, '\x7f');
            PayloadCodec::GetPayload(text.c_str(), BASE64, &decoded[0]);
            EXPECT_EQ(decoded.substr(0, expected.size() + 1), expected + '\0');
            EXPECT_EQ(decoded.back(), '\x7f') << "wrote past the announced size";
        }
    }
    // Puts each non-NUL byte value between "QUJD" (ABC) and "RA" (D). A skipped character leaves
    // four bytes, so the size is 5; a base64 character joins the second group, whose three
    // characters then give two bytes, so the size is 6.
    for (int c = 1; c < 256; ++c) {
        const std::string text = std::string("QUJD") + static_cast<char>(c) + "RA";
        EXPECT_EQ(PayloadCodec::GetPayloadSize(text.c_str(), BASE64), StreamDecode(text).size() + 1)
            << c;
    }
}

TEST(HostMessage, PayloadsWithNulBytesArriveWhole) {
    // The explicit 6 is needed because the literal begins with a NUL and would otherwise give an
    // empty string.
    const std::string bytes("\0a\0\0b\0", 6);
    HostMessage sent("tesral.HostMessage.T");
    sent.SetPayload(bytes.data(), bytes.size());
    HostMessage received("tesral.HostMessage.T");
    // SetData takes a C string. That works for this payload because the body holds its base64
    // text, which has no NUL in it.
    received.SetData(TESRAL_READ_TEXT(sent, Data).c_str());
    EXPECT_EQ(received.GetPayloadSize(), 7u);
    EXPECT_EQ(PayloadOf(received), bytes);
}

TEST(HostMessage, ThreeBytesGiveAnExactSeventyNineByteBody) {
    HostMessage m("tesral.HostMessage.T");
    // The one-argument form measures the text and leaves out its terminator; with the NUL included
    // the body would hold "YWJjAA==".
    m.SetPayload("abc");
    // The tags take 67 characters, "YWJj" with its line feed 5 and "BASE64" 6, which makes 78, and
    // the closing NUL brings it to 79.
    EXPECT_EQ(m.GetDataSize(), 79u);
    EXPECT_EQ(TESRAL_READ_TEXT(m, Data), Body("YWJj\n", "BASE64"));
    EXPECT_EQ(PayloadOf(m), "abc");
}

TEST(HostMessage, EmptyAndNullPayloadsBothReadEmptyOnBothSides) {
    HostMessage empty("tesral.HostMessage.T");
    empty.SetPayload("", 0);
    // The line feed that the encoder writes for no bytes goes in as it is: the receiver's text
    // is then empty, which decodes to the same nothing.
    EXPECT_EQ(EncodedTextOf(empty), "\n");
    EXPECT_EQ(TESRAL_READ_TEXT(empty, Data), Body("\n", "BASE64"));
    // Four characters fewer than the body for "abc": only the line feed is left of the payload
    // text.
    EXPECT_EQ(empty.GetDataSize(), 75u);
    HostMessage unset("tesral.HostMessage.T");
    unset.SetPayload("abc");
    // Null clears the payload set just before. The element is then written with no text at all,
    // unlike the empty payload above, which keeps its line feed.
    unset.SetPayload(nullptr);
    EXPECT_EQ(EncodedTextOf(unset), "");
    for (const HostMessage* sent : {&empty, &unset}) {
        EXPECT_EQ(sent->GetPayloadSize(), 1u);
        HostMessage received("tesral.HostMessage.T");
        received.SetData(TESRAL_READ_TEXT(*sent, Data).c_str());
        EXPECT_EQ(received.GetPayloadSize(), 1u);
        EXPECT_EQ(PayloadOf(received), "");
    }
    HostMessage nullText("tesral.HostMessage.T");
    nullText.SetPayload(static_cast<const char*>(nullptr));
    EXPECT_EQ(EncodedTextOf(nullText), "");
}

TEST(HostMessage, SetDataReadsPayloadAndEncodingByTheRulesOfTheBody) {
    struct Case {
        std::string body;
        uint64_t payloadSize;
        std::string data;  // as written again
    };
    // An LQF3_BASE64 text is kept and written again but not decoded, so its size is 1. The
    // encoding name is matched without regard to case and written in capitals; without one, BASE64
    // applies. References are resolved before decoding: &#106; is "j", and with the space, tab and
    // "!" skipped "YWJj" remains, size 4. The escaped "</payload>" has 8 base64 characters, which
    // give 6 bytes, size 7.
    const Case cases[] = {
        {Body("YWJj\n", "LQF3_BASE64"), 1, Body("YWJj\n", "LQF3_BASE64")},
        {Body("YWJj", "lqf3_base64"), 4, Body("YWJj", "BASE64")},
        {"<data><payload>YWJj</payload></data>", 4, Body("YWJj", "BASE64")},
        {"<data><payloadEncoding>LQF3_BASE64</payloadEncoding></data>", 1, Body("", "LQF3_BASE64")},
        {"<data><payload/><payloadEncoding>BASE64</payloadEncoding><x/></data>", 1,
         Body("", "BASE64")},
        {"<data><payload>Y W\tJ&#106;!</payload></data>", 4, Body("Y W\tJj!", "BASE64")},
        {"<data><payload>&lt;/payload&gt;</payload></data>", 7, Body("&lt;/payload&gt;", "BASE64")},
        // White space alone, however written, is no text: written again it reads the same.
        {"<data><payload>&#32;</payload></data>", 1, Body("", "BASE64")},
        {"<data><payload>&#10;&#9; \r\n</payload></data>", 1, Body("", "BASE64")},
    };
    for (const Case& c : cases) {
        HostMessage m("tesral.HostMessage.T");
        // A payload set beforehand shows that a readable body without a payload element clears the
        // old one instead of leaving it.
        m.SetPayload("previous");
        m.SetData(c.body.c_str());
        EXPECT_EQ(m.GetPayloadSize(), c.payloadSize) << c.body;
        EXPECT_EQ(TESRAL_READ_TEXT(m, Data), c.data) << c.body;
    }
}

TEST(HostMessage, SetDataOfUnreadableTextLeavesTheMessageAsItWas) {
    // The refused texts cover null, empty, no XML, an unclosed element, another root element, and
    // the right root in the wrong case.
    for (const char* text : {static_cast<const char*>(nullptr), "", "not xml", "<data>",
                             "<other><payload>eHl6</payload></other>", "<DATA/>"}) {
        HostMessage m("tesral.HostMessage.T");
        // The encoding here is not the default one, so a failed read that reset only the encoding
        // would show as well.
        m.SetData(Body("YWJj\n", "LQF3_BASE64").c_str());
        m.SetData(text);
        EXPECT_EQ(TESRAL_READ_TEXT(m, Data), Body("YWJj\n", "LQF3_BASE64"))
            << (text ? text : "(null)");
    }
}

TEST(HostMessage, SetPayloadResetsTheEncodingToBase64) {
    HostMessage m("tesral.HostMessage.T");
    // "eHl6" is the base64 of "xyz", yet it reads as empty under this encoding. If SetPayload left
    // the encoding alone, the payload set next would read as empty too.
    m.SetData(Body("eHl6", "LQF3_BASE64").c_str());
    EXPECT_EQ(m.GetPayloadSize(), 1u);
    m.SetPayload("xyz");
    EXPECT_EQ(PayloadOf(m), "xyz");
    EXPECT_NE(TESRAL_READ_TEXT(m, Data).find("<payloadEncoding>BASE64<"), std::string::npos);
}

namespace {

// A host message as it arrives from the bus, with the sender's application id.
class ReceivedHostMessage : public HostMessage {
public:
    // Writes the inherited app id directly, so that the tests can tell whether it follows a copy
    // or an assignment.
    ReceivedHostMessage(const char* type, const char* appId) : HostMessage(type) {
        TesralMessageCommon::SetString(appId, &m_appId);
    }
};

}  // namespace

TEST(HostMessage, AssignmentTakesOnlyThePayloadWhileCopyTakesEverything) {
    ReceivedHostMessage source("tesral.HostMessage.Source", "TWEL");
    source.SetData(Body("eHl6", "LQF3_BASE64").c_str());
    ReceivedHostMessage target("tesral.HostMessage.Target", "GOMB");
    target.SetPayload("old");

    // The cast calls HostMessage's own assignment operator. The target keeps its type and app id,
    // while the encoding comes over together with the payload text it describes.
    static_cast<HostMessage&>(target) = source;
    EXPECT_EQ(TESRAL_READ_TEXT(target, Type), "tesral.HostMessage.Target");
    EXPECT_EQ(TESRAL_READ_TEXT(target, AppId), "GOMB");
    EXPECT_EQ(target.GetScope(), HOST);
    EXPECT_EQ(TESRAL_READ_TEXT(target, Data), Body("eHl6", "LQF3_BASE64"));

    // Copying into a plain HostMessage loses nothing, because the app id is stored in the base
    // part of the object.
    const HostMessage copy(source);
    EXPECT_EQ(TESRAL_READ_TEXT(copy, Type), "tesral.HostMessage.Source");
    EXPECT_EQ(TESRAL_READ_TEXT(copy, AppId), "TWEL");
    EXPECT_EQ(TESRAL_READ_XML(copy), TESRAL_READ_XML(source));

    // The caller owns the clone and deletes it through the base pointer.
    TesralMessage* clone = source.Clone();
    EXPECT_EQ(TESRAL_READ_XML(*clone), TESRAL_READ_XML(source));
    delete clone;

    // Self-assignment, where an operator that released its old buffer before copying would lose
    // the payload.
    HostMessage& self = target;
    self = target;
    EXPECT_EQ(TESRAL_READ_TEXT(target, Data), Body("eHl6", "LQF3_BASE64"));
}

TEST(HostMessage, IsHostMessageLooksOnlyAtTheTypePrefix) {
    struct Case {
        const char* type;
        bool isHost;
    };
    // The final dot belongs to the prefix: the bare prefix passes and the same text without the
    // dot does not. The match starts at the first character and respects case.
    const Case cases[] = {{"tesral.HostMessage.", true},   {"tesral.HostMessage.Any", true},
                          {"tesral.HostMessage", false},   {"xtesral.HostMessage.A", false},
                          {"tesral.hostmessage.A", false}, {"tesral.SuiteMessage.A", false},
                          {"tesral.ErrorMessage", false},  {"", false}};
    // Each object here is a HostMessage in C++, so the answer comes from the type text and not
    // from the class.
    for (const Case& c : cases) {
        EXPECT_EQ(HostMessage::IsHostMessage(HostMessage(c.type)), c.isHost) << c.type;
    }
    EXPECT_FALSE(HostMessage::IsHostMessage(HostMessage(nullptr)));
}

TEST(HostMessage, EnvelopeCarriesTypeScopeAppIdAndBody) {
    ReceivedHostMessage m("tesral.HostMessage.T", "TWEL");
    m.SetPayload("abc");
    const std::string xml = TESRAL_READ_XML(m);
    // The whole text is compared, so the order of the elements counts, and so does the extensionId
    // element, which is written even though nothing has set it.
    EXPECT_EQ(xml,
              "<message><extensionId></extensionId><type>tesral.HostMessage.T</type>"
              "<scope>HOST</scope><appId>TWEL</appId>" +
                  Body("YWJj\n", "BASE64") + "</message>");
}

TEST(HostMessage, EnvelopeWithMarkupInItsTextsIsRebuiltExactlyByTheFactory) {
    const char* const type = "tesral.HostMessage.a<b>&c";
    // Written without escaping, this would close its own element and add a second app id. It has
    // to come back as plain text.
    const char* const appId = "</appId><appId>FORGED";
    ReceivedHostMessage m(type, appId);
    // 5000 bytes encode to 6668 characters on 93 lines, so the line feeds inside the payload must
    // also survive the way through the parser.
    const std::string bytes = RandomBytes(5000, 3);
    m.SetPayload(bytes.data(), bytes.size());
    const std::string xml = TESRAL_READ_XML(m);

    TesralMessage* back = orvix::tesral::api::MessageUtil::CreateMessage(xml.c_str());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(TESRAL_READ_TEXT(*back, Type), type);
    EXPECT_EQ(TESRAL_READ_TEXT(*back, AppId), appId);
    // The factory returns the base type; the cast checks that the type text made it build a
    // HostMessage.
    const HostMessage* host = dynamic_cast<const HostMessage*>(back);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(PayloadOf(*host), bytes);
    delete back;
}

TEST(HostMessage, AnEnvelopeWithAPayloadOfReferencedWhiteSpaceIsWrittenTheSameEachTime) {
    const char* const envelope =
        "<message><type>tesral.SuiteMessage.chat</type><scope>SUITE</scope><appId>&#32;</appId>"
        "<data><payload>&#32;</payload><payloadEncoding>BASE64</payloadEncoding></data></message>";
    std::unique_ptr<TesralMessage> first(orvix::tesral::api::MessageUtil::CreateMessage(envelope));
    ASSERT_NE(first, nullptr);
    // The first output is compared with the second and not with the envelope, since reading may
    // drop the referenced white space. What is required is that writing settles after one pass.
    const std::string xml = TESRAL_READ_XML(*first);
    std::unique_ptr<TesralMessage> second(
        orvix::tesral::api::MessageUtil::CreateMessage(xml.c_str()));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TESRAL_READ_XML(*second), xml);
}

// There is nothing to compare here: the test passes if the three calls return. The payload is set
// first so that each of them has something it would write.
TEST(HostMessage, NullBuffersAreIgnored) {
    HostMessage m("tesral.HostMessage.T");
    m.SetPayload("abc");
    m.GetPayload(nullptr);
    m.GetData(nullptr);
    m.ToXml(nullptr);
}
