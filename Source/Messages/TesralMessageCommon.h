// Internal utilities shared by every message class: owned texts and the buffer convention, the
// text forms of the enumerations, endpoint arrays, the one XML writer and the one XML reader,
// and the application table. Everything is static and stateless (the table is read-only after
// the library is loaded), so any thread may call it on objects it alone changes.
#ifndef TESRAL_MESSAGE_COMMON_H
#define TESRAL_MESSAGE_COMMON_H

#include <TesralMessageLib.h>

#include <cstddef>
#include <map>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

using api::EncodingFormat;
using api::EndPoint;
using api::MessageScope;

class TesralMessageCommon {
public:
    // Texts nested deeper than this, or holding more elements and attributes together than
    // this, are refused by ParseXml before the parser runs (see TesralMessageLib.h).
    static const uint64_t MAX_XML_DEPTH = api::MessageUtil::MAX_XML_DEPTH;
    static const uint64_t MAX_XML_ELEMENTS = api::MessageUtil::MAX_XML_ELEMENTS;

    // Owned texts are heap blocks allocated with new[] and released with delete[].
    static void SetString(const char* source, uint64_t size, char** owner);
    static void SetString(const char* source, char** owner);
    static uint64_t GetStringSize(const char* text, bool countTerminator);
    static void GetString(char* destination, const char* source, uint64_t size);
    static void GetString(char* destination, const char* source);
    static std::string GetStlString(const char* text);

    static uint64_t GetScopeStrSize(MessageScope scope);
    static void ToScopeStr(MessageScope scope, char* destination);
    static uint64_t GetEncodingFormatStrSize(EncodingFormat encoding);
    static void ToEncodingFormatStr(EncodingFormat encoding, char* destination);
    static EncodingFormat StringToEncodingFormat(const char* text);

    // Endpoint arrays are allocated with new[] and released with delete[].
    static void SetEndPoints(const EndPoint* source, uint64_t count, EndPoint** owner);
    static void GetEndPoints(EndPoint* destination, const EndPoint* source, uint64_t count);

    // The escaping of the one XML writer (XmlSink::Text): "&", "<" and ">" as references, and
    // the first character of a text made only of white space as a character reference, so that
    // the reader keeps it. GetEscapedLength is its size function: the number of bytes written.
    static uint64_t GetEscapedLength(const char* text, std::size_t length);
    static char* WriteEscaped(char* out, const char* text, std::size_t length);
    // The same for a NUL-terminated text appended to a string; null appends nothing.
    static void AppendEscaped(std::string& out, const char* text);
    static uint64_t GetEscapedLength(const char* text);
    // Copies a composed text into a caller buffer (ignored when null).
    static void CopyOut(char* destination, const std::string& text);

    // The one XML reader configuration (parse_no_data_nodes) on a private copy of the text,
    // prepared by XmlScan: refused beyond the limits above, references to NUL read as U+FFFD.
    static bool ParseXml(rapidxml::xml_document<>& document, const char* text,
                         std::vector<char>& buffer);
    // ParseXml in its two steps: the prepared copy (false when refused), then its parse.
    static bool PrepareXml(const char* text, std::vector<char>& buffer);
    static bool ParsePrepared(rapidxml::xml_document<>& document, std::vector<char>& buffer);
    // Prints one element as the parser's printer does without indenting (an element with
    // children prints only its children, one without content as <name/>), except that its text
    // values go through the one writer, so that the print parses back to the same element.
    static void WriteElement(XmlSink& sink, const rapidxml::xml_node<>& element);
    static std::string PrintXml(const rapidxml::xml_node<>& node);
    static std::vector<EndPoint> ParseEndPointsFromXml(rapidxml::xml_node<>* node);

    static std::string AppIdToSpecifier(const std::string& appId);
    static std::string GetSpecifierName(const std::string& targetSpecifier);
};

// Application id to specifier name; filled when the library is loaded, never changed after.
extern const std::map<std::string, std::string> s_appIdToSpecifierMap;

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_MESSAGE_COMMON_H
