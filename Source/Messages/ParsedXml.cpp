#include "ParsedXml.h"

#include <cstring>

#include "TesralMessageCommon.h"
#include "XmlScan.h"

namespace orvix {
namespace tesral {
namespace impl {

ParsedXml::ParsedXml(const char* text, bool keepSource)
    : m_document(std::make_unique<rapidxml::xml_document<>>()), m_source(nullptr), m_parsed(false) {
    if (!TesralMessageCommon::PrepareXml(text, m_text)) {
        return;
    }
    if (keepSource) {
        // The parse changes its buffer in place, so the prepared text is kept as it stands
        // before: as the caller's own text when preparing changed nothing (the usual case),
        // else as a copy.
        if (std::strcmp(m_text.data(), text) == 0) {
            m_source = text;
        } else {
            m_preparedCopy.assign(m_text.data());
            m_source = m_preparedCopy.c_str();
        }
    }
    m_parsed = TesralMessageCommon::ParsePrepared(*m_document, m_text);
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
    const char* begin = m_source + start;
    const char* end = XmlScan::ElementEnd(begin);
    return end != nullptr ? std::string(begin, end) : std::string();
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
