#include "XmlSink.h"

#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace impl {

void XmlSink::Markup(const char* text, std::size_t length) {
    if (m_out != nullptr) {
        std::memcpy(m_out, text, length);
        m_out += length;
    }
    m_length += length;
}

void XmlSink::Text(const char* value) {
    if (value != nullptr) {
        Text(value, std::strlen(value));
    }
}

void XmlSink::Text(const char* value, std::size_t length) {
    if (m_out != nullptr) {
        char* end = TesralMessageCommon::WriteEscaped(m_out, value, length);
        m_length += static_cast<uint64_t>(end - m_out);
        m_out = end;
    } else {
        m_length += TesralMessageCommon::GetEscapedLength(value, length);
    }
}

void XmlSink::Element(const char* name, const char* value) {
    const std::size_t nameLength = std::strlen(name);
    Markup("<", 1);
    Markup(name, nameLength);
    Markup(">", 1);
    Text(value);
    Markup("</", 2);
    Markup(name, nameLength);
    Markup(">", 1);
}

void XmlSink::Terminate() {
    if (m_out != nullptr) {
        *m_out = '\0';
    }
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
