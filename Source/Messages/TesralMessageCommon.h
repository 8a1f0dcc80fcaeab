// Internal utilities shared by every message class: owned texts and the buffer convention, the
// text forms of the enumerations, endpoint arrays, the XML reading helpers and the application
// table. The writer with its escaping is XmlSink, the printer XmlPrinter, and the pre-scan and
// the parse ParsedXml. Everything is static and stateless (the table is read-only after
// the library is loaded), so any thread may call it on objects it alone changes.
#ifndef TESRAL_MESSAGE_COMMON_H
#define TESRAL_MESSAGE_COMMON_H

#include <TesralMessageLib.h>

#include <cstddef>
#include <map>
#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

using api::EncodingFormat;
using api::EndPoint;
using api::MessageScope;

class TesralMessageCommon {
public:
    // Owned texts are heap blocks allocated with new[] and released with delete[].
    static void SetString(const char* source, uint64_t size, char** owner);
    static void SetString(const char* source, char** owner);
    // The same for the owning pointers that hold the message classes' private texts.
    static void SetString(const char* source, uint64_t size, std::unique_ptr<char[]>* owner);
    static void SetString(const char* source, std::unique_ptr<char[]>* owner);
    // A copy of a NUL-terminated text, or null for null.
    static std::unique_ptr<char[]> CopyString(const char* source);
    static uint64_t GetStringSize(const char* text, bool countTerminator);
    static void GetString(char* destination, const char* source, uint64_t size);
    static void GetString(char* destination, const char* source);
    static std::string GetStlString(const char* text);

    static uint64_t GetScopeStrSize(MessageScope scope);
    static void ToScopeStr(MessageScope scope, char* destination);
    static uint64_t GetEncodingFormatStrSize(EncodingFormat encoding);
    static void ToEncodingFormatStr(EncodingFormat encoding, char* destination);
    static EncodingFormat StringToEncodingFormat(const char* text);

    // Endpoint arrays are allocated with new[] and held by an owning pointer.
    static void SetEndPoints(const EndPoint* source, uint64_t count,
                             std::unique_ptr<EndPoint[]>* owner);
    static void GetEndPoints(EndPoint* destination, const EndPoint* source, uint64_t count);

    // Copies a composed text into a caller buffer (ignored when null).
    static void CopyOut(char* destination, const std::string& text);

    // The one XML reader configuration (parse_no_data_nodes) on a private copy of the text,
    // prepared and parsed by ParsedXml: refused beyond its limits of depth and nodes,
    // references to NUL read as U+FFFD.
    static bool ParseXml(rapidxml::xml_document<>& document, const char* text,
                         std::vector<char>& buffer);
    // The <endPoint> children of `node`, each printed again (XmlPrinter) and read by
    // EndPoint::Create; unreadable ones are INVALID_ENDPOINT at their place.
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
