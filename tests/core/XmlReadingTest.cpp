// The one XML reader (with its nesting limit), endpoint lists and the application table.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "TesralMessageCommon.h"
#include "TextReading.h"
#include "XmlPrinter.h"
#include "XmlScan.h"

using orvix::tesral::api::EndPoint;
using orvix::tesral::impl::TesralMessageCommon;
using orvix::tesral::impl::XmlPrinter;
using orvix::tesral::impl::XmlScan;

namespace {

// The parsed nodes point into the buffer, and both end with this call; just the verdict leaves it.
bool Parses(const char* text) {
    rapidxml::xml_document<> document;
    std::vector<char> buffer;
    return TesralMessageCommon::ParseXml(document, text, buffer);
}

// The opening parts all come before the closing ones: depth 2 with "<a>" and "</a>" gives
// "<a><a></a></a>". A form nests one level per repetition as long as its opening part leaves
// exactly one element open.
std::string Nested(uint64_t depth, const std::string& open, const std::string& close) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()));
    for (uint64_t i = 0; i < depth; ++i) {
        text += open;
    }
    for (uint64_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

}  // namespace

TEST(ParseXml, AcceptsWhatTheParserAcceptsAndRefusesTheRest) {
    struct Case {
        const char* text;
        bool parses;
    };
    // The table pins how lenient the parser is: a closing name is not compared with the opening
    // one, several root elements or none are fine, and a byte order mark is skipped. Text outside
    // an element, an unquoted attribute value and an unclosed element are refused.
    const Case cases[] = {
        {"", true},
        {" \t\r\n ", true},
        {"<a>", false},
        {"<a><b></b>", false},
        {"<a></b>", true},
        {"<a/><b/>", true},
        {"text", false},
        {"<a>text</a>", true},
        {"<a x='1' y=\"2\"/>", true},
        {"<a x=1/>", false},
        {"<!-- c --><?pi x?><!DOCTYPE a [<!ENTITY e 'v'>]><a/>", true},
        {"<a><!-- never closed </a>", false},
        {"\xEF\xBB\xBF<a/>", true},
        {"</a>", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Parses(c.text), c.parses) << c.text;
    }
}

TEST(ParseXml, NullIsRefusedAndTouchesNothing) {
    rapidxml::xml_document<> document;
    // The buffer starts with known bytes, so a reader that cleared or resized it before looking at
    // the pointer would be noticed.
    std::vector<char> buffer = {'k', 'e', 'p', 't'};
    EXPECT_FALSE(TesralMessageCommon::ParseXml(document, nullptr, buffer));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "kept");
}

TEST(ParseXml, ParsesAPrivateCopyThatHoldsTheTerminator) {
    const std::string text = "<a>value</a>";
    rapidxml::xml_document<> document;
    std::vector<char> buffer;
    // The parser works in place and writes terminators and resolved references into its input. It
    // therefore gets a copy, and the buffer must live as long as the document is read.
    ASSERT_TRUE(TesralMessageCommon::ParseXml(document, text.c_str(), buffer));
    EXPECT_EQ(text, "<a>value</a>");
    // The 12 characters of the text and its terminator make 13 bytes.
    EXPECT_EQ(buffer.size(), text.size() + 1);
    EXPECT_STREQ(document.first_node("a")->value(), "value");
}

TEST(ParseXml, ElementTextIsTheFirstRunWithReferencesResolvedAndCdataDropped) {
    struct Case {
        const char* text;
        const char* value;
    };
    // White space alone gives no value, but blanks in front of text belong to it. An unknown
    // reference stays as written, and text after a child element is not joined to the first run,
    // so "first<b/>second" reads as "first".
    const Case cases[] = {
        {"<a>   </a>", ""},
        {"<a> lead</a>", " lead"},
        {"<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;</a>", "<>&\"'AB"},
        {"<a>&unknown;</a>", "&unknown;"},
        {"<a><![CDATA[hidden]]></a>", ""},
        {"<a>first<b/>second</a>", "first"},
        {"<a/>", ""},
    };
    for (const Case& c : cases) {
        rapidxml::xml_document<> document;
        std::vector<char> buffer;
        ASSERT_TRUE(TesralMessageCommon::ParseXml(document, c.text, buffer)) << c.text;
        EXPECT_STREQ(document.first_node("a")->value(), c.value) << c.text;
    }
}

TEST(ParseXml, RefusesNestingBeyondTheLimitAndCountsItExactly) {
    const uint64_t limit = orvix::tesral::api::MessageUtil::MAX_XML_DEPTH;
    // The limit is pinned here because the loops below follow the constant and would accept any
    // other value.
    ASSERT_EQ(limit, 128u);
    // Levels in several forms; the markup between them holds "<" and ">" that open nothing.
    struct Form {
        const char* open;
        const char* close;
    };
    // Each opening part leaves one element open, so 128 repetitions are 128 levels. The
    // self-closed elements in the third form add none, even inside the deepest level.
    const Form forms[] = {
        {"<a>", "</a>"},
        {"<a x='>' y=\"<b>\" z = '/>' >", "</a >"},
        {"<a\t>text<!-- <b><b> --><![CDATA[<b><b>]]><?pi <b> ?><e/><f g='<h>'/>", "</a>"},
        {"<a><!DOCTYPE d [<!ENTITY e '<b>'><!-- ] -->]>", "</a>"},
        {"<a\"b>", "</a\"b>"},  // a quote belongs to the name here, it opens no value
        {"<a><!x <b> >", "</a>"},
    };
    for (const Form& form : forms) {
        EXPECT_TRUE(Parses(Nested(limit, form.open, form.close).c_str())) << form.open;
        EXPECT_FALSE(Parses(Nested(limit + 1, form.open, form.close).c_str())) << form.open;
    }
    // Siblings and self-closed elements do not nest.
    std::string wide = "<r>";
    // This puts 15,000 elements directly below the root. A counter that failed to go down at
    // "</b>", or that went up for "<a/>", would pass the limit of 128 early in the text.
    for (int i = 0; i < 5000; ++i) {
        wide += "<a/><b></b><c x='1'/>";
    }
    wide += "</r>";
    EXPECT_TRUE(Parses(wide.c_str()));
}

TEST(XmlScan, MeasuresAndLimitsTheSameWhereverTheTextIsCut) {
    // Plain markup is measured in blocks of 64 bytes; each form is moved across a block
    // boundary one byte at a time, so that every tag, "</", "/>", "<!" and "<?" is cut once.
    struct Form {
        const char* text;
        uint64_t nodes;
        uint64_t depth;
    };
    // In the first form r, a, b and c make 4 nodes, while r and a make a depth of 2: the
    // self-closed b counts as a node but not as a level. In the last two forms the "<y>" inside
    // other markup adds to neither count.
    const Form forms[] = {
        {"<r><a><b/></a><c></c></r>", 4, 2},
        {"<r\n><a\t/><b ></b\n></r >", 3, 2},
        {"<r><!-- <x> --><a x='<y>'/><?p <z>?><![CDATA[<w>]]></r>", 3, 1},
        {"<r><a></a><!x <y> ></r>", 2, 2},
        {"<r><a/><?p <y> ?></r>", 2, 1},
    };
    for (const Form& form : forms) {
        // The 65 shifts move the start of the form through every position of a block and on to the
        // start of the next one.
        for (std::size_t shift = 0; shift <= 64; ++shift) {
            const std::string text = std::string(shift, ' ') + form.text;
            const XmlScan::Shape shape = XmlScan::Measure(text.c_str());
            EXPECT_EQ(shape.nodes, form.nodes) << shift << form.text;
            EXPECT_EQ(shape.depth, form.depth) << shift << form.text;
            // Prepare receives a writable pointer, so each call works on a fresh copy and cannot
            // influence the next one.
            const auto within = [&text](uint64_t maxDepth, uint64_t maxNodes) {
                std::string copy = text;
                return XmlScan::Prepare(&copy[0], copy.size(), maxDepth, maxNodes);
            };
            // Both limits are inclusive. The first form passes with depth 2 and 4 nodes, and fails
            // with depth 1 or with 3 nodes, which shows that each limit is enforced by itself.
            EXPECT_TRUE(within(form.depth, form.nodes)) << shift << form.text;
            EXPECT_FALSE(within(form.depth - 1, form.nodes)) << shift << form.text;
            EXPECT_FALSE(within(form.depth, form.nodes - 1)) << shift << form.text;
        }
    }
}

namespace {

// The result points into the frame of the thread that joins this one, so it stays valid until the
// function returns. The long text lies on the heap and takes no room on the small stack.
void* ParseDeepText(void* result) {
    const std::string text = Nested(200000, "<a>", "</a>");
    *static_cast<bool*>(result) = Parses(text.c_str());
    return nullptr;
}

}  // namespace

TEST(ParseXml, RefusesTwoHundredThousandNestedElementsOnA256KiBStack) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 262,144 bytes for 200,000 levels leave little more than one byte per level, so code that
    // recursed once per element could not finish on this stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    // It starts as true, so a thread that never stored its verdict fails the test.
    bool parsed = true;
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, ParseDeepText, &parsed), 0);
    // Joining also makes the thread's write to the flag visible before it is read.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);
    EXPECT_FALSE(parsed);
}

TEST(ParseEndPointsFromXml, ReadsDirectChildrenInOrderWithBadOnesInvalid) {
    // Of the four endPoint elements one lies inside another element and is skipped. The one
    // without an appId keeps its place in the list as an invalid entry, whereas an appId that is
    // present but empty is valid.
    const char* const text =
        "<destinations>"
        "<endPoint><endPointId>1</endPointId><appId>TWEL</appId></endPoint>"
        "<other><endPoint><endPointId>9</endPointId><appId>DEEP</appId></endPoint></other>"
        "<endPoint><endPointId>2</endPointId></endPoint>"
        "<endPoint><endPointId>&lt;3&amp;</endPointId><appId></appId></endPoint>"
        "</destinations>";
    rapidxml::xml_document<> document;
    std::vector<char> buffer;
    ASSERT_TRUE(TesralMessageCommon::ParseXml(document, text, buffer));
    const std::vector<EndPoint> list =
        TesralMessageCommon::ParseEndPointsFromXml(document.first_node("destinations"));
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(TESRAL_READ_TEXT(list[0], Id), "1");
    EXPECT_EQ(TESRAL_READ_TEXT(list[0], AppId), "TWEL");
    EXPECT_EQ(list[1], EndPoint::INVALID_ENDPOINT);
    EXPECT_EQ(TESRAL_READ_TEXT(list[2], Id), "<3&");
    EXPECT_EQ(TESRAL_READ_TEXT(list[2], AppId), "");

    EXPECT_TRUE(TesralMessageCommon::ParseEndPointsFromXml(nullptr).empty());
}

TEST(XmlPrinter, PrintsOneElementWithoutIndentingAndReescapesIt) {
    rapidxml::xml_document<> document;
    std::vector<char> buffer;
    ASSERT_TRUE(
        TesralMessageCommon::ParseXml(document, "<r><a><b>x&lt;y</b><c></c></a><z/></r>", buffer));
    // The sibling z is not printed, the empty c comes out self-closed, and the resolved "<" is
    // escaped again.
    EXPECT_EQ(XmlPrinter::Print(*document.first_node("r")->first_node("a")),
              "<a><b>x&lt;y</b><c/></a>");
    // A value made only of white space, and attributes, print so that they parse back.
    ASSERT_TRUE(TesralMessageCommon::ParseXml(
        document, "<f k='say \"hi\"' j=\"it's\"><d>&#32; </d><e>\n</e></f>", buffer));
    // The first blank is printed as a reference, because a run of plain white space would be
    // dropped on the next parse, as happened to the line break in e. Each attribute gets the kind
    // of quote that its value does not contain.
    EXPECT_EQ(XmlPrinter::Print(*document.first_node("f")),
              "<f k='say \"hi\"' j=\"it's\"><d>&#32; </d><e/></f>");
}

TEST(ApplicationTable, MapsTheTenApplicationIdsExactly) {
    struct Row {
        const char* appId;
        const char* specifier;
    };
    // Two ids share one specifier, so the table cannot be inverted. The lookup is exact: another
    // case or a trailing blank finds nothing, and an unknown id gives an empty text.
    const Row rows[] = {{"TWEL", "twelkin"},
                        {"GOMB", "gombrel"},
                        {"ZUNT", "zuntaro"},
                        {"KEBO", "kebolt"},
                        {"MARQ", "marquelle"},
                        {"NOXE", "noxeline"},
                        {"QUIB", "quibbet"},
                        {"QUIX", "quibbet"},
                        {"SOLT", "soltane"},
                        {"WERA", "weravane"},
                        {"quib", ""},
                        {"QUIB ", ""},
                        {"", ""},
                        {"NONE", ""}};
    for (const Row& row : rows) {
        EXPECT_EQ(TesralMessageCommon::AppIdToSpecifier(row.appId), row.specifier) << row.appId;
    }
    // The rows above prove that ten ids are present; the size proves that there is no further one,
    // so a new entry in the map needs a row here.
    EXPECT_EQ(orvix::tesral::impl::s_appIdToSpecifierMap.size(), 10u);
}

TEST(ApplicationTable, SpecifierNameIsThePartBeforeTheFirstDash) {
    struct Case {
        const char* specifier;
        const char* name;
    };
    // Without a dash the whole text is the name, and with a leading dash the name is empty. A
    // blank before the dash is kept.
    const Case cases[] = {{"twelkin", "twelkin"}, {"twelkin-2.1", "twelkin"}, {"-2.1", ""},
                          {"a-b-c", "a"},         {"Twelkin -1", "Twelkin "}, {"", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(TesralMessageCommon::GetSpecifierName(c.specifier), c.name) << c.specifier;
    }
    // Both calls give the empty text, so the two results compare equal.
    EXPECT_EQ(TesralMessageCommon::GetSpecifierName("-x"),
              TesralMessageCommon::AppIdToSpecifier("NOT_IN_TABLE"));
}
