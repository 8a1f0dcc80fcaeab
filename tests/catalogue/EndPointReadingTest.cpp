// The endpoint lists of the message bodies are read without printing and parsing every
// <endPoint> element again. These tests hold that reading to the reference one (print the element,
// then EndPoint::Create) on inputs chosen to break any shortcut: mixed content, CDATA, comments,
// references that decode to white space or NUL bytes, attributes, missing and repeated children.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Describe.h"
#include "EndPointListXml.h"
#include "TesralMessageCommon.h"

namespace catalogue_test {
namespace {

using orvix::tesral::impl::EndPointListXml;
using orvix::tesral::impl::TesralMessageCommon;

const char* const TRICKY_LISTS[] = {
    // Plain elements, the shortcut's own case.
    "<endPoint><endPointId>a</endPointId><appId>B</appId></endPoint>",
    "<endPoint><appId>B</appId><endPointId>a</endPointId></endPoint>",
    "<endPoint><endPointId>:1.42-7</endPointId><appId>QUIB</appId><other>x</other></endPoint>",
    // Missing, empty and self-closed children.
    "<endPoint><endPointId>a</endPointId></endPoint>",
    "<endPoint><appId>B</appId></endPoint>",
    "<endPoint/>",
    "<endPoint></endPoint>",
    "<endPoint>just text</endPoint>",
    "<endPoint><endPointId/><appId/></endPoint>",
    "<endPoint><endPointId></endPointId><appId>B</appId></endPoint>",
    // White space, written and through references.
    "<endPoint><endPointId>   </endPointId><appId> \t\r\n </appId></endPoint>",
    "<endPoint><endPointId>&#32;</endPointId><appId>&#9;&#10;&#13;&#x20;</appId></endPoint>",
    "<endPoint><endPointId>  a </endPointId><appId>\nB\n</appId></endPoint>",
    "<endPoint><endPointId>&#32;a</endPointId><appId>&#160;</appId></endPoint>",
    // References.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one case, split to fit the line
    "<endPoint><endPointId>&amp;&lt;&gt;&quot;&apos;</endPointId><appId>&#65;&#x42;&#x20AC;"
    "</appId></endPoint>",
    "<endPoint><endPointId>&foo; &amp &#;</endPointId><appId>a & b</appId></endPoint>",
    "<endPoint><endPointId>]]&gt;</endPointId><appId>'\"</appId></endPoint>",
    "<endPoint><endPointId>\xff\xfe</endPointId><appId>\xc3\xa9</appId></endPoint>",
    // CDATA, comments and processing instructions inside the children.
    "<endPoint><endPointId><![CDATA[x]]></endPointId><appId><![CDATA[x]]>y</appId></endPoint>",
    "<endPoint><endPointId>y<![CDATA[x]]>z</endPointId><appId> <![CDATA[x]]> </appId>"
    "</endPoint>",
    "<endPoint><endPointId>a<!--c-->b</endPointId><appId><!--c-->b</appId></endPoint>",
    "<endPoint><endPointId><?pi x?>a</endPointId><appId>b<?pi?></appId></endPoint>",
    "<endPoint><![CDATA[<endPointId>x</endPointId>]]><endPointId>a</endPointId><appId>b</appId>"
    "</endPoint>",
    // Mixed content, in the children and in the element itself.
    "<endPoint><endPointId>a<x/>b</endPointId><appId>B</appId></endPoint>",
    "<endPoint><endPointId><x>y</x></endPointId><appId>B</appId></endPoint>",
    "<endPoint><endPointId>id<sub>q</sub>tail</endPointId><appId><sub/></appId></endPoint>",
    "<endPoint>text<endPointId>a</endPointId>more<appId>b</appId>tail</endPoint>",
    "<endPoint>   <endPointId>a</endPointId>   <appId>b</appId>   </endPoint>",
    // Attributes anywhere.
    "<endPoint a=\"1\"><endPointId>a</endPointId><appId>b</appId></endPoint>",
    "<endPoint><endPointId x='&lt;\"'>a</endPointId><appId y=\"'\">b</appId></endPoint>",
    "<endPoint><endPointId>a</endPointId><appId>b</appId><extra z=\"&#0;\"/></endPoint>",
    "<endPoint a=\"&#0;\"><endPointId>a</endPointId><appId>b</appId></endPoint>",
    "<endPoint><endPointId x=\"&#0;\">a</endPointId><appId>b</appId></endPoint>",
    // NUL bytes through references: a print stops there.
    "<endPoint><endPointId>a&#0;b</endPointId><appId>B</appId></endPoint>",
    "<endPoint><endPointId>&#0;<!--c-->abc</endPointId><appId>B</appId></endPoint>",
    "<endPoint><endPointId>a</endPointId><appId>b</appId><extra>&#0;</extra></endPoint>",
    "<endPoint>&#0;<endPointId>a</endPointId><appId>b</appId></endPoint>",
    "<endPoint><endPointId>&#0;</endPointId></endPoint>",
    // Repeated, misnamed and deeper children; closing tags with other names.
    "<endPoint><endPointId>1</endPointId><endPointId>2</endPointId><appId>b</appId>"
    "<appId>c</appId></endPoint>",
    "<endPoint><EndPointId>a</EndPointId><appid>b</appid></endPoint>",
    "<endPoint><x><endPointId>a</endPointId><appId>b</appId></x></endPoint>",
    "<endPoint><endPointId>a</endPointIdX><appId>b</appId></endPoint>",
    "<endPoint><endPointId>a</endPointId><appId>b</appId><extra><p><q><r/></q></p></extra>"
    "</endPoint>",
    // Several elements, other siblings and elements of other names.
    "<endPoint><endPointId>1</endPointId><appId>A</appId></endPoint><other/>text"
    "<endPoint><endPointId>2</endPointId></endPoint><EndPoint/><endPoint><endPointId>3"
    "</endPointId><appId>C</appId></endPoint>",
    "<wrapper><endPoint><endPointId>deep</endPointId><appId>D</appId></endPoint></wrapper>",
    "",
};

std::string ReadByReference(rapidxml::xml_node<>* node) {
    return Describe(TesralMessageCommon::ParseEndPointsFromXml(node));
}

std::string ReadByShortcut(rapidxml::xml_node<>* node) {
    std::unique_ptr<EndPoint[]> list;
    const uint64_t count = EndPointListXml::Read(node, list);
    EXPECT_EQ(list == nullptr, count == 0);
    return Describe(std::vector<EndPoint>(list.get(), list.get() + count));
}

TEST(EndPointListReading, GivesExactlyWhatPrintingAndCreatingGives) {
    for (const char* entries : TRICKY_LISTS) {
        const std::string text = std::string("<list>") + entries + "</list>";
        rapidxml::xml_document<> document;
        std::vector<char> buffer;
        ASSERT_TRUE(TesralMessageCommon::ParseXml(document, text.c_str(), buffer)) << text;
        rapidxml::xml_node<>* list = document.first_node("list");
        EXPECT_EQ(ReadByShortcut(list), ReadByReference(list)) << text;
        EXPECT_EQ(Describe(EndPointListXml::ReadSingle(list)), [&] {
            const auto all = TesralMessageCommon::ParseEndPointsFromXml(list);
            return Describe(all.size() == 1 ? all[0] : EndPoint());
        }()) << text;
    }
}

TEST(EndPointListReading, AgreesWithTheReferenceOnEveryLongValue) {
    // Every byte value that can stand in a text, once as character data and once as a reference.
    std::string raw;
    std::string referenced;
    for (int c = 1; c < 256; ++c) {
        if (c != '<' && c != '&') {
            raw += static_cast<char>(c);
        }
        referenced += "&#" + std::to_string(c) + ";";
    }
    const std::string text = "<list><endPoint><endPointId>" + raw + "</endPointId><appId>" +
                             referenced + "</appId></endPoint></list>";
    rapidxml::xml_document<> document;
    std::vector<char> buffer;
    ASSERT_TRUE(TesralMessageCommon::ParseXml(document, text.c_str(), buffer));
    rapidxml::xml_node<>* list = document.first_node("list");
    EXPECT_EQ(ReadByShortcut(list), ReadByReference(list));
}

TEST(EndPointListReading, NullOrChildlessElementGivesNoArray) {
    std::unique_ptr<EndPoint[]> list(new EndPoint[2]);
    EXPECT_EQ(EndPointListXml::Read(nullptr, list), 0u);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(EndPointListXml::ReadSingle(nullptr), EndPoint::INVALID_ENDPOINT);
}

}  // namespace
}  // namespace catalogue_test
