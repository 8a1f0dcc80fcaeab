// Endpoints: their values, equality, the <endPoint> element and reading it back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TesralMessageCommon.h"
#include "TextReading.h"

using orvix::tesral::api::EndPoint;

namespace {

// Null and "" are passed on to the setters unchanged, so a test can build an endpoint with unset
// fields as well as empty ones.
EndPoint MakeEndPoint(const char* id, const char* appId) {
    EndPoint e;
    e.SetId(id);
    e.SetAppId(appId);
    return e;
}

std::string IdOf(const EndPoint& e) {
    return TESRAL_READ_TEXT(e, Id);
}
std::string AppIdOf(const EndPoint& e) {
    return TESRAL_READ_TEXT(e, AppId);
}

}  // namespace

TEST(EndPoint, DefaultIsInvalidAndWritesSeventySixBytes) {
    const EndPoint e;
    EXPECT_EQ(IdOf(e), "INVALID");
    EXPECT_EQ(AppIdOf(e), "INVALID");
    EXPECT_EQ(e, EndPoint::INVALID_ENDPOINT);
    // The element has 75 characters: 61 for the tags and 7 for each "INVALID". The terminator
    // makes 76.
    EXPECT_EQ(e.GetXmlSize(), 76u);
    EXPECT_EQ(TESRAL_READ_XML(e),
              "<endPoint><endPointId>INVALID</endPointId><appId>INVALID</appId></endPoint>");
}

// Unset and empty values are both written as a start and an end tag with nothing between, never
// left out. Markup inside a value is escaped, so an id that contains tags cannot close its own
// element.
TEST(EndPoint, WritesItsElementWithExactSizeForUnsetEmptyAndEscapedValues) {
    struct Case {
        const char* id;
        const char* appId;
        const char* xml;
    };
    const Case cases[] = {
        {"42", "TWEL", "<endPoint><endPointId>42</endPointId><appId>TWEL</appId></endPoint>"},
        {nullptr, nullptr, "<endPoint><endPointId></endPointId><appId></appId></endPoint>"},
        {"", "", "<endPoint><endPointId></endPointId><appId></appId></endPoint>"},
        {"a&b", "<x>",
         "<endPoint><endPointId>a&amp;b</endPointId><appId>&lt;x&gt;</appId></endPoint>"},
        {"1</endPointId><appId>FORGED", "TWEL",
         "<endPoint><endPointId>1&lt;/endPointId&gt;&lt;appId&gt;FORGED</endPointId>"
         "<appId>TWEL</appId></endPoint>"},
    };
    for (const Case& c : cases) {
        const EndPoint e = MakeEndPoint(c.id, c.appId);
        EXPECT_EQ(TESRAL_READ_XML(e), c.xml);
        // A caller allocates by this size before calling ToXml, so it has to count the escaped
        // text and the terminator, not the raw values.
        EXPECT_EQ(e.GetXmlSize(), std::strlen(c.xml) + 1);
    }
}

// Writing and reading must be exact inverses: entities turn back into their characters, and blanks
// at the start or end of a value survive.
TEST(EndPoint, CreateOfItsOwnElementGivesItBackEvenWithMarkupCharacters) {
    for (const EndPoint& e :
         {MakeEndPoint("42", "TWEL"), MakeEndPoint("", ""),
          MakeEndPoint("a&b<c>", "1</endPointId><appId>FORGED"), MakeEndPoint(" lead", "trail ")}) {
        const std::string xml = TESRAL_READ_XML(e);
        const EndPoint back = EndPoint::Create(xml.c_str());
        EXPECT_EQ(IdOf(back), IdOf(e)) << xml;
        EXPECT_EQ(AppIdOf(back), AppIdOf(e)) << xml;
    }
}

// Reading is all or nothing. A missing child, an unclosed element, another root name or a
// difference in case sets both fields to "INVALID", even when one of them could have been read.
TEST(EndPoint, CreateOfAnythingButAWholeElementGivesTheInvalidEndpoint) {
    const char* const texts[] = {
        nullptr,
        "",
        "not xml",
        "<endPoint><endPointId>1</endPointId><appId>TWEL</appId>",
        "<other><endPointId>1</endPointId><appId>TWEL</appId></other>",
        "<endPoint><endPointId>1</endPointId></endPoint>",
        "<endPoint><appId>TWEL</appId></endPoint>",
        "<EndPoint><endPointId>1</endPointId><appId>TWEL</appId></EndPoint>",
        "<endPoint><endpointid>1</endpointid><appId>TWEL</appId></endPoint>",
    };
    for (const char* text : texts) {
        const EndPoint e = EndPoint::Create(text);
        // Streaming a null char pointer is undefined, so the null case gets a printable name.
        EXPECT_EQ(IdOf(e), "INVALID") << (text ? text : "(null)");
        EXPECT_EQ(AppIdOf(e), "INVALID") << (text ? text : "(null)");
    }
}

TEST(EndPoint, CreateTakesTheElementTextsInAnyOrderAndIgnoresTheRest) {
    struct Case {
        const char* xml;
        const char* id;
        const char* appId;
    };
    // The first match wins: with ids 1 and 2 in one element and 3 in a second element, the result
    // is 1. Unknown children and attributes are skipped. A value of blanks only reads as empty,
    // yet " G " keeps its blanks. "&#65;" is the character A, so that id reads as "<A&". A CDATA
    // section does not count as element text, which leaves the id empty.
    const Case cases[] = {
        {"<endPoint><appId>GOMB</appId><endPointId>7</endPointId></endPoint>", "7", "GOMB"},
        {"<endPoint><endPointId/><appId>GOMB</appId></endPoint>", "", "GOMB"},
        {"<endPoint><endPointId></endPointId><appId>GOMB</appId></endPoint>", "", "GOMB"},
        {"<endPoint><endPointId>   </endPointId><appId> G </appId></endPoint>", "", " G "},
        {"<endPoint x='1'><extra>e</extra><endPointId>1</endPointId><appId>A</appId>"
         "<endPointId>2</endPointId></endPoint><endPoint><endPointId>3</endPointId>"
         "<appId>B</appId></endPoint>",
         "1", "A"},
        {"<endPoint><endPointId>&lt;&#65;&amp;</endPointId><appId>A</appId></endPoint>", "<A&",
         "A"},
        {"<endPoint><endPointId><![CDATA[x]]></endPointId><appId>A</appId></endPoint>", "", "A"},
    };
    for (const Case& c : cases) {
        const EndPoint e = EndPoint::Create(c.xml);
        EXPECT_EQ(IdOf(e), c.id) << c.xml;
        EXPECT_EQ(AppIdOf(e), c.appId) << c.xml;
    }
}

// Both fields take part, with case and blanks significant. An id of "INVALID" alone does not make
// the invalid endpoint; the appId must match too.
TEST(EndPoint, EqualityIsExactAndUnsetEqualsEmpty) {
    EXPECT_EQ(MakeEndPoint(nullptr, "A"), MakeEndPoint("", "A"));
    EXPECT_EQ(MakeEndPoint("1", nullptr), MakeEndPoint("1", ""));
    EXPECT_NE(MakeEndPoint("INVALID", "TWEL"), EndPoint::INVALID_ENDPOINT);
    EXPECT_NE(MakeEndPoint("1", "twel"), MakeEndPoint("1", "TWEL"));
    EXPECT_NE(MakeEndPoint("1 ", "TWEL"), MakeEndPoint("1", "TWEL"));
    EXPECT_EQ(MakeEndPoint("INVALID", "INVALID"), EndPoint::INVALID_ENDPOINT);
    // This calls operator!= on equal values, so the two operators are shown to agree.
    EXPECT_FALSE(MakeEndPoint("1", "A") != MakeEndPoint("1", "A"));
}

TEST(EndPoint, CopiesAreIndependentAndSelfAssignmentKeepsBothFields) {
    EndPoint original = MakeEndPoint("1", "TWEL");
    EndPoint copy(original);
    EndPoint assigned;
    // The target already holds its default texts, so assignment has to replace them, unlike the
    // copy constructor above.
    assigned = original;
    // Changing the original afterwards shows that neither copy shares its text.
    original.SetId("2");
    EXPECT_EQ(IdOf(copy), "1");
    EXPECT_EQ(IdOf(assigned), "1");
    EndPoint& alias = assigned;
    // Assignment through a reference to the same object: an operator that released its texts
    // before copying them would lose both fields.
    assigned = alias;
    EXPECT_EQ(IdOf(assigned), "1");
    EXPECT_EQ(AppIdOf(assigned), "TWEL");
}

// Passing means that each call returns without writing through the null pointer.
TEST(EndPoint, NullBuffersAreIgnored) {
    const EndPoint e;
    e.GetId(nullptr);
    e.GetAppId(nullptr);
    e.ToXml(nullptr);
}
