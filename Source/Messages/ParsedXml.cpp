#include "ParsedXml.h"

#include <TesralMessageLib.h>

#include <cstring>

#include "XmlScan.h"

namespace orvix {
namespace tesral {
namespace impl {

namespace {

using Document = rapidxml::xml_document<>;

// The document of this thread's last parse, emptied, for its next one.
thread_local std::unique_ptr<Document> t_spare;

std::unique_ptr<Document> TakeDocument() {
    return t_spare ? std::move(t_spare) : std::make_unique<Document>();
}

}  // namespace

bool ParsedXml::Prepare(const char* text, std::vector<char>& buffer) {
    if (text == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(text);
    buffer.assign(text, text + length + 1);
    // The parser recurses once per nesting level and builds a node of about 100 bytes for each
    // element and attribute, so a hostile text could exhaust the stack of the thread that
    // delivers it or the memory of the host; such a text is refused before the parser sees it.
    // Nodes cost memory only where they are dense: so many as one per BYTES_PER_NODE bytes
    // come on top of the fixed allowance, which keeps the memory within 8 times the text plus
    // a constant, and lets every text the library writes be read, however long its lists.
    return XmlScan::Prepare(buffer.data(), length, api::MessageUtil::MAX_XML_DEPTH,
                            api::MessageUtil::MAX_XML_ELEMENTS + length / BYTES_PER_NODE);
}

bool ParsedXml::Parse(rapidxml::xml_document<>& document, std::vector<char>& buffer) {
    try {
        document.parse<rapidxml::parse_no_data_nodes>(buffer.data());
    } catch (...) {
        return false;
    }
    return true;
}

ParsedXml::ParsedXml(const char* text, bool keepSource)
    : m_document(TakeDocument()), m_source(nullptr), m_parsed(false) {
    if (!Prepare(text, m_text)) {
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
    m_parsed = Parse(*m_document, m_text);
}

ParsedXml::~ParsedXml() {
    if (!t_spare) {
        // Its nodes and the pools beyond the first go; the first stays for the next parse.
        m_document->clear();
        t_spare = std::move(m_document);
    }
}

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
