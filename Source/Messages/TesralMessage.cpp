#include <TesralMessageLib.h>

#include <cstring>
#include <string>

#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::TesralMessageCommon;

namespace {

// "<message><extensionId></extensionId><type></type><scope></scope><appId></appId></message>"
const uint64_t ENVELOPE_TAGS_LENGTH = 89;

}  // namespace

const char* const TesralMessage::TYPE_PREFIX = "tesral.";

TesralMessage::TesralMessage() : m_scope(SUITE), m_type(nullptr), m_appId(nullptr) {
    TesralMessageCommon::SetString(TYPE_PREFIX, &m_type);
}

TesralMessage::TesralMessage(const TesralMessage& other)
    : m_scope(other.m_scope), m_type(nullptr), m_appId(nullptr) {
    TesralMessageCommon::SetString(other.m_type, &m_type);
    try {
        TesralMessageCommon::SetString(other.m_appId, &m_appId);
    } catch (...) {
        delete[] m_type;
        throw;
    }
}

TesralMessage::~TesralMessage() {
    delete[] m_type;
    delete[] m_appId;
}

void TesralMessage::GetAppId(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_appId);
}

uint64_t TesralMessage::GetXmlSize() const {
    // The scope and the body sizes each count a terminator, of which the envelope keeps one.
    return ENVELOPE_TAGS_LENGTH - 1 + TesralMessageCommon::GetEscapedLength(m_type) +
           TesralMessageCommon::GetScopeStrSize(m_scope) +
           TesralMessageCommon::GetEscapedLength(m_appId) + GetDataSize();
}

void TesralMessage::ToXml(char* buffer) const {
    if (buffer == nullptr) {
        return;
    }
    const uint64_t dataSize = GetDataSize();
    std::string xml;
    xml.reserve(GetXmlSize());
    xml.append("<message><extensionId></extensionId><type>");
    TesralMessageCommon::AppendEscaped(xml, m_type);
    xml.append("</type><scope>");
    xml.append(m_scope == HOST ? "HOST" : "SUITE");
    xml.append("</scope><appId>");
    TesralMessageCommon::AppendEscaped(xml, m_appId);
    xml.append("</appId>");
    // The body is written straight behind the head and taken up to its first NUL byte.
    const std::size_t head = xml.size();
    xml.resize(head + dataSize);
    GetData(&xml[head]);
    xml.resize(head + std::strlen(xml.c_str() + head));
    xml.append("</message>");
    TesralMessageCommon::CopyOut(buffer, xml);
}

MessageScope TesralMessage::GetScope() const {
    return m_scope;
}

uint64_t TesralMessage::GetTypeSize() const {
    return TesralMessageCommon::GetStringSize(m_type, true);
}

void TesralMessage::GetType(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_type);
}

uint64_t TesralMessage::GetAppIdSize() const {
    return TesralMessageCommon::GetStringSize(m_appId, true);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
