// The base message: its fields and the <message> envelope around a body.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "TesralMessageCommon.h"
#include "TextReading.h"

using orvix::tesral::api::HOST;
using orvix::tesral::api::MessageScope;
using orvix::tesral::api::SUITE;
using orvix::tesral::api::TesralMessage;
using orvix::tesral::impl::TesralMessageCommon;

namespace {

// A message whose fields and body the test chooses.
class ProbeMessage : public TesralMessage {
public:
    // Keeps the base class defaults and the "<data/>" body, so tests can see what a new message
    // starts with.
    ProbeMessage() = default;
    // Type and appId go through SetString, so null leaves them unset and "" makes them empty. The
    // body is a std::string, which lets a test put NUL bytes in it.
    ProbeMessage(const char* type, MessageScope scope, const char* appId, std::string body) {
        TesralMessageCommon::SetString(type, &m_type);
        TesralMessageCommon::SetString(appId, &m_appId);
        m_scope = scope;
        m_body = std::move(body);
    }
    // The caller owns the returned object and must delete it.
    ProbeMessage* Clone() const override { return new ProbeMessage(*this); }
    // This is the full string length plus the terminator, so it also counts bytes after an
    // embedded NUL.
    uint64_t GetDataSize() const override { return m_body.size() + 1; }
    void GetData(char* buffer) const override { TesralMessageCommon::CopyOut(buffer, m_body); }
    // Assignment from a char pointer stops at the first NUL, so a body with a NUL inside can only
    // come from the constructor.
    void SetData(const char* data) override { m_body = data; }

private:
    std::string m_body = "<data/>";
};

}  // namespace

TEST(TesralMessage, StartsWithThePrefixTypeSuiteScopeAndNoAppId) {
    const ProbeMessage m;
    EXPECT_EQ(m.GetScope(), SUITE);
    EXPECT_EQ(TESRAL_READ_TEXT(m, Type), "tesral.");
    EXPECT_STREQ(TesralMessage::TYPE_PREFIX, "tesral.");
    // The size of 1 is the terminator alone: an unset appId reads as an empty text.
    EXPECT_EQ(m.GetAppIdSize(), 1u);
    EXPECT_EQ(TESRAL_READ_TEXT(m, AppId), "");
    EXPECT_EQ(TESRAL_READ_XML(m),
              "<message><extensionId></extensionId><type>tesral.</type><scope>SUITE</scope>"
              "<appId></appId><data/></message>");
}

TEST(TesralMessage, EnvelopeHasExactSizeForUnsetEmptyAndEscapedTexts) {
    struct Case {
        const char* type;
        // Kept as an int so that a value outside the enumeration, 9, can be tried; it is written
        // as SUITE.
        int scope;
        const char* appId;
        const char* body;
        const char* xml;
    };
    // Type and appId are escaped, but the body goes in as it stands, because it is already markup.
    // An empty body adds nothing between the appId and the closing tag.
    const Case cases[] = {
        {"tesral.X", HOST, "TWEL", "<data>d</data>",
         "<message><extensionId></extensionId><type>tesral.X</type><scope>HOST</scope>"
         "<appId>TWEL</appId><data>d</data></message>"},
        {nullptr, SUITE, nullptr, "",
         "<message><extensionId></extensionId><type></type><scope>SUITE</scope>"
         "<appId></appId></message>"},
        {"", 9, "", "<data/>",
         "<message><extensionId></extensionId><type></type><scope>SUITE</scope>"
         "<appId></appId><data/></message>"},
        {"t<a>&", HOST, "</appId><appId>FORGED", "<data/>",
         "<message><extensionId></extensionId><type>t&lt;a&gt;&amp;</type><scope>HOST</scope>"
         "<appId>&lt;/appId&gt;&lt;appId&gt;FORGED</appId><data/></message>"},
    };
    for (const Case& c : cases) {
        const ProbeMessage m(c.type, static_cast<MessageScope>(c.scope), c.appId, c.body);
        EXPECT_EQ(TESRAL_READ_XML(m), c.xml);
        EXPECT_EQ(m.GetXmlSize(), std::strlen(c.xml) + 1);
    }
}

TEST(TesralMessage, EnvelopeTakesTheBodyUpToItsFirstNulByte) {
    // The length 12 is 7 for "<data/>", 1 for the NUL and 4 for "tail". Without it the string
    // would end at the NUL and the test would prove nothing.
    const ProbeMessage m("tesral.X", SUITE, "A", std::string("<data/>\0tail", 12));
    EXPECT_EQ(TESRAL_READ_XML(m).find("tail"), std::string::npos);
}

TEST(TesralMessage, EscapedEnvelopeTextsReadBackExactly) {
    const char* const type = "tesral.a&b<c>";
    const char* const appId = "</appId><appId>FORGED";
    const ProbeMessage m(type, HOST, appId, "<data/>");
    const std::string xml = TESRAL_READ_XML(m);
    rapidxml::xml_document<> document;
    // rapidxml nodes point into the text they were parsed from, so the buffer must live as long as
    // the values are read.
    std::vector<char> buffer;
    ASSERT_TRUE(TesralMessageCommon::ParseXml(document, xml.c_str(), buffer));
    rapidxml::xml_node<>* message = document.first_node("message");
    ASSERT_NE(message, nullptr);
    EXPECT_STREQ(message->first_node("type")->value(), type);
    EXPECT_STREQ(message->first_node("appId")->value(), appId);
    // A second appId element here would mean that the tags inside the value had been read as
    // markup.
    EXPECT_EQ(message->first_node("appId")->next_sibling("appId"), nullptr);
}

TEST(TesralMessage, CopyTakesEveryBaseField) {
    const ProbeMessage m("tesral.Copy", HOST, "TWEL", "<data/>");
    const ProbeMessage copy(m);
    EXPECT_EQ(copy.GetScope(), HOST);
    EXPECT_EQ(TESRAL_READ_TEXT(copy, Type), "tesral.Copy");
    EXPECT_EQ(TESRAL_READ_TEXT(copy, AppId), "TWEL");
    TesralMessage* clone = m.Clone();
    // Comparing the whole envelopes covers the body as well as the base fields.
    EXPECT_EQ(TESRAL_READ_XML(*clone), TESRAL_READ_XML(m));
    delete clone;
}

// There is nothing to compare; the getters and ToXml only have to return when given null.
TEST(TesralMessage, NullBuffersAreIgnored) {
    const ProbeMessage m;
    m.GetType(nullptr);
    m.GetAppId(nullptr);
    m.ToXml(nullptr);
}
