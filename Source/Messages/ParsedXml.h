// One text parsed with the library's one reader configuration (TesralMessageCommon::ParseXml),
// kept together with the copy that its nodes point into. Every reader of a message text starts
// here, so that the parse, its failure and the lookup of the top-level element are written once.
// The parser's state (its document, with a pool of 64 KiB) lives on the heap, so that reading
// takes little stack on whatever thread delivers a message. Owns its document and buffer; not
// copyable; one thread at a time.
#ifndef TESRAL_PARSED_XML_H
#define TESRAL_PARSED_XML_H

#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class ParsedXml {
public:
    // A null text, or one that does not parse, gives an object without elements. With
    // keepSource, the prepared text is kept as well, for Source; the text must then outlive
    // this object.
    explicit ParsedXml(const char* text, bool keepSource = false);
    ParsedXml(const ParsedXml&) = delete;
    ParsedXml& operator=(const ParsedXml&) = delete;
    ~ParsedXml();

    // The first top-level element of that name (case-sensitive), or null.
    rapidxml::xml_node<>* Root(const char* name);

    // The text of one element of this document exactly as it stands in the (prepared) text,
    // from its start tag to the end of its closing tag. Only with keepSource.
    std::string Source(const rapidxml::xml_node<>& element) const;

private:
    std::unique_ptr<rapidxml::xml_document<>> m_document;
    std::vector<char> m_text;
    std::string m_preparedCopy;
    const char* m_source;  // the prepared text, for Source
    bool m_parsed;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_PARSED_XML_H
