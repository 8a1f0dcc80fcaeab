/*
 * Turns one received message into the text that monitor prints. XML output takes the library's own
 * text of the message and makes it fit for a terminal. The other two forms first gather the
 * message into one plain record, whatever its class, and format that: the line form shows a
 * shortened preview of the payload, the JSON form carries all of it. Nothing is kept between
 * messages except the chosen format.
 */
#include "MessagePrinter.h"

#include <glib.h>

#include <TesralMessageLib.hpp>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "TerminalText.h"

namespace tesral_tool {

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::HostMessage;
using orvix::tesral::api::MessageScope;
using orvix::tesral::api::SuiteMessage;
using orvix::tesral::api::TesralMessage;

namespace {

// What the printer needs of one message, whatever its class.
struct Shown {
    std::string type;
    // Points to a string literal, so it needs no owner.
    const char* scope;
    std::string appId;
    bool addressed = false;  // a suite message: source and destinations
    std::string source;
    // Stays empty for a suite message that names no destination; the line form then writes "all".
    std::vector<std::string> destinations;
    std::string bytes;  // the payload, or the <data> body
};

// The class of the message decides where the bytes come from. One that is neither a host nor a
// suite message has no payload accessor here, so its whole data text is taken and it counts as not
// addressed.
Shown Describe(const TesralMessage& message) {
    Shown shown;
    shown.type = tesral::Type(message);
    shown.scope = message.GetScope() == MessageScope::HOST ? "HOST" : "SUITE";
    shown.appId = tesral::AppId(message);
    if (const auto* host = dynamic_cast<const HostMessage*>(&message)) {
        shown.bytes = tesral::Payload(*host);
    } else if (const auto* suite = dynamic_cast<const SuiteMessage*>(&message)) {
        shown.addressed = true;
        shown.bytes = tesral::Payload(*suite);
        shown.source = tesral::Id(suite->GetSource());
        // The count sizes the array that the next call fills; with a count of zero the loop adds
        // nothing.
        std::vector<EndPoint> destinations(static_cast<size_t>(suite->GetDestinationCount()));
        suite->GetDestinations(destinations.data());
        for (const EndPoint& destination : destinations) {
            shown.destinations.push_back(tesral::Id(destination));
        }
    } else {
        shown.bytes = tesral::Text(message, &TesralMessage::GetDataSize, &TesralMessage::GetData);
    }
    return shown;
}

bool IsUtf8(const std::string& bytes) {
    // The explicit length makes a zero byte count as invalid, so such payloads are shown as hex or
    // base64. Empty input is valid.
    return g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
}

// Text is shown as text when all of it is printable; tabs and line ends are common in text
// payloads and are shown escaped, so that the preview stays on its line.
bool IsPrintableText(const std::string& bytes) {
    // Must come first: the GLib calls in the loop step by the lead byte of each character and rely
    // on valid UTF-8.
    if (!IsUtf8(bytes)) return false;
    for (const char* p = bytes.data(); p < bytes.data() + bytes.size(); p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        if (c != '\t' && c != '\n' && c != '\r' && !g_unichar_isprint(c)) return false;
    }
    return true;
}

// Expects text that IsPrintableText accepted, since it steps through it by whole characters.
std::string TextPreview(const std::string& text) {
    std::string preview = "\"";
    size_t characters = 0;
    for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
        // Counts characters of the payload, not bytes or escapes. The cut comes only when one more
        // character than the limit exists: at a limit of 3, "abc" is shown whole and "abcd" as
        // "abc"... with the dots outside the quotes.
        if (characters++ == MessagePrinter::PREVIEW_CHARACTERS) {
            return preview + "\"...";
        }
        switch (*p) {
            case '\t':
                preview += "\\t";
                break;
            case '\n':
                preview += "\\n";
                break;
            case '\r':
                preview += "\\r";
                break;
            case '"':
                preview += "\\\"";
                break;
            // Doubling the backslash keeps the preview unambiguous: a payload that holds a
            // backslash and an n differs from one that holds a line end.
            case '\\':
                preview += "\\\\";
                break;
            default:
                // Copies all bytes of the character, since one outside ASCII takes two to four.
                preview.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
        }
    }
    return preview + "\"";
}

std::string HexPreview(const std::string& bytes) {
    std::string preview = "hex ";
    const size_t shown = std::min(bytes.size(), MessagePrinter::PREVIEW_BYTES);
    for (size_t i = 0; i < shown; ++i) {
        char pair[3];
        // Without the cast a byte of 0x80 could be negative and print as ffffff80, which the
        // three-byte buffer would cut to "ff".
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
        preview += pair;
    }
    return bytes.size() > shown ? preview + "..." : preview;
}

// Local time of day for people reading along; JSON readers get the full UTC time.
std::string Clock(std::chrono::system_clock::time_point time, bool utcDate) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // The remainder is the part below a second: 1700000000123 ms since the epoch leaves 123.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()) % 1000;
    std::tm parts{};
    char text[40];
    if (utcDate) {
        gmtime_r(&seconds, &parts);
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    } else {
        localtime_r(&seconds, &parts);
        std::strftime(text, sizeof text, "%H:%M:%S", &parts);
    }
    char result[48];
    // Padding to three digits keeps the fraction correct: 7 ms is .007, not .7. The Z marks UTC
    // and is left off local times.
    std::snprintf(result, sizeof result, "%s.%03d%s", text, static_cast<int>(millis.count()),
                  utcDate ? "Z" : "");
    return result;
}

}  // namespace

std::string MessagePrinter::Render(const Received& received) const {
    switch (m_format) {
        case Format::JSON:
            return RenderJson(received);
        case Format::XML:
            return TerminalText::Xml(tesral::Xml(*received.message)) + "\n";
        // Leaves the switch for the return below, which also gives a value to a format outside the
        // enumeration.
        case Format::LINE:
            break;
    }
    return RenderLine(received);
}

std::string MessagePrinter::RenderLine(const Received& received) const {
    const Shown shown = Describe(*received.message);
    // Every text but the preview (which shows only printable text) is the sender's choice.
    std::string line = Clock(received.time, false) + " " + TerminalText::Plain(shown.type) + " " +
                       shown.scope + " " + TerminalText::Plain(shown.appId);
    // A suite message to two endpoints reads: time, type, SUITE, application id, source -> d1,d2,
    // then 2 bytes "hi". A host message goes straight from the application id to the size.
    if (shown.addressed) {
        line += " " + TerminalText::Plain(shown.source) + " ->";
        if (shown.destinations.empty()) line += " all";
        for (size_t i = 0; i < shown.destinations.size(); ++i) {
            line += (i == 0 ? " " : ",") + TerminalText::Plain(shown.destinations[i]);
        }
    }
    // Gives the full size, so a shortened preview does not hide how long the payload is. An empty
    // payload ends the line here.
    line += " " + std::to_string(shown.bytes.size()) + " bytes";
    if (!shown.bytes.empty()) {
        line += " " +
                (IsPrintableText(shown.bytes) ? TextPreview(shown.bytes) : HexPreview(shown.bytes));
    }
    return line + "\n";
}

std::string MessagePrinter::RenderJson(const Received& received) const {
    const Shown shown = Describe(*received.message);
    // The texts go in unchanged, without TerminalText, because the JSON writer escapes control
    // characters itself.
    nlohmann::ordered_json object = {
        {"time", Clock(received.time, true)},
        {"type", shown.type},
        {"scope", shown.scope},
        {"appId", shown.appId},
    };
    // Host messages lack these two members altogether, while a suite message to everyone has an
    // empty destinations array.
    if (shown.addressed) {
        object["source"] = shown.source;
        object["destinations"] = shown.destinations;
    }
    // Counts the raw bytes, not the length of the base64 text.
    object["size"] = shown.bytes.size();
    // The whole payload, so that a script can use it: as text when it is UTF-8, else base64.
    if (IsUtf8(shown.bytes)) {
        object["text"] = shown.bytes;
    } else {
        // GLib allocates the encoded text; the JSON object copies it before it is freed. The bytes
        // ff 00 become "/wA=". A reader finds either "text" or "base64", not both.
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(shown.bytes.data()),
                                         shown.bytes.size());
        object["base64"] = encoded;
        g_free(encoded);
    }
    // Texts from the bus need not be UTF-8; they are shown with replacement characters.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace tesral_tool
