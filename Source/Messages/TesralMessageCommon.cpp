/*
 * Implements the copying, sizing and conversion helpers that the message classes build on. Setters
 * complete a new block before they replace the old one, and getters copy into a buffer the caller
 * has sized with the matching size function. XML parsing goes through ParsedXml, and endpoint
 * lists are read by printing each child element back to text.
 */
#include "TesralMessageCommon.h"

#include <cstring>
#include <memory>
#include <utility>

#include "ParsedXml.h"
#include "XmlPrinter.h"

namespace orvix {
namespace tesral {
namespace impl {

// Two ids, QUIB and QUIX, share the specifier "quibbet", so the table cannot be inverted to one id
// per specifier.
const std::map<std::string, std::string> s_appIdToSpecifierMap = {
    {"TWEL", "twelkin"},   {"GOMB", "gombrel"},  {"ZUNT", "zuntaro"}, {"KEBO", "kebolt"},
    {"MARQ", "marquelle"}, {"NOXE", "noxeline"}, {"QUIB", "quibbet"}, {"QUIX", "quibbet"},
    {"SOLT", "soltane"},   {"WERA", "weravane"},
};

// The message classes hold their private texts and arrays in owning pointers, which keep the
// size and layout of the plain pointers they replace.
static_assert(sizeof(std::unique_ptr<char[]>) == sizeof(char*), "an owned text is one pointer");
static_assert(sizeof(std::unique_ptr<EndPoint[]>) == sizeof(EndPoint*),
              "an owned endpoint array is one pointer");
static_assert(sizeof(std::unique_ptr<std::unique_ptr<char[]>[]>) == sizeof(char**),
              "an owned list of texts is one pointer");

namespace {

const char* const SCOPE_HOST = "HOST";
const char* const SCOPE_SUITE = "SUITE";
const char* const ENCODING_BASE64 = "BASE64";
const char* const ENCODING_LQF3_BASE64 = "LQF3_BASE64";

}  // namespace

// Copies exactly size bytes and adds no terminator, so a caller storing text must count the NUL in
// size. A null source or a zero size clears the owner to null.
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

// The added one takes in the terminator: "abc" copies 4 bytes. An empty text therefore becomes a
// one-byte block, while null becomes a null owner.
void TesralMessageCommon::SetString(const char* source, char** owner) {
    SetString(source, source != nullptr ? std::strlen(source) + 1 : 0, owner);
}

void TesralMessageCommon::SetString(const char* source, uint64_t size,
                                    std::unique_ptr<char[]>* owner) {
    if (owner == nullptr) {
        return;
    }
    // As above: the copy is complete before the old block goes.
    std::unique_ptr<char[]> copy;
    if (source != nullptr && size != 0) {
        copy.reset(new char[size]);
        std::memcpy(copy.get(), source, size);
    }
    *owner = std::move(copy);
}

void TesralMessageCommon::SetString(const char* source, std::unique_ptr<char[]>* owner) {
    SetString(source, source != nullptr ? std::strlen(source) + 1 : 0, owner);
}

std::unique_ptr<char[]> TesralMessageCommon::CopyString(const char* source) {
    std::unique_ptr<char[]> copy;
    SetString(source, &copy);
    return copy;
}

// Null counts as empty: with the terminator, "abc" gives 4 and null gives 1.
uint64_t TesralMessageCommon::GetStringSize(const char* text, bool countTerminator) {
    return (text != nullptr ? std::strlen(text) : 0) + (countTerminator ? 1 : 0);
}

// Copies size bytes as they are, terminated only if the source range is. With a null source or
// zero size it still writes one NUL, so the buffer needs at least one byte.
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

// Needs a buffer of GetStringSize(source, true) bytes, since the terminator is copied too.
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

// The sizes are those of "HOST" and "SUITE" plus the terminator, 4 + 1 and 5 + 1. They must change
// together with the texts that ToScopeStr copies.
uint64_t TesralMessageCommon::GetScopeStrSize(MessageScope scope) {
    return scope == api::HOST ? 5 : 6;
}

void TesralMessageCommon::ToScopeStr(MessageScope scope, char* destination) {
    GetString(destination, scope == api::HOST ? SCOPE_HOST : SCOPE_SUITE);
}

// "LQF3_BASE64" takes 11 + 1 bytes and "BASE64" 6 + 1, matching what ToEncodingFormatStr writes.
uint64_t TesralMessageCommon::GetEncodingFormatStrSize(EncodingFormat encoding) {
    return encoding == api::LQF3_BASE64 ? 12 : 7;
}

void TesralMessageCommon::ToEncodingFormatStr(EncodingFormat encoding, char* destination) {
    GetString(destination, encoding == api::LQF3_BASE64 ? ENCODING_LQF3_BASE64 : ENCODING_BASE64);
}

// The match is exact and case-sensitive; null and unknown texts fall back to BASE64 without
// reporting an error.
EncodingFormat TesralMessageCommon::StringToEncodingFormat(const char* text) {
    return text != nullptr && std::strcmp(text, ENCODING_LQF3_BASE64) == 0 ? api::LQF3_BASE64
                                                                           : api::BASE64;
}

void TesralMessageCommon::SetEndPoints(const EndPoint* source, uint64_t count,
                                       std::unique_ptr<EndPoint[]>* owner) {
    if (owner == nullptr) {
        return;
    }
    // As with texts: the replacement is complete before the old array goes.
    std::unique_ptr<EndPoint[]> copy;
    if (source != nullptr && count != 0) {
        copy.reset(new EndPoint[count]);
        for (uint64_t i = 0; i < count; ++i) {
            // Elements are assigned one by one; if an assignment throws, the local owner frees the
            // partial array and the old one stays.
            copy[i] = source[i];
        }
    }
    *owner = std::move(copy);
}

// The destination must have room for count elements. Unlike GetString, a null source leaves it
// untouched.
void TesralMessageCommon::GetEndPoints(EndPoint* destination, const EndPoint* source,
                                       uint64_t count) {
    if (destination == nullptr || source == nullptr) {
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        destination[i] = source[i];
    }
}

void TesralMessageCommon::CopyOut(char* destination, const std::string& text) {
    if (destination == nullptr) {
        return;
    }
    // The length comes from the string object, so bytes after an embedded NUL are copied as well,
    // followed by the terminator.
    std::memcpy(destination, text.c_str(), text.size() + 1);
}

// The parse runs only if the preparation succeeds. The parsed nodes point into buffer instead of
// holding copies, so the caller must keep buffer alive and unchanged while it uses document.
bool TesralMessageCommon::ParseXml(rapidxml::xml_document<>& document, const char* text,
                                   std::vector<char>& buffer) {
    return ParsedXml::Prepare(text, buffer) && ParsedXml::Parse(document, buffer);
}

std::vector<EndPoint> TesralMessageCommon::ParseEndPointsFromXml(rapidxml::xml_node<>* node) {
    std::vector<EndPoint> endPoints;
    if (node == nullptr) {
        return endPoints;
    }
    // Visits only direct children named endPoint, in document order; other elements between them
    // are skipped.
    for (rapidxml::xml_node<>* child = node->first_node("endPoint"); child != nullptr;
         child = child->next_sibling("endPoint")) {
        // The printed string is a temporary that lives until the end of this statement, which
        // covers the Create call.
        endPoints.push_back(EndPoint::Create(XmlPrinter::Print(*child).c_str()));
    }
    return endPoints;
}

// An id that is not in the table gives an empty string; the lookup is case-sensitive.
std::string TesralMessageCommon::AppIdToSpecifier(const std::string& appId) {
    const auto row = s_appIdToSpecifierMap.find(appId);
    return row != s_appIdToSpecifierMap.end() ? row->second : std::string();
}

// Takes the part before the first '-', so "quibbet-21-x" gives "quibbet". Without a '-', find
// returns npos and substr yields the whole text; a leading '-' gives an empty name.
std::string TesralMessageCommon::GetSpecifierName(const std::string& targetSpecifier) {
    return targetSpecifier.substr(0, targetSpecifier.find('-'));
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
