#include "XmlSink.h"

#include <algorithm>
#include <rapidxml/rapidxml.hpp>

namespace orvix {
namespace tesral {
namespace impl {

namespace {

using CharacterClasses = rapidxml::internal::lookup_tables<0>;

// Texts are scanned this many bytes at a time.
const std::size_t BLOCK = 64;

// The bytes that escaping replaces: "&", and "<" or ">" ("<" and ">" are the only bytes that
// read as ">" with their second bit set). Branch-free, so that the loops below become vector
// code.
unsigned char IsAmpersand(unsigned char c) {
    return c == '&';
}
unsigned char IsAngle(unsigned char c) {
    return (c | 2) == '>';
}

// The bytes that escaping adds to a text: 4 for each "&" ("&amp;"), 3 for each "<" or ">".
// Counted in fixed blocks.
uint64_t CountEscapeBytes(const char* text, std::size_t length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint64_t ampersands = 0;
    uint64_t angles = 0;
    for (; length >= BLOCK; length -= BLOCK, p += BLOCK) {
        unsigned char blockAmpersands = 0;
        unsigned char blockAngles = 0;
        for (std::size_t i = 0; i < BLOCK; ++i) {
            blockAmpersands = static_cast<unsigned char>(blockAmpersands + IsAmpersand(p[i]));
            blockAngles = static_cast<unsigned char>(blockAngles + IsAngle(p[i]));
        }
        ampersands += blockAmpersands;
        angles += blockAngles;
    }
    for (std::size_t i = 0; i < length; ++i) {
        ampersands += IsAmpersand(p[i]);
        angles += IsAngle(p[i]);
    }
    return ampersands * 4 + angles * 3;
}

// The white space that the parser drops when a text holds nothing else.
bool IsWhitespace(char c) {
    return CharacterClasses::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}

// A text made only of white space would read back as the empty text; its first character is
// then written as a character reference.
bool IsOnlyWhitespace(const char* text, std::size_t length) {
    if (length == 0) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (!IsWhitespace(text[i])) {
            return false;
        }
    }
    return true;
}

const char* WhitespaceReference(char c) {
    switch (c) {
        case '\t':
            return "&#9;";
        case '\n':
            return "&#10;";
        case '\r':
            return "&#13;";
        default:
            return "&#32;";
    }
}

// The reference that replaces a character in a written value, or null when it stays. `quotes`
// names the quotes that are replaced as well: both in printed character data, the one around an
// attribute value, none in a plain value.
const char* ReferenceFor(char c, const char* quotes) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return std::strchr(quotes, '"') != nullptr ? "&quot;" : nullptr;
        case '\'':
            return std::strchr(quotes, '\'') != nullptr ? "&apos;" : nullptr;
        default:
            return nullptr;
    }
}

using Escaping = XmlSink::Escaping;

const char* QuotesFor(Escaping escaping) {
    return escaping == Escaping::PRINT ? "'\"" : "";
}

// The bytes that the quotes of printed character data add: 5 for each "'" and '"'.
uint64_t CountQuoteBytes(const char* text, std::size_t length) {
    uint64_t quotes = 0;
    for (std::size_t i = 0; i < length; ++i) {
        quotes += text[i] == '\'' || text[i] == '"';
    }
    return quotes * 5;
}

uint64_t EscapedLength(const char* text, std::size_t length, Escaping escaping) {
    if (escaping != Escaping::PAYLOAD && IsOnlyWhitespace(text, length)) {
        return length - 1 + std::strlen(WhitespaceReference(text[0]));
    }
    return length + CountEscapeBytes(text, length) +
           (escaping == Escaping::PRINT ? CountQuoteBytes(text, length) : 0);
}

// Whether a block of BLOCK bytes holds a byte that escaping replaces.
bool HasMarkup(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    unsigned char found = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) {
        found = static_cast<unsigned char>(found | IsAmpersand(p[i]) | IsAngle(p[i]));
    }
    return found != 0;
}

char* WriteEscaped(char* out, const char* text, std::size_t length, Escaping escaping) {
    if (escaping != Escaping::PAYLOAD && IsOnlyWhitespace(text, length)) {
        const char* reference = WhitespaceReference(text[0]);
        const std::size_t referenceLength = std::strlen(reference);
        std::memcpy(out, reference, referenceLength);
        std::memcpy(out + referenceLength, text + 1, length - 1);
        return out + referenceLength + length - 1;
    }
    const char* quotes = QuotesFor(escaping);
    std::size_t i = 0;
    while (i < length) {
        // Most texts (every base64 payload) hold no markup: they go in a block at a time, in
        // the same pass that looks for it.
        if (escaping != Escaping::PRINT && length - i >= BLOCK && !HasMarkup(text + i)) {
            std::memcpy(out, text + i, BLOCK);
            out += BLOCK;
            i += BLOCK;
            continue;
        }
        for (const std::size_t end = std::min(length, i + BLOCK); i < end; ++i) {
            const char* reference = ReferenceFor(text[i], quotes);
            if (reference == nullptr) {
                *out++ = text[i];
                continue;
            }
            const std::size_t referenceLength = std::strlen(reference);
            std::memcpy(out, reference, referenceLength);
            out += referenceLength;
        }
    }
    return out;
}

}  // namespace

void XmlSink::Markup(const char* text, std::size_t length) {
    if (m_out != nullptr) {
        std::memcpy(m_out, text, length);
        m_out += length;
    }
    m_length += length;
}

void XmlSink::Text(const char* value, Escaping escaping) {
    if (value != nullptr) {
        Text(value, std::strlen(value), escaping);
    }
}

void XmlSink::Text(const char* value, std::size_t length, Escaping escaping) {
    if (m_out != nullptr) {
        char* end = WriteEscaped(m_out, value, length, escaping);
        m_length += static_cast<uint64_t>(end - m_out);
        m_out = end;
    } else {
        m_length += EscapedLength(value, length, escaping);
    }
}

void XmlSink::AttributeValue(const char* value, std::size_t length) {
    const char quote = std::memchr(value, '"', length) != nullptr ? '\'' : '"';
    const char quotes[2] = {quote, '\0'};
    Markup(&quote, 1);
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char* reference = ReferenceFor(value[i], quotes);
        if (reference != nullptr) {
            Markup(value + run, i - run);
            Markup(reference);
            run = i + 1;
        }
    }
    Markup(value + run, length - run);
    Markup(&quote, 1);
}

void XmlSink::Element(const char* name, const char* value, Escaping escaping) {
    const std::size_t nameLength = std::strlen(name);
    Markup("<", 1);
    Markup(name, nameLength);
    Markup(">", 1);
    Text(value, escaping);
    Markup("</", 2);
    Markup(name, nameLength);
    Markup(">", 1);
}

void XmlSink::Terminate() {
    if (m_out != nullptr) {
        *m_out = '\0';
    }
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
