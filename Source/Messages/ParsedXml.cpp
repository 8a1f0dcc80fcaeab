#include "ParsedXml.h"

#include <cstring>

#include "TesralMessageCommon.h"
#include "XmlScan.h"

namespace orvix {
namespace tesral {
namespace impl {

ParsedXml::ParsedXml(const char* text, bool keepSource)
    : m_document(std::make_unique<rapidxml::xml_document<>>()), m_parsed(false) {
    m_parsed = TesralMessageCommon::ParseXml(*m_document, text, m_text);
    if (m_parsed && keepSource) {
        // The parse has changed its buffer in place; the prepared text is prepared again from
        // the original, which gives the same bytes at the same places.
        m_source.assign(text);
        XmlScan::Prepare(&m_source[0], TesralMessageCommon::MAX_XML_DEPTH,
                         TesralMessageCommon::MAX_XML_ELEMENTS);
        m_source.resize(std::strlen(m_source.c_str()));
    }
}

ParsedXml::~ParsedXml() = default;

rapidxml::xml_node<>* ParsedXml::Root(const char* name) {
    // A document whose parse failed must not be searched.
    return m_parsed ? m_document->first_node(name) : nullptr;
}

std::string ParsedXml::Source(const rapidxml::xml_node<>& element) const {
    // The element's name stands right after its "<", at the same place in the buffer as in the
    // prepared text: the parser decodes and terminates texts in place but never moves them.
    const std::size_t start = static_cast<std::size_t>(element.name() - m_text.data()) - 1;
    const char* begin = m_source.c_str() + start;
    const char* end = XmlScan::ElementEnd(begin);
    return end != nullptr ? std::string(begin, end) : std::string();
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
