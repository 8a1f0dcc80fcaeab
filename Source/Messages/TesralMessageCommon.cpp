#include "TesralMessageCommon.h"

#include <cstring>
#include <iterator>
#include <memory>

#include "XmlScan.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

const std::map<std::string, std::string> s_appIdToSpecifierMap = {
    {"TWEL", "twelkin"},   {"GOMB", "gombrel"},  {"ZUNT", "zuntaro"}, {"KEBO", "kebolt"},
    {"MARQ", "marquelle"}, {"NOXE", "noxeline"}, {"QUIB", "quibbet"}, {"QUIX", "quibbet"},
    {"SOLT", "soltane"},   {"WERA", "weravane"},
};

namespace {

const char* const SCOPE_HOST = "HOST";
const char* const SCOPE_SUITE = "SUITE";
const char* const ENCODING_BASE64 = "BASE64";
const char* const ENCODING_LQF3_BASE64 = "LQF3_BASE64";

using CharacterClasses = rapidxml::internal::lookup_tables<0>;

// The bytes that escaping adds to a text: 4 for each "&" ("&amp;"), 3 for each "<" or ">".
// Counted in fixed blocks, which the compiler turns into vector code.
uint64_t CountEscapeBytes(const char* text, std::size_t length) {
    const std::size_t BLOCK = 64;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    uint64_t ampersands = 0;
    uint64_t angles = 0;
    for (; length >= BLOCK; length -= BLOCK, p += BLOCK) {
        unsigned char blockAmpersands = 0;
        unsigned char blockAngles = 0;
        for (std::size_t i = 0; i < BLOCK; ++i) {
            blockAmpersands = static_cast<unsigned char>(blockAmpersands + (p[i] == '&'));
            blockAngles = static_cast<unsigned char>(blockAngles + ((p[i] | 2) == '>'));
        }
        ampersands += blockAmpersands;
        angles += blockAngles;
    }
    for (std::size_t i = 0; i < length; ++i) {
        ampersands += p[i] == '&';
        angles += (p[i] | 2) == '>';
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

// The reference that replaces a character in a written value, or null when it stays; `quote` is
// the quote around an attribute value, or NUL in character data.
const char* ReferenceFor(char c, char quote) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        default:
            return c == quote ? (c == '"' ? "&quot;" : "&apos;") : nullptr;
    }
}

// An attribute value between quotes, as the parser's printer writes it: in double quotes unless
// it holds one, the markup characters and that quote as references.
void WriteAttributeValue(XmlSink& sink, const char* value, std::size_t length) {
    const char quote = std::memchr(value, '"', length) != nullptr ? '\'' : '"';
    sink.Markup(&quote, 1);
    std::size_t run = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char* reference = ReferenceFor(value[i], quote);
        if (reference != nullptr) {
            sink.Markup(value + run, i - run);
            sink.Markup(reference);
            run = i + 1;
        }
    }
    sink.Markup(value + run, length - run);
    sink.Markup(&quote, 1);
}

}  // namespace

void TesralMessageCommon::SetString(const char* source, uint64_t size, char** owner) {
    if (owner == nullptr) {
        return;
    }
    // The copy is made before the old block goes, so that a failed allocation leaves the old
    // contents, and a source inside the old block is still readable.
    char* copy = nullptr;
    if (source != nullptr && size != 0) {
        copy = new char[size];
        std::memcpy(copy, source, size);
    }
    delete[] * owner;
    *owner = copy;
}

void TesralMessageCommon::SetString(const char* source, char** owner) {
    SetString(source, source != nullptr ? std::strlen(source) + 1 : 0, owner);
}

uint64_t TesralMessageCommon::GetStringSize(const char* text, bool countTerminator) {
    return (text != nullptr ? std::strlen(text) : 0) + (countTerminator ? 1 : 0);
}

void TesralMessageCommon::GetString(char* destination, const char* source, uint64_t size) {
    if (destination == nullptr) {
        return;
    }
    if (source != nullptr && size != 0) {
        std::memcpy(destination, source, size);
    } else {
        destination[0] = '\0';
    }
}

void TesralMessageCommon::GetString(char* destination, const char* source) {
    if (destination == nullptr) {
        return;
    }
    if (source != nullptr) {
        std::memcpy(destination, source, std::strlen(source) + 1);
    } else {
        destination[0] = '\0';
    }
}

std::string TesralMessageCommon::GetStlString(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

uint64_t TesralMessageCommon::GetScopeStrSize(MessageScope scope) {
    return scope == api::HOST ? 5 : 6;
}

void TesralMessageCommon::ToScopeStr(MessageScope scope, char* destination) {
    GetString(destination, scope == api::HOST ? SCOPE_HOST : SCOPE_SUITE);
}

uint64_t TesralMessageCommon::GetEncodingFormatStrSize(EncodingFormat encoding) {
    return encoding == api::LQF3_BASE64 ? 12 : 7;
}

void TesralMessageCommon::ToEncodingFormatStr(EncodingFormat encoding, char* destination) {
    GetString(destination, encoding == api::LQF3_BASE64 ? ENCODING_LQF3_BASE64 : ENCODING_BASE64);
}

EncodingFormat TesralMessageCommon::StringToEncodingFormat(const char* text) {
    return text != nullptr && std::strcmp(text, ENCODING_LQF3_BASE64) == 0 ? api::LQF3_BASE64
                                                                           : api::BASE64;
}

void TesralMessageCommon::SetEndPoints(const EndPoint* source, uint64_t count, EndPoint** owner) {
    if (owner == nullptr) {
        return;
    }
    // As with texts: the replacement is complete before the old array goes.
    std::unique_ptr<EndPoint[]> copy;
    if (source != nullptr && count != 0) {
        copy.reset(new EndPoint[count]);
        for (uint64_t i = 0; i < count; ++i) {
            copy[i] = source[i];
        }
    }
    delete[] * owner;
    *owner = copy.release();
}

void TesralMessageCommon::GetEndPoints(EndPoint* destination, const EndPoint* source,
                                       uint64_t count) {
    if (destination == nullptr || source == nullptr) {
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        destination[i] = source[i];
    }
}

uint64_t TesralMessageCommon::GetEscapedLength(const char* text, std::size_t length) {
    if (IsOnlyWhitespace(text, length)) {
        return length - 1 + std::strlen(WhitespaceReference(text[0]));
    }
    return length + CountEscapeBytes(text, length);
}

char* TesralMessageCommon::WriteEscaped(char* out, const char* text, std::size_t length) {
    if (IsOnlyWhitespace(text, length)) {
        const char* reference = WhitespaceReference(text[0]);
        const std::size_t referenceLength = std::strlen(reference);
        std::memcpy(out, reference, referenceLength);
        std::memcpy(out + referenceLength, text + 1, length - 1);
        return out + referenceLength + length - 1;
    }
    // Most texts (every base64 payload) hold no markup and go in as they are.
    if (CountEscapeBytes(text, length) == 0) {
        std::memcpy(out, text, length);
        return out + length;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char* reference = ReferenceFor(text[i], '\0');
        if (reference == nullptr) {
            *out++ = text[i];
            continue;
        }
        const std::size_t referenceLength = std::strlen(reference);
        std::memcpy(out, reference, referenceLength);
        out += referenceLength;
    }
    return out;
}

void TesralMessageCommon::AppendEscaped(std::string& out, const char* text) {
    if (text == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(text);
    const std::size_t start = out.size();
    out.resize(start + GetEscapedLength(text, length));
    WriteEscaped(&out[start], text, length);
}

uint64_t TesralMessageCommon::GetEscapedLength(const char* text) {
    return text != nullptr ? GetEscapedLength(text, std::strlen(text)) : 0;
}

void TesralMessageCommon::CopyOut(char* destination, const std::string& text) {
    if (destination == nullptr) {
        return;
    }
    std::memcpy(destination, text.c_str(), text.size() + 1);
}

bool TesralMessageCommon::PrepareXml(const char* text, std::vector<char>& buffer) {
    if (text == nullptr) {
        return false;
    }
    buffer.assign(text, text + std::strlen(text) + 1);
    // The parser recurses once per nesting level and builds a node of about 100 bytes for each
    // element and attribute, so a hostile text could exhaust the stack of the thread that
    // delivers it or the memory of the host; such a text is refused before the parser sees it.
    return XmlScan::Prepare(buffer.data(), MAX_XML_DEPTH, MAX_XML_ELEMENTS);
}

bool TesralMessageCommon::ParsePrepared(rapidxml::xml_document<>& document,
                                        std::vector<char>& buffer) {
    try {
        document.parse<rapidxml::parse_no_data_nodes>(buffer.data());
    } catch (...) {
        return false;
    }
    return true;
}

bool TesralMessageCommon::ParseXml(rapidxml::xml_document<>& document, const char* text,
                                   std::vector<char>& buffer) {
    return PrepareXml(text, buffer) && ParsePrepared(document, buffer);
}

void TesralMessageCommon::WriteElement(XmlSink& sink, const rapidxml::xml_node<>& element) {
    // Without recursion, so that a deep element needs no more stack than a flat one.
    const rapidxml::xml_node<>* node = &element;
    const auto close = [&sink](const rapidxml::xml_node<>& n) {
        sink.Markup("</", 2);
        sink.Markup(n.name(), n.name_size());
        sink.Markup(">", 1);
    };
    for (;;) {
        sink.Markup("<", 1);
        sink.Markup(node->name(), node->name_size());
        for (const rapidxml::xml_attribute<>* attribute = node->first_attribute();
             attribute != nullptr; attribute = attribute->next_attribute()) {
            sink.Markup(" ", 1);
            sink.Markup(attribute->name(), attribute->name_size());
            sink.Markup("=", 1);
            WriteAttributeValue(sink, attribute->value(), attribute->value_size());
        }
        const rapidxml::xml_node<>* child = node->first_node();
        if (child != nullptr) {
            // As the parser's printer does, an element with children prints only its children.
            sink.Markup(">", 1);
            node = child;
            continue;
        }
        if (node->value_size() == 0) {
            sink.Markup("/>", 2);
        } else {
            sink.Markup(">", 1);
            sink.Text(node->value(), node->value_size());
            close(*node);
        }
        // Up to the next element to open, closing the finished ones.
        while (node != &element && node->next_sibling() == nullptr) {
            node = node->parent();
            close(*node);
        }
        if (node == &element) {
            return;
        }
        node = node->next_sibling();
    }
}

std::string TesralMessageCommon::PrintXml(const rapidxml::xml_node<>& node) {
    return XmlString([&node](XmlSink& sink) { WriteElement(sink, node); });
}

std::vector<EndPoint> TesralMessageCommon::ParseEndPointsFromXml(rapidxml::xml_node<>* node) {
    std::vector<EndPoint> endPoints;
    if (node == nullptr) {
        return endPoints;
    }
    for (rapidxml::xml_node<>* child = node->first_node("endPoint"); child != nullptr;
         child = child->next_sibling("endPoint")) {
        endPoints.push_back(EndPoint::Create(PrintXml(*child).c_str()));
    }
    return endPoints;
}

std::string TesralMessageCommon::AppIdToSpecifier(const std::string& appId) {
    const auto row = s_appIdToSpecifierMap.find(appId);
    return row != s_appIdToSpecifierMap.end() ? row->second : std::string();
}

std::string TesralMessageCommon::GetSpecifierName(const std::string& targetSpecifier) {
    return targetSpecifier.substr(0, targetSpecifier.find('-'));
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
