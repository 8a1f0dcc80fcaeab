// The bodies of the error message and of the questions about one application: the exact texts
// and sizes of fresh and example messages, and how SetData treats missing, misnamed, repeated
// and oddly written elements.
#include <gtest/gtest.h>

#include <string>

#include "Describe.h"

namespace catalogue_test {
namespace {

// A SetData case: the body given, and the description expected afterwards ("unchanged" means
// the state before).
struct ReadCase {
    // Printed when the case fails, as all cases of a table share one EXPECT line.
    const char* name;
    // May be null, which is itself one of the cases for SetData.
    const char* body;
    const char* expected;
};

// A null pointer cannot be confused with a real description, not even an empty one. It is compared
// as a pointer and must not reach the std::string constructor.
const char* const UNCHANGED = nullptr;

// Runs every case on its own message, first loaded with initialBody, so that no case sees what an
// earlier one left. The initial values should differ from both the fresh state and the values in
// the cases; then a field reset by mistake, or replaced although the body was refused, changes the
// description.
template <typename Message>
void ExpectReads(const char* initialBody, const ReadCase* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const ReadCase& c = cases[i];
        Message m;
        m.SetData(initialBody);
        // Taken after the initial body is read, so "unchanged" means the old values and not a
        // fresh message.
        const std::string before = Describe(m);
        m.SetData(c.body);
        // The std::string is built only in the branch where expected is not null.
        EXPECT_EQ(Describe(m), c.expected != UNCHANGED ? std::string(c.expected) : before)
            << c.name;
    }
}

TEST(ErrorMessage, FreshMessageHasUnsetTextsAndTheShortestBody) {
    const ErrorMessage m;
    EXPECT_EQ(Type(m), "tesral.ErrorMessage");
    EXPECT_EQ(m.GetScope(), SUITE);
    // Unset texts still announce 1 byte for their closing NUL.
    EXPECT_EQ(m.GetErrorSize(), 1u);
    EXPECT_EQ(m.GetFaultSize(), 1u);
    EXPECT_EQ(CATALOGUE_TEXT(m, Error), "");
    // The tags take 6 + 7 + 8 + 7 = 28 characters, and the NUL makes 29. An unset fault is left
    // out altogether, while the error element is written even when empty.
    EXPECT_EQ(m.GetDataSize(), 29u);
    EXPECT_EQ(Body(m), "<data><error></error></data>");
}

TEST(ErrorMessage, ExampleBodyReadsAndWritesBackUnchanged) {
    const char* body = "<data><error>Disk full</error><fault><code>28</code></fault></data>";
    ErrorMessage m;
    m.SetData(body);
    // "Disk full" has 9 characters, plus the NUL.
    EXPECT_EQ(m.GetErrorSize(), 10u);
    EXPECT_EQ(CATALOGUE_TEXT(m, Error), "Disk full");
    // The fault is its whole element, tags included: 7 + 6 + 2 + 7 + 8 = 30 characters, plus the
    // NUL.
    EXPECT_EQ(m.GetFaultSize(), 31u);
    EXPECT_EQ(CATALOGUE_TEXT(m, Fault), "<fault><code>28</code></fault>");
    // The 28 characters of the empty body, 9 of error text and 30 of fault make 67, plus the NUL.
    // The NULs of the single texts are not counted again.
    EXPECT_EQ(m.GetDataSize(), 68u);
    EXPECT_EQ(Body(m), body);
}

// The error is decoded on reading and escaped again on writing. The fault is kept as XML text with
// its references in place; escaping it like the error would turn its tags into character data.
TEST(ErrorMessage, ErrorTextIsEscapedButTheFaultGoesInAsXml) {
    ErrorMessage m;
    m.SetData("<data><error>a&amp;b&lt;c&gt;</error><fault><x a=\"&lt;\">&amp;</x></fault></data>");
    EXPECT_EQ(CATALOGUE_TEXT(m, Error), "a&b<c>");
    EXPECT_EQ(Body(m),
              "<data><error>a&amp;b&lt;c&gt;</error><fault><x a=\"&lt;\">&amp;</x></fault></data>");
}

// Both elements must be direct children of data, in either order and spelled in the exact case; if
// one is missing, neither text changes. An error alone is therefore refused, although that is the
// shape a fresh message writes. Empty elements count as present, and of repeated elements the
// first is taken.
TEST(ErrorMessage, SetDataReplacesBothTextsOrNeither) {
    const ReadCase cases[] = {
        {"error without fault", "<data><error>new</error></data>", UNCHANGED},
        {"fault without error", "<data><fault>new</fault></data>", UNCHANGED},
        {"both one level too deep", "<data><x><error>e</error><fault/></x></data>", UNCHANGED},
        {"whole envelope", "<message><data><error>e</error><fault/></data></message>", UNCHANGED},
        {"upper-case error", "<data><Error>e</Error><fault/></data>", UNCHANGED},
        {"upper-case data", "<DATA><error>e</error><fault/></DATA>", UNCHANGED},
        {"not closed", "<data>", UNCHANGED},
        {"null", nullptr, UNCHANGED},
        {"empty text", "", UNCHANGED},
        {"empty fault pair", "<data><error>e</error><fault></fault></data>",
         "error=e fault=<fault/>"},
        {"self-closed fault", "<data><error>e</error><fault/></data>", "error=e fault=<fault/>"},
        {"fault attributes kept", "<data><error>e</error><fault code=\"7\" x='a\"b'/></data>",
         "error=e fault=<fault code=\"7\" x='a\"b'/>"},
        {"character data beside children dropped",
         "<data><error>e</error><fault>oops<code>1</code></fault></data>",
         "error=e fault=<fault><code>1</code></fault>"},
        {"fault with only character data", "<data><error>e</error><fault>oops</fault></data>",
         "error=e fault=<fault>oops</fault>"},
        {"self-closed error gives the empty text", "<data><error/><fault/></data>",
         "error= fault=<fault/>"},
        {"spaces kept", "<data><error>  text  </error><fault/></data>",
         "error=  text   fault=<fault/>"},
        {"references decoded", "<data><error>a&amp;b</error><fault/></data>",
         "error=a&b fault=<fault/>"},
        {"first error wins",
         "<data><error>first</error><error>second</error><fault/><fault>2</fault></data>",
         "error=first fault=<fault/>"},
        {"CDATA dropped", "<data><error><![CDATA[hidden]]></error><fault/></data>",
         "error= fault=<fault/>"},
        {"order of error and fault free", "<data><fault/><error>e</error></data>",
         "error=e fault=<fault/>"},
    };
    // Both texts start as "old", so a body that replaced only one of them would show as a mixture.
    ExpectReads<ErrorMessage>("<data><error>old</error><fault>old</fault></data>", cases,
                              sizeof(cases) / sizeof(cases[0]));
}

// Each typed test below runs once for each of the two classes, whose bodies share one format.
template <typename Query>
class BooleanQuery : public ::testing::Test {};
using BooleanQueries = ::testing::Types<IsAppInstalledMessage, IsAppRunningMessage>;
// The empty last argument keeps gtest's default names without an empty variadic list.
TYPED_TEST_SUITE(BooleanQuery, BooleanQueries, );

TYPED_TEST(BooleanQuery, FreshMessageAsksWithResultFalse) {
    const TypeParam m;
    // The type is compared with the class's own constant, as it is one of the few things in which
    // the two classes differ.
    EXPECT_EQ(Type(m), TypeParam::TYPE);
    EXPECT_FALSE(m.GetResult());
    EXPECT_EQ(m.GetTargetSpecifierSize(), 1u);
    // 6 + 17 + 18 for data and the specifier tags, 8 + 5 + 9 for the result with "false" and 7 for
    // the closing tag make 70, plus the NUL.
    EXPECT_EQ(m.GetDataSize(), 71u);
    EXPECT_EQ(Body(m), "<data><targetSpecifier></targetSpecifier><result>false</result></data>");
}

TYPED_TEST(BooleanQuery, ExampleAnswerReadsAndWritesBackUnchanged) {
    const char* body =
        "<data><targetSpecifier>quibbet</targetSpecifier><result>true</result></data>";
    TypeParam m;
    m.SetData(body);
    EXPECT_EQ(m.GetTargetSpecifierSize(), 8u);
    EXPECT_TRUE(m.GetResult());
    // Against the fresh 71, "quibbet" adds 7 and "true" is one character shorter than "false": 71
    // + 7 - 1 = 77.
    EXPECT_EQ(m.GetDataSize(), 77u);
    EXPECT_EQ(Body(m), body);
}

// A result other than exactly "true" is no reason to refuse the body; it reads as false. In the
// case with a reference to character 0 after "true", a comparison that stopped at a NUL would
// wrongly find a match. Both elements must be present, though either may be empty and their order
// is free.
TYPED_TEST(BooleanQuery, SetDataReadsTrueOnlyByteForByteAndNeedsBothElements) {
    const ReadCase cases[] = {
        {"true", "<data><targetSpecifier>s</targetSpecifier><result>true</result></data>",
         "target=s result=1"},
        {"upper case", "<data><targetSpecifier>s</targetSpecifier><result>TRUE</result></data>",
         "target=s result=0"},
        {"one", "<data><targetSpecifier>s</targetSpecifier><result>1</result></data>",
         "target=s result=0"},
        {"leading space", "<data><targetSpecifier>s</targetSpecifier><result> true</result></data>",
         "target=s result=0"},
        {"trailing garbage after a reference",
         "<data><targetSpecifier>s</targetSpecifier><result>true&#0;x</result></data>",
         "target=s result=0"},
        {"empty", "<data><targetSpecifier>s</targetSpecifier><result/></data>",
         "target=s result=0"},
        {"CDATA",
         "<data><targetSpecifier>s</targetSpecifier><result><![CDATA[true]]></result></data>",
         "target=s result=0"},
        {"no result", "<data><targetSpecifier>new</targetSpecifier></data>", UNCHANGED},
        {"no specifier", "<data><result>false</result></data>", UNCHANGED},
        {"misnamed", "<data><TargetSpecifier>s</TargetSpecifier><result>false</result></data>",
         UNCHANGED},
        {"not XML", "<data><targetSpecifier>a<b</targetSpecifier><result/></data>", UNCHANGED},
        {"empty specifier still reads the result",
         "<data><targetSpecifier/><result>false</result></data>", "target= result=0"},
        {"first of each wins",
         "<data><result>true</result><targetSpecifier>a</targetSpecifier><targetSpecifier>b"
         "</targetSpecifier><result>false</result></data>",
         "target=a result=1"},
        {"escaped specifier",
         "<data><targetSpecifier>a&amp;b&lt;c&gt;</targetSpecifier><result/></data>",
         "target=a&b<c> result=0"},
    };
    // The result starts as true, so each expected result=0 proves that the field was written, and
    // the refused body with only a false result must not change it.
    ExpectReads<TypeParam>(
        "<data><targetSpecifier>old</targetSpecifier><result>true</result></data>", cases,
        sizeof(cases) / sizeof(cases[0]));
}

TYPED_TEST(BooleanQuery, SpecifierWithMarkupIsEscapedInTheBody) {
    TypeParam m;
    m.SetTargetSpecifier("a&b<c>");
    EXPECT_EQ(Body(m),
              "<data><targetSpecifier>a&amp;b&lt;c&gt;</targetSpecifier><result>false</result>"
              "</data>");
    // The six characters a&b<c> become 1 + 5 + 1 + 4 + 1 + 4 = 16 once escaped. The size must
    // count the escaped text, or GetData would write past a buffer allocated from it.
    EXPECT_EQ(m.GetDataSize(), 71u + 16u);
}

// The body does not say which question it belongs to. The type stays that of the object that reads
// it, so the envelope's type has to pick the right class first.
TEST(IsAppRunningMessage, ReadsTheBodyOfAnInstalledQuestionLikeItsOwn) {
    IsAppInstalledMessage installed;
    installed.SetTargetSpecifier("noxeline");
    IsAppRunningMessage running;
    // The temporary string lives until the end of this statement, so the pointer is valid for the
    // whole call.
    running.SetData(Body(installed).c_str());
    EXPECT_EQ(CATALOGUE_TEXT(running, TargetSpecifier), "noxeline");
    EXPECT_EQ(Type(running), "tesral.IsAppRunning");
}

TEST(GetAppPathMessage, FreshMessageAsksWithAnEmptyResult) {
    const GetAppPathMessage m;
    EXPECT_EQ(Type(m), "tesral.GetAppPath");
    EXPECT_EQ(m.GetResultSize(), 1u);
    // The same tags as a boolean question, without the 5 characters of "false": 71 - 5 = 66.
    EXPECT_EQ(m.GetDataSize(), 66u);
    EXPECT_EQ(Body(m), "<data><targetSpecifier></targetSpecifier><result></result></data>");
}

TEST(GetAppPathMessage, AnswerSizesCountSpecifierAndPath) {
    GetAppPathMessage m;
    m.SetData(
        "<data><targetSpecifier>quibbet</targetSpecifier><result>/Apps/Quibbet.app/x</result>"
        "</data>");
    EXPECT_EQ(m.GetTargetSpecifierSize(), 8u);
    EXPECT_EQ(CATALOGUE_TEXT(m, Result), "/Apps/Quibbet.app/x");
    // The path has 5 + 12 + 2 = 19 characters, plus the NUL.
    EXPECT_EQ(m.GetResultSize(), 20u);
    // A second SetData on the same message replaces the path, and the sizes must follow instead of
    // keeping the first answer's.
    m.SetData(
        "<data><targetSpecifier>quibbet</targetSpecifier><result>/Apps/Quibbet.app/xy</result>"
        "</data>");
    EXPECT_EQ(m.GetResultSize(), 21u);
    // The empty body's 66 plus 7 for the specifier and 20 for the path make 93.
    EXPECT_EQ(m.GetDataSize(), 93u);
}

// The path is plain text: references are decoded and spaces at both ends stay. An empty result is
// accepted as an empty path, but a missing one leaves both fields as they were.
TEST(GetAppPathMessage, SetDataNeedsBothElementsAndTakesThePathAsText) {
    const ReadCase cases[] = {
        {"empty path", "<data><targetSpecifier>s</targetSpecifier><result/></data>",
         "target=s path="},
        {"path with spaces and references",
         "<data><targetSpecifier>s</targetSpecifier><result> /a&amp;b </result></data>",
         "target=s path= /a&b "},
        {"no result", "<data><targetSpecifier>s</targetSpecifier></data>", UNCHANGED},
        {"no specifier", "<data><result>/p</result></data>", UNCHANGED},
    };
    ExpectReads<GetAppPathMessage>(
        "<data><targetSpecifier>old</targetSpecifier><result>/old</result></data>", cases,
        sizeof(cases) / sizeof(cases[0]));
}

TEST(LaunchAppMessage, FreshMessageHasBothFlagsFalse) {
    const LaunchAppMessage m;
    EXPECT_EQ(Type(m), "tesral.LaunchApp");
    EXPECT_FALSE(m.GetFocus());
    EXPECT_FALSE(m.GetResult());
    // The specifier tags take 35 characters, the command line tags 19, focus with "false" 20,
    // result with "false" 22 and the data tags 13, which makes 109 plus the NUL.
    EXPECT_EQ(m.GetDataSize(), 110u);
    EXPECT_EQ(Body(m),
              "<data><targetSpecifier></targetSpecifier><cmdLine></cmdLine><focus>false</focus>"
              "<result>false</result></data>");
}

// Focus is set before the command line, yet the body puts cmdLine first: the order of elements
// belongs to the format and not to the calls.
TEST(LaunchAppMessage, QuestionWithSpecifierCommandLineAndFocus) {
    LaunchAppMessage m;
    m.SetTargetSpecifier("quibbet");
    m.SetFocus(true);
    m.SetCmdLine("--open a.qb");
    // 110 + 7 for the specifier + 11 for the command line - 1 for "true" in place of "false" =
    // 127.
    EXPECT_EQ(m.GetDataSize(), 127u);
    EXPECT_EQ(Body(m),
              "<data><targetSpecifier>quibbet</targetSpecifier><cmdLine>--open a.qb</cmdLine>"
              "<focus>true</focus><result>false</result></data>");
}

TEST(LaunchAppMessage, AnswerWithoutCommandLine) {
    LaunchAppMessage m;
    // Gives the message a command line that the body below must clear, since that body has no
    // cmdLine element.
    m.SetCmdLine("--old");
    m.SetData(
        "<data><targetSpecifier>quibbet</targetSpecifier><focus>true</focus><result>true</result>"
        "</data>");
    EXPECT_EQ(m.GetCmdLineSize(), 1u);
    EXPECT_TRUE(m.GetFocus());
    EXPECT_TRUE(m.GetResult());
    // 110 + 7 for the specifier - 2 for two flags of "true" = 115; the empty cmdLine element is
    // still counted.
    EXPECT_EQ(m.GetDataSize(), 115u);
}

// The specifier and the result are required, and without either of them nothing changes. The
// command line and focus are optional, but leaving them out resets them to unset and false; it
// does not keep the old values.
TEST(LaunchAppMessage, SetDataReplacesAllFourFieldsOrNone) {
    const ReadCase cases[] = {
        {"no command line makes it unset",
         "<data><targetSpecifier>s</targetSpecifier><focus>true</focus><result>false</result>"
         "</data>",
         "target=s cmd= focus=1 result=0"},
        {"no focus makes it false",
         "<data><targetSpecifier>s</targetSpecifier><cmdLine>c</cmdLine><result>true</result>"
         "</data>",
         "target=s cmd=c focus=0 result=1"},
        {"empty command line",
         "<data><targetSpecifier>s</targetSpecifier><cmdLine/><result/></data>",
         "target=s cmd= focus=0 result=0"},
        {"flags read only as exact true",
         "<data><targetSpecifier>s</targetSpecifier><focus>True</focus><result>1</result></data>",
         "target=s cmd= focus=0 result=0"},
        {"empty focus",
         "<data><targetSpecifier>s</targetSpecifier><focus/><result>true</result></data>",
         "target=s cmd= focus=0 result=1"},
        {"no result",
         "<data><targetSpecifier>s</targetSpecifier><cmdLine>c</cmdLine><focus>false"
         "</focus></data>",
         UNCHANGED},
        {"no specifier",
         "<data><cmdLine>c</cmdLine><focus>false</focus><result>false</result></data>", UNCHANGED},
        {"escaped texts",
         "<data><targetSpecifier>&lt;s&gt;</targetSpecifier><cmdLine>a &amp;&amp; b</cmdLine>"
         "<result/></data>",
         "target=<s> cmd=a && b focus=0 result=0"},
    };
    // Both flags start as true and both texts as "old", so a reset of an optional field is visible
    // and a refused body has four values to preserve.
    ExpectReads<LaunchAppMessage>(
        "<data><targetSpecifier>old</targetSpecifier><cmdLine>old</cmdLine><focus>true</focus>"
        "<result>true</result></data>",
        cases, sizeof(cases) / sizeof(cases[0]));
}

// An empty cmdLine and a missing one end in the same state, so the difference is lost when the
// message is written back.
TEST(LaunchAppMessage, EmptyCommandLineIsWrittenAsAnEmptyElement) {
    LaunchAppMessage m;
    m.SetData("<data><targetSpecifier>s</targetSpecifier><cmdLine/><result/></data>");
    EXPECT_NE(Body(m).find("<cmdLine></cmdLine>"), std::string::npos);
    EXPECT_EQ(m.GetCmdLineSize(), 1u);
}

}  // namespace
}  // namespace catalogue_test
