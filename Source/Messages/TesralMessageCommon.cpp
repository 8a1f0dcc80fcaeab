#include "TesralMessageCommon.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <rapidxml/rapidxml_print.hpp>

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
// The characters that the XML writer replaces.
const char* const MARKUP_CHARACTERS = "&<>";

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

bool IsWhitespace(char c) {
    return CharacterClasses::lookup_whitespace[static_cast<unsigned char>(c)] != 0;
}
bool IsNodeNameCharacter(char c) {
    return CharacterClasses::lookup_node_name[static_cast<unsigned char>(c)] != 0;
}
bool IsAttributeNameCharacter(char c) {
    return CharacterClasses::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}
const char* SkipWhitespace(const char* p) {
    while (IsWhitespace(*p)) {
        ++p;
    }
    return p;
}

// Whether the parser would nest no deeper than `limit` elements in the text. RapidXML recurses
// once per open element, so the text is walked the way the parser walks it, without recursion:
// markup that cannot hold elements (comments, CDATA, processing instructions, DOCTYPE, quoted
// attribute values) is skipped by the same rules, and every other "<" either opens, closes or
// self-closes an element. The walk stops at the first place where the parser would throw, as
// the parser never gets deeper than it is there; counting a closing tag at the top level as
// nothing only ever counts deeper than the parser does.
bool IsNestingWithin(const char* text, uint64_t limit) {
    uint64_t depth = 0;
    const char* p = text;
    for (;;) {
        // Character data and white space, at any level, run up to the next "<".
        p = std::strchr(p, '<');
        if (p == nullptr) {
            return true;
        }
        ++p;
        if (*p == '/') {
            p = std::strchr(p, '>');
            if (p == nullptr) {
                return true;
            }
            ++p;
            if (depth > 0) {
                --depth;
            }
        } else if (*p == '?') {
            // Declaration or processing instruction: up to "?>", searched after the "?".
            p = std::strstr(p + 1, "?>");
            if (p == nullptr) {
                return true;
            }
            p += 2;
        } else if (*p == '!') {
            if (p[1] == '-' && p[2] == '-') {
                p = std::strstr(p + 3, "-->");
                if (p == nullptr) {
                    return true;
                }
                p += 3;
            } else if (std::strncmp(p + 1, "[CDATA[", 7) == 0) {
                p = std::strstr(p + 8, "]]>");
                if (p == nullptr) {
                    return true;
                }
                p += 3;
            } else if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && IsWhitespace(p[8])) {
                p += 9;
                while (*p != '>') {
                    if (*p == '\0') {
                        return true;
                    }
                    if (*p == '[') {
                        ++p;
                        uint64_t brackets = 1;
                        while (brackets > 0) {
                            if (*p == '\0') {
                                return true;
                            }
                            if (*p == '[') {
                                ++brackets;
                            } else if (*p == ']') {
                                --brackets;
                            }
                            ++p;
                        }
                    } else {
                        ++p;
                    }
                }
                ++p;
            } else {
                p = std::strchr(p + 1, '>');
                if (p == nullptr) {
                    return true;
                }
                ++p;
            }
        } else {
            // An element: its name, then attributes whose quoted values may hold anything but
            // their own quote, then ">" (open) or "/>" (self-closed).
            const char* name = p;
            while (IsNodeNameCharacter(*p)) {
                ++p;
            }
            if (p == name) {
                return true;
            }
            p = SkipWhitespace(p);
            while (IsAttributeNameCharacter(*p)) {
                while (IsAttributeNameCharacter(*p)) {
                    ++p;
                }
                p = SkipWhitespace(p);
                if (*p != '=') {
                    return true;
                }
                p = SkipWhitespace(p + 1);
                const char quote = *p;
                if (quote != '\'' && quote != '"') {
                    return true;
                }
                p = std::strchr(p + 1, quote);
                if (p == nullptr) {
                    return true;
                }
                p = SkipWhitespace(p + 1);
            }
            if (*p == '>') {
                ++p;
                ++depth;
                if (depth > limit) {
                    return false;
                }
            } else if (*p == '/' && p[1] == '>') {
                p += 2;
            } else {
                return true;
            }
        }
    }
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

void TesralMessageCommon::AppendEscaped(std::string& out, const char* text) {
    if (text == nullptr) {
        return;
    }
    const std::size_t length = std::strlen(text);
    // Most texts (every base64 payload) hold no markup and go in as they are.
    if (CountEscapeBytes(text, length) == 0) {
        out.append(text, length);
        return;
    }
    const char* p = text;
    for (;;) {
        const std::size_t run = std::strcspn(p, MARKUP_CHARACTERS);
        out.append(p, run);
        p += run;
        switch (*p) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            default:
                return;
        }
        ++p;
    }
}

uint64_t TesralMessageCommon::GetEscapedLength(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const std::size_t length = std::strlen(text);
    return length + CountEscapeBytes(text, length);
}

void TesralMessageCommon::CopyOut(char* destination, const std::string& text) {
    if (destination == nullptr) {
        return;
    }
    std::memcpy(destination, text.c_str(), text.size() + 1);
}

bool TesralMessageCommon::ParseXml(rapidxml::xml_document<>& document, const char* text,
                                   std::vector<char>& buffer) {
    if (text == nullptr) {
        return false;
    }
    buffer.assign(text, text + std::strlen(text) + 1);
    // The parser recurses once per nesting level, so a hostile text could exhaust the stack of
    // the thread that delivers it; such a text is refused before the parser sees it.
    if (!IsNestingWithin(buffer.data(), MAX_XML_DEPTH)) {
        return false;
    }
    try {
        document.parse<rapidxml::parse_no_data_nodes>(buffer.data());
    } catch (...) {
        return false;
    }
    return true;
}

std::string TesralMessageCommon::PrintXml(const rapidxml::xml_node<>& node) {
    std::string text;
    rapidxml::print(std::back_inserter(text), node, rapidxml::print_no_indenting);
    return text;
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
