// The one XML writer of the library. Every body, envelope and element is written by one function
// that takes a sink: a counting sink gives the exact size of the text (GetDataSize, GetXmlSize),
// and a writing sink puts the same bytes into the caller's buffer (GetData, ToXml), so a size can
// never disagree with what is written. Text values are escaped here and only here, in one of the
// forms of Escaping; markup is copied as it is. A sink is a small value used by one thread.
#ifndef TESRAL_XML_SINK_H
#define TESRAL_XML_SINK_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink {
public:
    // Counts only.
    XmlSink() = default;
    // Writes at `out`, which must have room for what a counting pass of the same writer counted.
    explicit XmlSink(char* out) : m_out(out) {}

    void Markup(const char* text, std::size_t length);
    void Markup(const char* text) { Markup(text, std::strlen(text)); }
    // How a text value is escaped:
    // - VALUE, for every value the library writes: "&", "<" and ">" as references, and the first
    //   character of a text made only of white space as a character reference, which the reader
    //   would drop otherwise;
    // - PRINT, for character data printed again from a parsed element (a fault): as the parser's
    //   printer writes it, "&", "<", ">", "'" and '"' as references; white space as in VALUE;
    // - PAYLOAD, for base64 text: "&", "<" and ">" only. Its decoder skips white space anyway,
    //   so the line feed of an empty payload goes in as it is.
    enum class Escaping { VALUE, PRINT, PAYLOAD };

    // An escaped text value; null writes nothing.
    void Text(const char* value, Escaping escaping = Escaping::VALUE);
    void Text(const char* value, std::size_t length, Escaping escaping = Escaping::VALUE);
    // An attribute value between quotes, as the parser's printer writes it: in double quotes
    // unless it holds one, the markup characters and that quote as references.
    void AttributeValue(const char* value, std::size_t length);
    // "true" or "false", the one written form of a flag.
    void Flag(bool value) { Markup(FlagText(value)); }
    // <name>value</name> with the value escaped.
    void Element(const char* name, const char* value, Escaping escaping = Escaping::VALUE);
    // A part of `length` bytes that another writer fills in place with its text and a terminator;
    // the terminator is overwritten by whatever follows (a writer always ends with one).
    template <typename Fill>
    void Embed(uint64_t length, const Fill& fill) {
        if (m_out != nullptr) {
            fill(m_out);
            m_out += length;
        }
        m_length += length;
    }

    // A part that another writer fills in place with a NUL-terminated text, in a room of `room`
    // bytes (its terminator included); the part is the text up to its first NUL byte, and a
    // counting sink counts the whole room but the terminator.
    template <typename Fill>
    void EmbedText(uint64_t room, const Fill& fill) {
        if (m_out != nullptr) {
            fill(m_out);
            const std::size_t length = std::strlen(m_out);
            m_out += length;
            m_length += length;
        } else {
            m_length += room - 1;
        }
    }

    uint64_t Length() const { return m_length; }
    // Writes the terminator (not counted by Length).
    void Terminate();

    static const char* FlagText(bool value) { return value ? "true" : "false"; }
    // Only the exact bytes "true" read as set.
    static bool IsTrue(const char* value) {
        return value != nullptr && std::strcmp(value, "true") == 0;
    }

private:
    char* m_out = nullptr;
    uint64_t m_length = 0;
};

// The size of what `write` writes, plus 1 for the terminator.
template <typename Write>
uint64_t XmlSize(const Write& write) {
    XmlSink counter;
    write(counter);
    return counter.Length() + 1;
}

// Writes the text and its terminator into a buffer of XmlSize bytes; a null buffer is ignored.
template <typename Write>
void WriteXml(char* buffer, const Write& write) {
    if (buffer == nullptr) {
        return;
    }
    XmlSink sink(buffer);
    write(sink);
    sink.Terminate();
}

template <typename Write>
std::string XmlString(const Write& write) {
    std::string text(XmlSize(write), '\0');
    WriteXml(&text[0], write);
    text.pop_back();
    return text;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_XML_SINK_H
