// One text parsed with the library's one reader configuration, kept together with the copy that
// its nodes point into; Prepare and Parse are that configuration's two steps, which
// TesralMessageCommon::ParseXml runs as well. Every reader of a message text starts
// here, so that the parse, its failure and the lookup of the top-level element are written once.
// The parser's state (its document, with a pool of 64 KiB) lives on the heap, so that reading
// takes little stack on whatever thread delivers a message; each thread keeps one emptied
// document for its next parse, since allocating and freeing one per message cost more than
// many a parse. Owns its document and buffer; not copyable; used and destroyed on the thread
// that made it.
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

    // One node (element or attribute) per so many bytes of a text is allowed on top of
    // MessageUtil::MAX_XML_ELEMENTS. The densest text that the library writes has one per 20
    // bytes (an endpoint with empty values: 3 nodes in 61 bytes); a node takes 56 to 96 bytes.
    static const uint64_t BYTES_PER_NODE = 16;

    // The private copy of `text` in `buffer`, prepared by XmlScan: false when the text is null
    // or refused (nested deeper than MessageUtil::MAX_XML_DEPTH, or holding more elements and
    // attributes than MAX_XML_ELEMENTS plus one per BYTES_PER_NODE bytes of the text), and then
    // it must not be parsed.
    static bool Prepare(const char* text, std::vector<char>& buffer);
    // Parses a prepared copy in place with parse_no_data_nodes; every failure gives false.
    static bool Parse(rapidxml::xml_document<>& document, std::vector<char>& buffer);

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
