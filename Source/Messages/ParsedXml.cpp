#include "ParsedXml.h"

#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace impl {

ParsedXml::ParsedXml(const char* text)
    : m_parsed(TesralMessageCommon::ParseXml(m_document, text, m_text)) {}

rapidxml::xml_node<>* ParsedXml::Root(const char* name) {
    // A document whose parse failed must not be searched.
    return m_parsed ? m_document.first_node(name) : nullptr;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
