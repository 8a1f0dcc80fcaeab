// How tesral monitor shows a message: the preview of each kind of payload, the addressing of
// suite messages, the body of other messages, and the JSON and XML forms.
#include <gtest/gtest.h>

#include <TesralMessageLib.hpp>
#include <nlohmann/json.hpp>

#include "MessagePrinter.h"
#include "TerminalText.h"

namespace tesral_tool {
namespace {

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::HostMessage;
using orvix::tesral::api::IsAppRunningMessage;
using orvix::tesral::api::MessageUtil;
using orvix::tesral::api::SuiteMessage;
using orvix::tesral::api::TesralMessage;

// The id is the bus name that the rendered text shows. The application id is set too, so a printer
// that mixed up the two would fail the comparisons below.
EndPoint At(const char* id, const char* appId) {
    EndPoint endPoint;
    endPoint.SetId(id);
    endPoint.SetAppId(appId);
    return endPoint;
}

// Takes ownership of the message, so it has to come from new and not be used through another
// owning pointer. The application id set here is the KEBO that the expected lines show as the
// sender.
Received Arrived(TesralMessage* message) {
    MessageUtil::SetAppId(*message, "KEBO");
    // 1.234 s after the epoch, so that the UTC time is known.
    return Received{std::chrono::system_clock::time_point(std::chrono::milliseconds(1234)),
                    std::unique_ptr<TesralMessage>(message)};
}

Received Host(const std::string& payload) {
    auto* message = new HostMessage("tesral.HostMessage.e2e.x");
    // The length is passed along with the pointer, so NUL bytes inside the payload count like
    // others.
    message->SetPayload(payload.data(), payload.size());
    return Arrived(message);
}

// An empty destination list is allowed and means a message to everyone, which the line shows as
// "-> all".
Received Suite(const std::string& payload, std::vector<EndPoint> destinations) {
    auto* message = new SuiteMessage("tesral.SuiteMessage.e2e.chat");
    message->SetPayload(payload.data(), payload.size());
    message->SetSource(At(":1.4", "KEBO"));
    message->SetDestinations(destinations.data(), destinations.size());
    return Arrived(message);
}

// The line without its local time of day.
std::string Line(const Received& received) {
    // The time of day depends on the time zone of the machine, so everything up to and including
    // the first space is cut. Without a space, find returns npos, npos + 1 wraps to 0, and the
    // whole line is kept for the failure output.
    const std::string line = MessagePrinter(MessagePrinter::Format::LINE).Render(received);
    return line.substr(line.find(' ') + 1);
}

TEST(MessagePrinter, ALineShowsTypeScopeSenderSizeAndAPreviewThatFitsTheLine) {
    // The length is given because the literal begins with a NUL, where a plain C string would end.
    // Seventeen bytes are one more than the hex preview holds: the expected text has 32 digits for
    // 16 bytes, then the dots.
    const std::string binary("\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10",
                             17);
    struct Case {
        std::string payload;
        std::string line;
    };
    // Sizes count bytes, not characters: the é takes two, so "héllo" has 6. A text preview holds
    // 60 characters of the x row, and the dots for the 61st follow the closing quote. One control
    // character without a short escape, such as the bell, turns the whole preview into hex.
    const Case cases[] = {
        {"hello", "tesral.HostMessage.e2e.x HOST KEBO 5 bytes \"hello\"\n"},
        {"", "tesral.HostMessage.e2e.x HOST KEBO 0 bytes\n"},
        // Line ends, tabs and quotes are escaped, so that one message stays one line.
        {"a\tb\n\"c\"\\", "tesral.HostMessage.e2e.x HOST KEBO 8 bytes \"a\\tb\\n\\\"c\\\"\\\\\"\n"},
        {"h\xc3\xa9llo", "tesral.HostMessage.e2e.x HOST KEBO 6 bytes \"h\xc3\xa9llo\"\n"},
        {std::string(61, 'x'),
         "tesral.HostMessage.e2e.x HOST KEBO 61 bytes \"" + std::string(60, 'x') + "\"...\n"},
        {binary,
         "tesral.HostMessage.e2e.x HOST KEBO 17 bytes hex "
         "000102030405060708090a0b0c0d0e0f...\n"},
        {"\xff\xfe", "tesral.HostMessage.e2e.x HOST KEBO 2 bytes hex fffe\n"},  // not UTF-8
        {"bell\x07", "tesral.HostMessage.e2e.x HOST KEBO 5 bytes hex 62656c6c07\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Line(Host(c.payload)), c.line);
    }
}

TEST(MessagePrinter, ASuiteLineNamesItsSourceAndDestinationsAndOtherMessagesShowTheirBody) {
    // Endpoints appear by id alone: the application ids QUIB and SOLT are absent from the expected
    // line.
    EXPECT_EQ(Line(Suite("hi", {At(":1.5", "QUIB"), At(":1.6", "SOLT")})),
              "tesral.SuiteMessage.e2e.chat SUITE KEBO :1.4 -> :1.5,:1.6 2 bytes \"hi\"\n");
    EXPECT_EQ(Line(Suite("hi", {})),
              "tesral.SuiteMessage.e2e.chat SUITE KEBO :1.4 -> all 2 bytes \"hi\"\n");

    auto* question = new IsAppRunningMessage();
    question->SetTargetSpecifier("quibbet");
    const Received received = Arrived(question);
    // The body is read from the message after Arrived has set its application id, so it is taken
    // from the same state that Render sees. The expectation below needs a body longer than 60
    // bytes whose first 60 need no escaping.
    const std::string body =
        tesral::Text(*received.message, &TesralMessage::GetDataSize, &TesralMessage::GetData);
    EXPECT_EQ(Line(received), "tesral.IsAppRunning SUITE KEBO " + std::to_string(body.size()) +
                                  " bytes \"" + body.substr(0, 60) + "\"...\n");
}

TEST(MessagePrinter, JsonCarriesTheWholePayloadAsTextOrBase64AndXmlTheWholeEnvelope) {
    const MessagePrinter json(MessagePrinter::Format::JSON);
    const auto suite = nlohmann::json::parse(json.Render(Suite("h\xc3\xa9", {At(":1.5", "Q")})));
    EXPECT_EQ(suite, nlohmann::json::parse(R"({"time": "1970-01-01T00:00:01.234Z",
        "type": "tesral.SuiteMessage.e2e.chat", "scope": "SUITE", "appId": "KEBO",
        "source": ":1.4", "destinations": [":1.5"], "size": 3, "text": "h\u00e9"})"));

    // The byte ff occurs in no UTF-8 text, so the payload has to go out as base64. The bits of 00
    // ff 01 regroup into the values 0, 15, 60 and 1, which are the letters AP8B.
    const std::string rendered = json.Render(Host(std::string("\x00\xff\x01", 3)));
    // The first line end has to be the last character, so a reader can take one object per line.
    EXPECT_EQ(rendered.find('\n'), rendered.size() - 1) << "not one line: " << rendered;
    const auto host = nlohmann::json::parse(rendered);
    EXPECT_EQ(host["base64"], "AP8B");
    EXPECT_FALSE(host.contains("text"));
    EXPECT_FALSE(host.contains("source"));

    const Received received = Host("hello");
    EXPECT_EQ(MessagePrinter(MessagePrinter::Format::XML).Render(received),
              tesral::Xml(*received.message) + "\n");
}

}  // namespace
TEST(TerminalText, ControlCharactersAndStrayBytesAreShownEscapedAndEverythingElseKept) {
    using tesral_tool::TerminalText;
    const struct {
        std::string text, plain, xml;
    } cases[] = {
        {"plain héllo", "plain héllo", "plain héllo"},
        {"\x1b[2J\x1b]0;t\x07", "\\x1b[2J\\x1b]0;t\\x07", "&#x1B;[2J&#x1B;]0;t&#x07;"},
        // C1 controls (CSI as U+009B), DEL, and a byte that starts no UTF-8 character.
        {"a\xc2\x9b"
         "1m\x7f\xff",
         "a\\u{9b}1m\\x7f\\xff", "a&#x9B;1m&#x7F;\xef\xbf\xbd"},
        // A backslash of the text itself stays distinguishable from an escape.
        {"a\\x1b", "a\\\\x1b", "a\\x1b"},
        {"tab\tline\nreturn\r", "tab\\x09line\\x0areturn\\x0d", "tab\tline\nreturn&#x0D;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TerminalText::Plain(c.text), c.plain);
        EXPECT_EQ(TerminalText::Xml(c.text), c.xml);
        // A changed plain form means a control character or stray byte in these rows, except where
        // only a backslash was doubled; that row has to report none.
        EXPECT_EQ(TerminalText::HasControl(c.text), c.plain != c.text && c.text != "a\\x1b");
    }
}

}  // namespace tesral_tool
