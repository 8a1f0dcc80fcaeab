// The exact texts and sizes that the library writes, one row per case, for every class: fresh
// and unset objects, the worked examples of each format, and escaping. Each row is a literal, so
// that a change of the writers, the printer or the escaping shows here as the byte it moved.
// Where the library departs from plain concatenation on purpose (markup characters in values
// escaped, a value made only of white space starting with a character reference) the row says
// so.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Describe.h"
#include "TesralMessageCommon.h"

namespace catalogue_test {
namespace {

using orvix::tesral::impl::TesralMessageCommon;

// What a writer announced and what it wrote, or a note of how the two disagree.
struct Written {
    // As announced by the size function, closing NUL included.
    uint64_t size;
    // Without the closing NUL; on a mismatch it holds the note instead.
    std::string text;
};

// Follows the same steps as ReadSized in Texts.h but keeps the announced size as well, so that a
// row can check the number and the text separately.
template <typename SizeFn, typename ReadFn>
Written Write(SizeFn size, ReadFn read) {
    const uint64_t n = size();
    // One byte more than announced, filled with 0x7f: if the last byte has changed, the writer ran
    // past its own size.
    std::vector<char> buffer(n + 1, '\x7f');
    read(buffer.data());
    const std::string bytes(buffer.data(), n);
    // The first NUL must be the last announced byte, so text that is too short or holds a NUL
    // fails. The test for 0 is needed: an empty string has no NUL, find returns npos, and with a
    // 64-bit size_t that equals 0 - 1 after wrapping, so the comparison alone would pass.
    if (n == 0 || buffer[n] != '\x7f' || bytes.find('\0') != n - 1) {
        // The note takes the place of the text, so the row fails its text comparison and shows
        // what was written.
        return Written{n, "<<wrote \"" + bytes + "\" for a size of " + std::to_string(n) + ">>"};
    }
    return Written{n, bytes.substr(0, n - 1)};
}

// Pastes the property name into the getter and its size function. The object expression is
// evaluated once in each lambda, so pass a named object and not a call that builds a new one.
#define WRITTEN(object, Property)                         \
    Write([&] { return (object).Get##Property##Size(); }, \
          [&](char* b) { (object).Get##Property(b); })

// Takes the base class, so one function serves every message class.
Written DataOf(const TesralMessage& m) {
    return WRITTEN(m, Data);
}

// A template because endpoints are written through it as well as messages.
template <typename Object>
Written XmlOf(const Object& o) {
    return Write([&] { return o.GetXmlSize(); }, [&](char* b) { o.ToXml(b); });
}

// Needs a default constructor, which is why host messages go through ReadHost. If SetData refuses
// the body, the message keeps its fresh state, and the row then shows the fresh text in place of
// the expected one.
template <typename Message>
Message Read(const char* body) {
    Message m;
    m.SetData(body);
    return m;
}

// Adds a fixed error text, because an error message reads a fault only when an error stands beside
// it. The joined string is a temporary that lives until Read has returned.
ErrorMessage Fault(const char* fault) {
    return Read<ErrorMessage>(("<data><error>e</error>" + std::string(fault) + "</data>").c_str());
}

Written FaultOf(const char* fault) {
    // Kept in a local because WRITTEN uses its object twice.
    const ErrorMessage m = Fault(fault);
    return WRITTEN(m, Fault);
}

// Takes the payload as encoded text from a body, so the text and the encoding name are stored as
// they stand; Payload below starts from raw bytes and runs the encoder.
HostMessage ReadHost(const char* body) {
    HostMessage m("tesral.HostMessage.T");
    m.SetData(body);
    return m;
}

// The explicit length allows NUL bytes and a length of 0. A payload of no bytes is not the same as
// an unset one: the rows show a lone line feed for the first and nothing for the second.
HostMessage Payload(const char* bytes, uint64_t length) {
    HostMessage m("tesral.HostMessage.T");
    m.SetPayload(bytes, length);
    return m;
}

// One expected output. The object is built inside the function, so it comes into being when the
// test runs the row and not while the table is being initialized.
struct Row {
    // Names the row in the failure output.
    const char* what;
    // Builds its object and writes it in one go; as the lambdas capture nothing, the rows do not
    // depend on each other or on their order.
    std::function<Written()> write;
    const char* text;
    // Counted by hand, closing NUL included, and not derived from text, so that it pins the number
    // as well; the test checks the two against each other.
    uint64_t size;
};

// Sizes can be checked by adding to the fresh row of the same class. For example, a host message
// without a payload has size 74; 54 bytes give 72 BASE64 characters and two line feeds, so its
// size is 74 + 74 = 148. Three bytes give four characters and one line feed: 74 + 5 = 79.
const Row ROWS[] = {
    // Texts of the enumerations.
    {"scope SUITE",
     [] {
         return Write([] { return TesralMessageCommon::GetScopeStrSize(SUITE); },
                      [](char* b) { TesralMessageCommon::ToScopeStr(SUITE, b); });
     },
     "SUITE", 6},
    {"scope HOST",
     [] {
         return Write([] { return TesralMessageCommon::GetScopeStrSize(HOST); },
                      [](char* b) { TesralMessageCommon::ToScopeStr(HOST, b); });
     },
     "HOST", 5},
    {"a scope outside the enumeration reads as SUITE",
     [] {
         // The size function and the writer must fall back in the same way; if only one of them
         // did, Write would report a mismatch. "SUITE" and its NUL take 6 bytes.
         const MessageScope seven = static_cast<MessageScope>(7);
         return Write([&] { return TesralMessageCommon::GetScopeStrSize(seven); },
                      [&](char* b) { TesralMessageCommon::ToScopeStr(seven, b); });
     },
     "SUITE", 6},
    {"encoding LQF3_BASE64",
     [] {
         return Write([] { return TesralMessageCommon::GetEncodingFormatStrSize(LQF3_BASE64); },
                      [](char* b) { TesralMessageCommon::ToEncodingFormatStr(LQF3_BASE64, b); });
     },
     "LQF3_BASE64", 12},
    {"an encoding outside the enumeration reads as BASE64",
     [] {
         // As with the scope, both functions have to agree on the fallback, here 6 characters and
         // the NUL.
         const EncodingFormat five = static_cast<EncodingFormat>(5);
         return Write([&] { return TesralMessageCommon::GetEncodingFormatStrSize(five); },
                      [&](char* b) { TesralMessageCommon::ToEncodingFormatStr(five, b); });
     },
     "BASE64", 7},

    // Endpoints.
    {"a default endpoint", [] { return XmlOf(EndPoint()); },
     "<endPoint><endPointId>INVALID</endPointId><appId>INVALID</appId></endPoint>", 76},
    {"an endpoint with both values", [] { return XmlOf(MakeEndPoint(":1.42", "QUIB")); },
     "<endPoint><endPointId>:1.42</endPointId><appId>QUIB</appId></endPoint>", 71},
    {"an endpoint with unset values", [] { return XmlOf(MakeEndPoint(nullptr, nullptr)); },
     "<endPoint><endPointId></endPointId><appId></appId></endPoint>", 62},
    {"escaped: markup in an endpoint value, and a value of white space only",
     [] { return XmlOf(MakeEndPoint("a<b&c>", " ")); },
     "<endPoint><endPointId>a&lt;b&amp;c&gt;</endPointId><appId>&#32;</appId></endPoint>", 83},

    // The envelope.
    {"the envelope of a fresh error message", [] { return XmlOf(ErrorMessage()); },
     "<message><extensionId></extensionId><type>tesral.ErrorMessage</type><scope>SUITE</scope>"
     "<appId></appId><data><error></error></data></message>",
     142},
    {"the envelope of a host message with an application id",
     [] {
         // The body takes 78 characters and the envelope around it 117, together 195 plus the NUL.
         // The scope in the text is never set here; it comes from the class.
         HostMessage m = Payload("abc", 3);
         MessageUtil::SetAppId(m, "QUIB");
         return XmlOf(m);
     },
     "<message><extensionId></extensionId><type>tesral.HostMessage.T</type><scope>HOST</scope>"
     "<appId>QUIB</appId><data><payload>YWJj\n</payload><payloadEncoding>BASE64"
     "</payloadEncoding></data></message>",
     196},

    // Error messages.
    {"a fresh error message", [] { return DataOf(ErrorMessage()); }, "<data><error></error></data>",
     29},
    {"the error example written back",
     [] {
         // Reading and writing back must give the same bytes, which holds for input that is
         // already in the printer's own form; the fault rows below show forms that change.
         return DataOf(Read<ErrorMessage>(
             "<data><error>Disk full</error><fault><code>28</code></fault></data>"));
     },
     "<data><error>Disk full</error><fault><code>28</code></fault></data>", 68},
    {"the error example's error text",
     [] {
         // A named object, since WRITTEN evaluates its argument twice.
         const ErrorMessage m = Read<ErrorMessage>(
             "<data><error>Disk full</error><fault><code>28</code></fault></data>");
         return WRITTEN(m, Error);
     },
     "Disk full", 10},
    {"the error example's fault", [] { return FaultOf("<fault><code>28</code></fault>"); },
     "<fault><code>28</code></fault>", 31},
    {"an empty fault prints as an empty-element tag", [] { return FaultOf("<fault></fault>"); },
     "<fault/>", 9},
    {"a fault's attribute is part of the fault", [] { return FaultOf("<fault code='7'></fault>"); },
     "<fault code=\"7\"/>", 18},
    {"an attribute holding a double quote is printed in single quotes",
     [] { return FaultOf("<fault why='say \"no\" &amp; go'/>"); },
     "<fault why='say \"no\" &amp; go'/>", 33},
    {"character data beside a child element is dropped from a fault",
     [] { return FaultOf("<fault>oops<code>1</code></fault>"); }, "<fault><code>1</code></fault>",
     30},
    {"a fault's own character data", [] { return FaultOf("<fault>oops</fault>"); },
     "<fault>oops</fault>", 20},
    {"markup characters in a fault come out as references, quotes included",
     [] { return FaultOf("<fault><code>it's \"x\"</code></fault>"); },
     "<fault><code>it&apos;s &quot;x&quot;</code></fault>", 52},
    {"references in a fault are printed again",
     [] { return FaultOf("<fault><code>a&amp;b&lt;c&gt;</code></fault>"); },
     "<fault><code>a&amp;b&lt;c&gt;</code></fault>", 45},
    {"a fault value of white space only keeps a reference, so that it reads back",
     [] { return FaultOf("<fault><code>&#32;</code></fault>"); },
     "<fault><code>&#32;</code></fault>", 34},
    {"an error text keeps its spaces",
     [] {
         // The empty fault is there only because the error would not be read without it.
         const ErrorMessage m = Read<ErrorMessage>("<data><error>  text  </error><fault/></data>");
         return WRITTEN(m, Error);
     },
     "  text  ", 9},
    {"an error text with a reference reads decoded",
     [] {
         // The size counts decoded characters: a&b is 3 plus the NUL, although the body spells it
         // with 7.
         const ErrorMessage m = Read<ErrorMessage>("<data><error>a&amp;b</error><fault/></data>");
         return WRITTEN(m, Error);
     },
     "a&b", 4},
    {"escaped: an error text with markup is written escaped",
     [] { return DataOf(Read<ErrorMessage>("<data><error>a&amp;b</error><fault/></data>")); },
     "<data><error>a&amp;b</error><fault/></data>", 44},

    // Questions about one application.
    {"a fresh IsAppInstalled message", [] { return DataOf(IsAppInstalledMessage()); },
     "<data><targetSpecifier></targetSpecifier><result>false</result></data>", 71},
    {"an IsAppInstalled answer written back",
     [] {
         // 71 for the fresh message + 7 for the specifier - 1 for "true" = 77.
         return DataOf(Read<IsAppInstalledMessage>(
             "<data><targetSpecifier>quibbet</targetSpecifier><result>true</result></data>"));
     },
     "<data><targetSpecifier>quibbet</targetSpecifier><result>true</result></data>", 77},
    {"a fresh IsAppRunning message", [] { return DataOf(IsAppRunningMessage()); },
     "<data><targetSpecifier></targetSpecifier><result>false</result></data>", 71},
    {"an IsAppRunning question",
     [] {
         // The result is left alone, so a question carries "false" until an answer replaces it; 71
         // + 9 for the specifier = 80.
         IsAppRunningMessage m;
         m.SetTargetSpecifier("quibbet-2");
         return DataOf(m);
     },
     "<data><targetSpecifier>quibbet-2</targetSpecifier><result>false</result></data>", 80},
    {"a fresh GetAppPath message", [] { return DataOf(GetAppPathMessage()); },
     "<data><targetSpecifier></targetSpecifier><result></result></data>", 66},
    {"a GetAppPath answer written back",
     [] {
         // The path has 5 + 12 + 3 = 20 characters, so the size is 66 + 7 + 20 = 93.
         return DataOf(
             Read<GetAppPathMessage>("<data><targetSpecifier>quibbet</targetSpecifier>"
                                     "<result>/Apps/Quibbet.app/qb</result></data>"));
     },
     "<data><targetSpecifier>quibbet</targetSpecifier><result>/Apps/Quibbet.app/qb</result>"
     "</data>",
     93},
    {"a GetAppPath answer's path",
     [] {
         const GetAppPathMessage m = Read<GetAppPathMessage>(
             "<data><targetSpecifier>quibbet</targetSpecifier>"
             "<result>/Apps/Quibbet.app/qb</result></data>");
         return WRITTEN(m, Result);
     },
     "/Apps/Quibbet.app/qb", 21},
    {"escaped: a specifier with markup",
     [] {
         // The three markup characters grow to 4, 4 and 5, so six characters become 16 and the
         // size is 71 + 16 = 87.
         IsAppInstalledMessage m;
         m.SetTargetSpecifier("a<b>&c");
         return DataOf(m);
     },
     "<data><targetSpecifier>a&lt;b&gt;&amp;c</targetSpecifier><result>false</result></data>", 87},

    // Launching.
    {"a fresh LaunchApp message", [] { return DataOf(LaunchAppMessage()); },
     "<data><targetSpecifier></targetSpecifier><cmdLine></cmdLine><focus>false</focus>"
     "<result>false</result></data>",
     110},
    {"a LaunchApp question with a command line and focus",
     [] {
         // 110 + 7 for the specifier + 11 for the command line - 1 for "true" = 127. The setters
         // run in another order than the elements are written.
         LaunchAppMessage m;
         m.SetTargetSpecifier("quibbet");
         m.SetFocus(true);
         m.SetCmdLine("--file=x.qb");
         return DataOf(m);
     },
     "<data><targetSpecifier>quibbet</targetSpecifier><cmdLine>--file=x.qb</cmdLine>"
     "<focus>true</focus><result>false</result></data>",
     127},
    {"a LaunchApp answer without a command line",
     [] {
         // The missing command line comes back as an empty element, so the written body is longer
         // than the one that was read: 110 + 7 - 2 = 115.
         return DataOf(
             Read<LaunchAppMessage>("<data><targetSpecifier>quibbet</targetSpecifier>"
                                    "<focus>true</focus><result>true</result></data>"));
     },
     "<data><targetSpecifier>quibbet</targetSpecifier><cmdLine></cmdLine><focus>true</focus>"
     "<result>true</result></data>",
     115},
    {"escaped: a command line of white space only",
     [] {
         // Only the first character becomes a reference. That is enough to keep a reader from
         // dropping the value as mere white space, so the space after it stays as it is: 4 + 1
         // characters, and 110 + 5 = 115.
         LaunchAppMessage m;
         m.SetCmdLine("\t ");
         return DataOf(m);
     },
     "<data><targetSpecifier></targetSpecifier><cmdLine>&#9; </cmdLine><focus>false</focus>"
     "<result>false</result></data>",
     115},

    // The list of target specifiers.
    {"a fresh GetTargetSpecifiers message", [] { return DataOf(GetTargetSpecifiersMessage()); },
     "<data><result></result></data>", 31},
    {"a list of two specifiers written back",
     [] {
         // Each entry adds 35 characters of tags and its own text to the empty list's 31: 31 + 42
         // + 43 = 116.
         return DataOf(Read<GetTargetSpecifiersMessage>(
             "<data><result><targetSpecifier>quibbet</targetSpecifier>"
             "<targetSpecifier>noxeline</targetSpecifier></result></data>"));
     },
     "<data><result><targetSpecifier>quibbet</targetSpecifier>"
     "<targetSpecifier>noxeline</targetSpecifier></result></data>",
     116},
    {"an empty specifier in the list",
     [] {
         // An entry with an empty text is still an entry and is not dropped: 31 + 35 = 66.
         return DataOf(
             Read<GetTargetSpecifiersMessage>("<data><result><targetSpecifier/></result></data>"));
     },
     "<data><result><targetSpecifier></targetSpecifier></result></data>", 66},

    // The endpoint list.
    {"a fresh endpoint list", [] { return DataOf(GetEndPointsMessage()); },
     "<data><result><source><endPoint><endPointId>INVALID</endPointId><appId>INVALID</appId>"
     "</endPoint></source><endPoints></endPoints></result></data>",
     146},
    {"an endpoint-list answer written back",
     [] {
         // The list stands before the source here and after it in the output, so reading goes by
         // name and writing by a fixed order. Two ids of 4 characters replace INVALID twice, 146 -
         // 6 = 140, and the endpoint in the list adds 69, which makes 209.
         return DataOf(Read<GetEndPointsMessage>(
             "<data><result><endPoints><endPoint><endPointId>:1.7</endPointId><appId>NOXE"
             "</appId></endPoint></endPoints><source><endPoint><endPointId>:1.9</endPointId>"
             "<appId>QUIB</appId></endPoint></source></result></data>"));
     },
     "<data><result><source><endPoint><endPointId>:1.9</endPointId><appId>QUIB</appId>"
     "</endPoint></source><endPoints><endPoint><endPointId>:1.7</endPointId><appId>NOXE"
     "</appId></endPoint></endPoints></result></data>",
     209},

    // Host messages.
    {"an unset payload", [] { return DataOf(HostMessage("tesral.HostMessage.T")); },
     "<data><payload></payload><payloadEncoding>BASE64</payloadEncoding></data>", 74},
    {"an empty payload keeps the encoder's line feed as it is",
     [] { return DataOf(Payload("", 0)); },
     "<data><payload>\n</payload><payloadEncoding>BASE64</payloadEncoding></data>", 75},
    {"a payload of three bytes", [] { return DataOf(Payload("abc", 3)); },
     "<data><payload>YWJj\n</payload><payloadEncoding>BASE64</payloadEncoding></data>", 79},
    {"a payload of 54 bytes ends in two line feeds",
     [] { return DataOf(Payload(std::string(54, '\xff').data(), 54)); },
     "<data><payload>"
     "////////////////////////////////////////////////////////////////////////\n\n"
     "</payload><payloadEncoding>BASE64</payloadEncoding></data>",
     148},
    {"a payload holding NUL bytes",
     [] {
         // The length of 3 takes in the NUL between the letters: the bytes 61 00 62 give YQBi.
         // Measured as a C string, the payload would end after the first letter.
         const HostMessage m = Payload("a\0b", 3);
         return DataOf(m);
     },
     "<data><payload>YQBi\n</payload><payloadEncoding>BASE64</payloadEncoding></data>", 79},
    {"an LQF3_BASE64 payload written back as read",
     [] {
         // No line feed follows QUJD here, because text read from a body is not encoded again, and
         // the encoding name is written back as it was read. The longer name adds 5 characters: 74
         // + 4 + 5 = 83.
         return DataOf(ReadHost(
             "<data><payload>QUJD</payload><payloadEncoding>LQF3_BASE64</payloadEncoding></data>"));
     },
     "<data><payload>QUJD</payload><payloadEncoding>LQF3_BASE64</payloadEncoding></data>", 83},
    {"a payload text read with markup is written escaped",
     [] {
         // The decoded text QU&JD is not BASE64, yet it is kept and written without being decoded
         // as a payload. Escaped it has 9 characters, so the size is 74 + 9 = 83.
         return DataOf(ReadHost(
             "<data><payload>QU&amp;JD</payload><payloadEncoding>BASE64</payloadEncoding></data>"));
     },
     "<data><payload>QU&amp;JD</payload><payloadEncoding>BASE64</payloadEncoding></data>", 83},

    // Suite messages.
    {"a new suite message", [] { return DataOf(SuiteMessage("tesral.SuiteMessage.T")); },
     "<data><payload></payload><payloadEncoding>BASE64</payloadEncoding><source><endPoint>"
     "<endPointId>INVALID</endPointId><appId>INVALID</appId></endPoint></source>"
     "<destinations></destinations></data>",
     195},
    {"a suite message with a payload, a source and a destination",
     [] {
         // This payload is passed without a length and gives the same text as the three bytes of a
         // host message. From the new message's 195, the encoded payload adds 5, the source loses
         // 6 and the destination adds 69: 263.
         SuiteMessage m("tesral.SuiteMessage.T");
         m.SetPayload("abc");
         m.SetSource(MakeEndPoint(":1.9", "QUIB"));
         m.SetDestination(MakeEndPoint(":1.7", "NOXE"));
         return DataOf(m);
     },
     "<data><payload>YWJj\n</payload><payloadEncoding>BASE64</payloadEncoding><source>"
     "<endPoint><endPointId>:1.9</endPointId><appId>QUIB</appId></endPoint></source>"
     "<destinations><endPoint><endPointId>:1.7</endPointId><appId>NOXE</appId></endPoint>"
     "</destinations></data>",
     263},
};

// Sizes equal the length plus 1 in every row by construction of Write; what each row pins is
// the text itself and the size the format gives for it.
TEST(WireTexts, EveryClassWritesExactlyTheTextAndSizeOfItsFormat) {
    for (const Row& row : ROWS) {
        // Run once for each row, so the text and the size checked below come from the same object
        // and the same write.
        const Written written = row.write();
        // EXPECT and not ASSERT, so one changed format does not hide the rows after it.
        EXPECT_EQ(written.text, row.text) << row.what;
        EXPECT_EQ(written.size, row.size) << row.what;
        // Checks the literal against its own hand-counted size, so a slip in the table can be told
        // from a change in a writer. strlen is enough because the text of each row holds no NUL;
        // payload bytes appear only in encoded form.
        EXPECT_EQ(std::strlen(row.text) + 1, row.size) << row.what << ": the row itself";
    }
}

}  // namespace
}  // namespace catalogue_test
