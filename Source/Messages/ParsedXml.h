// One text parsed with the library's one reader configuration (TesralMessageCommon::ParseXml),
// kept together with the copy that its nodes point into. Every reader of a message text starts
// here, so that the parse, its failure and the lookup of the top-level element are written once.
// Owns its document and buffer; not copyable; one thread at a time.
#ifndef TESRAL_PARSED_XML_H
#define TESRAL_PARSED_XML_H

#include <rapidxml/rapidxml.hpp>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class ParsedXml {
public:
    // A null text, or one that does not parse, gives an object without elements.
    explicit ParsedXml(const char* text);
    ParsedXml(const ParsedXml&) = delete;
    ParsedXml& operator=(const ParsedXml&) = delete;

    // The first top-level element of that name (case-sensitive), or null.
    rapidxml::xml_node<>* Root(const char* name);

private:
    rapidxml::xml_document<> m_document;
    std::vector<char> m_text;
    bool m_parsed;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_PARSED_XML_H
