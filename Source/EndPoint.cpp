#include <TesralMessageLib.h>

#include <cstring>
#include <utility>

#include "EndPointListXml.h"
#include "ParsedXml.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::TesralMessageCommon;

namespace {

const char* const INVALID_TEXT = "INVALID";

void WriteEndPoint(impl::XmlSink& sink, const char* id, const char* appId) {
    sink.Markup("<endPoint>");
    sink.Element("endPointId", id);
    sink.Element("appId", appId);
    sink.Markup("</endPoint>");
}

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

}  // namespace

const EndPoint EndPoint::INVALID_ENDPOINT;

EndPoint::EndPoint()
    : m_id(TesralMessageCommon::CopyString(INVALID_TEXT)),
      m_appId(TesralMessageCommon::CopyString(INVALID_TEXT)) {}

EndPoint::EndPoint(const EndPoint& other)
    : m_id(TesralMessageCommon::CopyString(other.m_id.get())),
      m_appId(TesralMessageCommon::CopyString(other.m_appId.get())) {}

EndPoint::~EndPoint() = default;

EndPoint& EndPoint::operator=(const EndPoint& other) {
    // Both copies are made before either field changes, so a failure changes nothing.
    std::unique_ptr<char[]> id = TesralMessageCommon::CopyString(other.m_id.get());
    std::unique_ptr<char[]> appId = TesralMessageCommon::CopyString(other.m_appId.get());
    m_id = std::move(id);
    m_appId = std::move(appId);
    return *this;
}

uint64_t EndPoint::GetIdSize() const {
    return TesralMessageCommon::GetStringSize(m_id.get(), true);
}

void EndPoint::GetId(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_id.get());
}

void EndPoint::SetId(const char* id) {
    TesralMessageCommon::SetString(id, &m_id);
}

uint64_t EndPoint::GetAppIdSize() const {
    return TesralMessageCommon::GetStringSize(m_appId.get(), true);
}

void EndPoint::GetAppId(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_appId.get());
}

void EndPoint::SetAppId(const char* appId) {
    TesralMessageCommon::SetString(appId, &m_appId);
}

uint64_t EndPoint::GetXmlSize() const {
    return impl::XmlSize(
        [this](impl::XmlSink& sink) { WriteEndPoint(sink, m_id.get(), m_appId.get()); });
}

void EndPoint::ToXml(char* buffer) const {
    impl::WriteXml(buffer,
                   [this](impl::XmlSink& sink) { WriteEndPoint(sink, m_id.get(), m_appId.get()); });
}

EndPoint EndPoint::Create(const char* xml) {
    EndPoint endPoint;
    impl::ParsedXml parsed(xml);
    const rapidxml::xml_node<>* element = parsed.Root("endPoint");
    if (element != nullptr) {
        impl::EndPointListXml::ReadChildren(*element, endPoint);
    }
    return endPoint;
}

bool EndPoint::operator==(const EndPoint& other) const {
    if (this == &other) {
        return true;
    }
    return std::strcmp(OrEmpty(m_id.get()), OrEmpty(other.m_id.get())) == 0 &&
           std::strcmp(OrEmpty(m_appId.get()), OrEmpty(other.m_appId.get())) == 0;
}

bool EndPoint::operator!=(const EndPoint& other) const {
    return !(*this == other);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
