// The bodies that carry lists: target specifiers, the endpoint-list answer and suite messages.
// Besides texts and sizes, what matters is that a list is always replaced whole, that an empty
// list holds no array, and the rule for the one source endpoint.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Describe.h"

namespace catalogue_test {
namespace {

// The arguments go into the markup unescaped, so callers must pass text without < or &. Xml("a",
// "A") gives <endPoint><endPointId>a</endPointId><appId>A</appId></endPoint>.
std::string Xml(const char* id, const char* appId) {
    return std::string("<endPoint><endPointId>") + id + "</endPointId><appId>" + appId +
           "</appId></endPoint>";
}

// ---- target-specifier list

TEST(GetTargetSpecifiersMessage, FreshMessageHasAnEmptyList) {
    const GetTargetSpecifiersMessage m;
    EXPECT_EQ(Type(m), "tesral.GetTargetSpecifiers");
    EXPECT_EQ(m.GetResultCount(), 0u);
    // Index 0 is already past the end here. Size 0 means there is no such entry, while an entry
    // with empty text has size 1 for its NUL.
    EXPECT_EQ(m.GetResultSize(0), 0u);
    // The four tags take 6 + 8 + 9 + 7 = 30 characters, and the closing NUL makes 31.
    EXPECT_EQ(m.GetDataSize(), 31u);
    EXPECT_EQ(Body(m), "<data><result></result></data>");
}

TEST(GetTargetSpecifiersMessage, ExampleAnswerKeepsItsOrder) {
    const char* body =
        "<data><result><targetSpecifier>quibbet</targetSpecifier><targetSpecifier>noxeline"
        "</targetSpecifier></result></data>";
    GetTargetSpecifiersMessage m;
    m.SetData(body);
    EXPECT_EQ(m.GetResultCount(), 2u);
    // Sizes count the NUL: "quibbet" has 7 letters and gives 8, "noxeline" has 8 and gives 9.
    // Index 2 equals the count and gives 0.
    EXPECT_EQ(m.GetResultSize(0), 8u);
    EXPECT_EQ(m.GetResultSize(1), 9u);
    EXPECT_EQ(m.GetResultSize(2), 0u);
    // The frame takes 30 characters, each pair of targetSpecifier tags 35, and the two texts 7 +
    // 8. That is 30 + 70 + 15 = 115, plus the NUL.
    EXPECT_EQ(m.GetDataSize(), 116u);
    EXPECT_EQ(Body(m), body);
}

// The result element decides the outcome. If it is present, even empty, its direct targetSpecifier
// children become the new list; if it is absent or the text does not parse, the former list stays.
TEST(GetTargetSpecifiersMessage, SetDataReplacesTheWholeListOrNothing) {
    struct Case {
        const char* name;
        const char* body;
        const char* expected;  // null: the list before
    } cases[] = {
        {"other children skipped",
         "<data><result><targetSpecifier>a</targetSpecifier><other/><targetSpecifier>b"
         "</targetSpecifier></result></data>",
         "2:[a][b]"},
        {"duplicates kept",
         "<data><result><targetSpecifier>a</targetSpecifier><targetSpecifier>a</targetSpecifier>"
         "</result></data>",
         "2:[a][a]"},
        {"empty entry", "<data><result><targetSpecifier/></result></data>", "1:[]"},
        {"empty result empties the list", "<data><result/></data>", "0:"},
        {"entries outside result not read",
         "<data><targetSpecifier>x</targetSpecifier><result></result></data>", "0:"},
        {"escaped entry",
         "<data><result><targetSpecifier>a&amp;b&lt;c&gt;</targetSpecifier>"
         "</result></data>",
         "1:[a&b<c>]"},
        {"no result", "<data><targetSpecifier>x</targetSpecifier></data>", nullptr},
        {"empty data", "<data></data>", nullptr},
        {"not XML", "<data><result>", nullptr},
        {"null", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        GetTargetSpecifiersMessage m;
        // Three old entries are more than any case supplies, so an entry left over from before
        // would show in the count and in the text.
        m.SetData(
            "<data><result><targetSpecifier>old1</targetSpecifier><targetSpecifier>old2"
            "</targetSpecifier><targetSpecifier>old3</targetSpecifier></result></data>");
        m.SetData(c.body);
        EXPECT_EQ(Describe(m), c.expected ? c.expected : "3:[old1][old2][old3]") << c.name;
    }
}

TEST(GetTargetSpecifiersMessage, EmptyEntryCountsItsTags) {
    GetTargetSpecifiersMessage m;
    m.SetData("<data><result><targetSpecifier/></result></data>");
    EXPECT_EQ(m.GetResultSize(0), 1u);
    // The self-closed entry is counted as a full pair of tags, as it is written back: 30 + 35 + 1
    // = 66.
    EXPECT_EQ(m.GetDataSize(), 66u);
}

TEST(GetTargetSpecifiersMessage, IndexAtTheCountLeavesTheBufferAlone) {
    GetTargetSpecifiersMessage m;
    m.SetData("<data><result><targetSpecifier>a</targetSpecifier></result></data>");
    char buffer[4] = {'x', 'y', 'z', '\0'};
    // The list has one entry, so index 1 is the first invalid one and must write nothing. The next
    // call uses a valid index with a null buffer and passes by simply returning.
    m.GetResult(1, buffer);
    m.GetResult(0, nullptr);
    EXPECT_STREQ(buffer, "xyz");
}

// ---- endpoint-list answer

const char* const FRESH_END_POINTS_BODY =
    "<data><result><source><endPoint><endPointId>INVALID</endPointId><appId>INVALID</appId>"
    "</endPoint></source><endPoints></endPoints></result></data>";

TEST(GetEndPointsMessage, FreshMessageListsNothingFromTheInvalidSource) {
    const GetEndPointsMessage m;
    EXPECT_EQ(Type(m), "tesral.GetEndPoints");
    EXPECT_EQ(m.GetScope(), SUITE);
    EXPECT_EQ(m.GetResultCount(), 0u);
    EXPECT_EQ(m.GetSourceEndPoint(), EndPoint::INVALID_ENDPOINT);
    EXPECT_EQ(std::strlen(FRESH_END_POINTS_BODY), 145u);
    // GetDataSize is the length of the body plus its NUL, hence one more than the 145 characters
    // checked above.
    EXPECT_EQ(m.GetDataSize(), 146u);
    EXPECT_EQ(Body(m), FRESH_END_POINTS_BODY);
}

// Both source and endPoints must be found under data/result, in either order and with exact letter
// case, before anything is stored. A source that is present but does not hold exactly one endPoint
// still counts as found and reads as the invalid endpoint.
TEST(GetEndPointsMessage, SetDataTakesSourceAndListTogetherOrNothing) {
    const std::string me = Xml("e1", "QUIB");
    const std::string two = Xml("e2", "NOXE") + Xml("e3", "TWEL");
    struct Case {
        const char* name;
        // The bodies are put together at run time, so they are std::string. That type cannot stand
        // for a null pointer, which is why this table has no null body.
        std::string body;
        const char* expected;  // null: the message before
    } cases[] = {
        {"source then list",
         "<data><result><source>" + me + "</source><endPoints>" + two +
             "</endPoints></result></data>",
         "source=[e1|QUIB] result={[e2|NOXE][e3|TWEL]}"},
        {"list then source",
         "<data><result><endPoints>" + two + "</endPoints><source>" + me +
             "</source></result></data>",
         "source=[e1|QUIB] result={[e2|NOXE][e3|TWEL]}"},
        {"empty list", "<data><result><source>" + me + "</source><endPoints/></result></data>",
         "source=[e1|QUIB] result={}"},
        {"source without endpoints",
         "<data><result><source/><endPoints>" + two + "</endPoints></result></data>",
         "source=[INVALID|INVALID] result={[e2|NOXE][e3|TWEL]}"},
        {"source with two endpoints",
         "<data><result><source>" + two + "</source><endPoints>" + me +
             "</endPoints></result></data>",
         "source=[INVALID|INVALID] result={[e1|QUIB]}"},
        {"entry without appId becomes invalid in place",
         "<data><result><source>" + me + "</source><endPoints>" + Xml("a", "A") +
             "<endPoint><endPointId>b</endPointId></endPoint>" + Xml("c", "C") +
             "</endPoints></result></data>",
         "source=[e1|QUIB] result={[a|A][INVALID|INVALID][c|C]}"},
        {"deeper endpoints ignored",
         "<data><result><source>" + me + "</source><endPoints><x>" + me +
             "</x></endPoints></result></data>",
         "source=[e1|QUIB] result={}"},
        {"no source", "<data><result><endPoints>" + two + "</endPoints></result></data>", nullptr},
        {"no list", "<data><result><source>" + me + "</source></result></data>", nullptr},
        {"no result", "<data><source>" + me + "</source><endPoints/></data>", nullptr},
        {"upper-case data", "<DATA><result><source>" + me + "</source><endPoints/></result></DATA>",
         nullptr},
        {"upper-case result",
         "<data><Result><source>" + me + "</source><endPoints/></Result></data>", nullptr},
        {"upper-case list", "<data><result><source>" + me + "</source><EndPoints/></result></data>",
         nullptr},
        {"upper-case source",
         "<data><result><Source>" + me + "</Source><endPoints/></result></data>", nullptr},
        {"not XML", "<data><result>", nullptr},
    };
    // Four old entries outnumber the three of the longest new list, and the old source differs
    // from every new one, so a partial update would show in either half of the line.
    const std::string before = "source=[s|SOLT] result={[o1|GOMB][o2|GOMB][o3|GOMB][o4|GOMB]}";
    for (const Case& c : cases) {
        GetEndPointsMessage m;
        // The temporary string lives until the end of the full statement, so the pointer from
        // c_str() stays valid throughout the SetData call.
        m.SetData(("<data><result><source>" + Xml("s", "SOLT") + "</source><endPoints>" +
                   Xml("o1", "GOMB") + Xml("o2", "GOMB") + Xml("o3", "GOMB") + Xml("o4", "GOMB") +
                   "</endPoints></result></data>")
                      .c_str());
        // Checks the starting state first: the cases that expect no change would prove nothing if
        // this first SetData had not taken effect.
        ASSERT_EQ(Describe(m), before);
        m.SetData(c.body.c_str());
        EXPECT_EQ(Describe(m), c.expected ? c.expected : before) << c.name;
    }
}

TEST(GetEndPointsMessage, EmptyListWritesNothingIntoTheCallersArray) {
    GetEndPointsMessage m;
    // One entry is loaded before the list is emptied, so the test covers a list that became empty,
    // not one that never held anything.
    m.SetData(("<data><result><source>" + Xml("a", "A") + "</source><endPoints>" + Xml("b", "B") +
               "</endPoints></result></data>")
                  .c_str());
    m.SetData(("<data><result><source>" + Xml("a", "A") +
               "</source><endPoints></endPoints></result></data>")
                  .c_str());
    EXPECT_EQ(m.GetResultCount(), 0u);
    // The values differ from INVALID, so even a default endpoint written into the array would be
    // noticed.
    EndPoint untouched = MakeEndPoint("keep", "KEEP");
    m.GetResult(&untouched);
    EXPECT_EQ(Describe(untouched), "[keep|KEEP]");
    EXPECT_EQ(m.GetDataSize(), Body(m).size() + 1);
}

TEST(GetEndPointsMessage, AssignmentReplacesTheListButKeepsTheTargetsBaseFields) {
    GetEndPointsMessage source;
    source.SetData(("<data><result><source>" + Xml("a", "A") + "</source><endPoints>" +
                    Xml("b", "B") + "</endPoints></result></data>")
                       .c_str());
    GetEndPointsMessage target;
    // Both ids are set before the assignment and differ from each other, which makes it visible if
    // the source's id were carried over.
    MessageUtil::SetAppId(target, "TGT");
    MessageUtil::SetAppId(source, "SRC");
    target = source;
    EXPECT_EQ(Describe(target), "source=[a|A] result={[b|B]}");
    EXPECT_EQ(AppId(target), "TGT");
    EXPECT_EQ(target.GetScope(), SUITE);
    GetEndPointsMessage empty;
    // Assigning a fresh message must also clear: the list becomes empty and the source returns to
    // the invalid endpoint.
    target = empty;
    EXPECT_EQ(Describe(target), "source=[INVALID|INVALID] result={}");
}

// ---- suite messages

TEST(SuiteMessage, FreshMessageHasTheInvalidSourceAndNoDestinations) {
    const SuiteMessage m("tesral.SuiteMessage.chat");
    EXPECT_EQ(Type(m), "tesral.SuiteMessage.chat");
    EXPECT_EQ(m.GetScope(), SUITE);
    EXPECT_EQ(m.GetSource(), EndPoint::INVALID_ENDPOINT);
    EXPECT_EQ(m.GetDestinationCount(), 0u);
    // An empty payload still announces 1, the byte for its NUL.
    EXPECT_EQ(m.GetPayloadSize(), 1u);
    EXPECT_EQ(Body(m),
              "<data><payload></payload><payloadEncoding>BASE64</payloadEncoding><source>"
              "<endPoint><endPointId>INVALID</endPointId><appId>INVALID</appId></endPoint>"
              "</source><destinations></destinations></data>");
    // 113 is the length of the tags outside the endpoint, 7 is "BASE64" plus the closing NUL, and
    // 75 is the invalid endpoint: 61 characters of tags and twice the 7 of "INVALID". The total is
    // 195.
    EXPECT_EQ(m.GetDataSize(), 113u + 7u + 75u);
}

TEST(SuiteMessage, NullTypeLeavesTheTypeUnset) {
    const SuiteMessage m(nullptr);
    // Size 1 is the NUL alone, so a null type reads as an empty string and matches no prefix.
    EXPECT_EQ(m.GetTypeSize(), 1u);
    EXPECT_FALSE(SuiteMessage::IsSuiteMessage(m));
}

TEST(SuiteMessage, DestinationsAreReplacedWhole) {
    SuiteMessage m("tesral.SuiteMessage.x");
    const EndPoint five[] = {MakeEndPoint("1", "A"), MakeEndPoint("2", "B"), MakeEndPoint("3", "C"),
                             MakeEndPoint("4", "D"), MakeEndPoint("5", "E")};
    m.SetDestinations(five, 5);
    EXPECT_EQ(m.GetDestinationCount(), 5u);
    // Goes from five entries to one. Index 3 is the fourth element, so "4" and "D" must be all
    // that remains.
    m.SetDestination(five[3]);
    EXPECT_EQ(Describe(Destinations(m)), "{[4|D]}");
    // A null array counts as an empty list whatever count comes with it; the 3 must not lead to a
    // read.
    m.SetDestinations(nullptr, 3);
    EXPECT_EQ(m.GetDestinationCount(), 0u);
    // Fills the list again so that the following call, a valid array with count 0, has something
    // to clear.
    m.SetDestinations(five, 2);
    m.SetDestinations(five, 0);
    EXPECT_EQ(m.GetDestinationCount(), 0u);
    EndPoint untouched = MakeEndPoint("keep", "KEEP");
    m.GetDestinations(&untouched);
    EXPECT_EQ(Describe(untouched), "[keep|KEEP]");
    // A null target must be accepted as well; the list is empty at this point, and the call only
    // has to return.
    m.GetDestinations(nullptr);
}

// Unlike the endpoint-list answer, a missing part does not reject the body. Once a data root is
// found, each part is taken from it or set back to its default, so <data/> clears all three. Only
// text that does not parse or has another root leaves the message as it was.
TEST(SuiteMessage, SetDataReplacesEveryPartOnceTheBodyIsThere) {
    const std::string me = Xml("e1", "QUIB");
    const std::string two = Xml("e2", "NOXE") + Xml("e3", "TWEL");
    // The base64 text aGk= decodes to "hi", and the line break after it must not disturb the
    // decoding. The LQF3_BASE64 case below carries the same characters but reads as empty, so the
    // encoding name decides whether they are decoded.
    const std::string payload =
        "<payload>aGk=\n</payload><payloadEncoding>BASE64</payloadEncoding>";
    struct Case {
        const char* name;
        std::string body;
        const char* expected;  // null: the message before
    } cases[] = {
        {"all parts",
         "<data>" + payload + "<source>" + me + "</source><destinations>" + two +
             "</destinations></data>",
         "payload=hi source=[e1|QUIB] destinations={[e2|NOXE][e3|TWEL]}"},
        {"no destinations element empties the list",
         "<data>" + payload + "<source>" + me + "</source></data>",
         "payload=hi source=[e1|QUIB] destinations={}"},
        {"source with two endpoints",
         "<data>" + payload + "<source>" + two + "</source><destinations>" + me +
             "</destinations></data>",
         "payload=hi source=[INVALID|INVALID] destinations={[e1|QUIB]}"},
        {"empty source", "<data>" + payload + "<source/><destinations/></data>",
         "payload=hi source=[INVALID|INVALID] destinations={}"},
        {"empty body gives every default", "<data/>",
         "payload= source=[INVALID|INVALID] destinations={}"},
        {"LQF3 payload reads as empty",
         "<data><payload>aGk=</payload><payloadEncoding>LQF3_BASE64</payloadEncoding><source>" +
             me + "</source></data>",
         "payload= source=[e1|QUIB] destinations={}"},
        {"not XML", "<data><source>", nullptr},
        {"no data root", "<message>" + payload + "</message>", nullptr},
    };
    const std::string before = "payload=old source=[s|SOLT] destinations={[d|GOMB]}";
    for (const Case& c : cases) {
        SuiteMessage m("tesral.SuiteMessage.x");
        // Every part gets a value that no case supplies, so a part that should have been reset or
        // replaced cannot pass unnoticed.
        m.SetPayload("old");
        m.SetSource(MakeEndPoint("s", "SOLT"));
        m.SetDestination(MakeEndPoint("d", "GOMB"));
        ASSERT_EQ(Describe(m), before);
        m.SetData(c.body.c_str());
        EXPECT_EQ(Describe(m), c.expected ? c.expected : before) << c.name;
    }
}

TEST(SuiteMessage, SizeFollowsTheBodyWithNoneOneAndManyDestinations) {
    SuiteMessage m("tesral.SuiteMessage.x");
    m.SetPayload("payload & more");
    // The ids hold characters that XML must escape. A size computed from the raw text would be too
    // small: "&&" is 2 characters but takes 10 as &amp;&amp;.
    m.SetSource(MakeEndPoint("me<", "QUIB&"));
    std::vector<EndPoint> list;
    for (std::size_t count : {0u, 1u, 7u}) {
        // resize keeps the entries already there and adds copies up to the count. In the first
        // round the list is empty, so data() may be null and is passed with size 0.
        list.resize(count, MakeEndPoint("d>", "&&"));
        m.SetDestinations(list.data(), list.size());
        const std::string body = Body(m);
        // Looks for the marker text in what Body returned, so that a wrong announced size is
        // reported with the body itself before the lengths are compared.
        EXPECT_EQ(body.find("<<announced"), std::string::npos) << body;
        EXPECT_EQ(m.GetDataSize(), body.size() + 1);
    }
}

TEST(SuiteMessage, AssignmentKeepsTheTargetsTypeAndApplicationId) {
    SuiteMessage source("tesral.SuiteMessage.a");
    source.SetPayload("p");
    source.SetSource(MakeEndPoint("s", "S"));
    source.SetDestination(MakeEndPoint("d", "D"));
    MessageUtil::SetAppId(source, "SRC");
    SuiteMessage target("tesral.SuiteMessage.b");
    MessageUtil::SetAppId(target, "TGT");
    // Assignment copies the payload, source and destinations, while type and application id stay
    // with the target. The copy constructor further down takes those two over as well.
    target = source;
    EXPECT_EQ(Describe(target), Describe(source));
    EXPECT_EQ(Type(target), "tesral.SuiteMessage.b");
    EXPECT_EQ(AppId(target), "TGT");
    const SuiteMessage copy(source);
    EXPECT_EQ(Type(copy), "tesral.SuiteMessage.a");
    EXPECT_EQ(AppId(copy), "SRC");
}

// The class of the object plays no part: a HostMessage built with a suite type passes the suite
// test, and a SuiteMessage with a host type passes the host test. The prefix must stand at the
// very start, so a leading space fails, but nothing needs to follow it.
TEST(PayloadFamilies, TypeTestsLookOnlyAtTheTypeString) {
    const SuiteMessage prefixAlone("tesral.SuiteMessage.");
    const SuiteMessage suiteWithHostType("tesral.HostMessage.x");
    const HostMessage host("tesral.HostMessage.x");
    const HostMessage hostWithSuiteType("tesral.SuiteMessage.x");
    const SuiteMessage leadingSpace(" tesral.SuiteMessage.x");
    const ErrorMessage error;
    EXPECT_TRUE(SuiteMessage::IsSuiteMessage(prefixAlone));
    EXPECT_FALSE(SuiteMessage::IsSuiteMessage(suiteWithHostType));
    EXPECT_TRUE(HostMessage::IsHostMessage(suiteWithHostType));
    EXPECT_FALSE(SuiteMessage::IsSuiteMessage(host));
    EXPECT_TRUE(SuiteMessage::IsSuiteMessage(hostWithSuiteType));
    EXPECT_FALSE(SuiteMessage::IsSuiteMessage(leadingSpace));
    EXPECT_FALSE(SuiteMessage::IsSuiteMessage(error));
    EXPECT_FALSE(HostMessage::IsHostMessage(error));
}

}  // namespace
}  // namespace catalogue_test
