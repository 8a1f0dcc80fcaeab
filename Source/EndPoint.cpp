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

// A field still at "INVALID" holds no block at all, so that a default endpoint (and every entry
// of a list being read starts as one) costs no allocation; an unset field therefore holds the
// empty text, which reads exactly the same.
const char* Text(const std::unique_ptr<char[]>& field) {
    return field ? field.get() : INVALID_TEXT;
}

void Store(const char* text, std::unique_ptr<char[]>& field) {
    TesralMessageCommon::SetString(text != nullptr ? text : "", &field);
}

}  // namespace

const EndPoint EndPoint::INVALID_ENDPOINT;

EndPoint::EndPoint() = default;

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
    return TesralMessageCommon::GetStringSize(Text(m_id), true);
}

void EndPoint::GetId(char* buffer) const {
    TesralMessageCommon::GetString(buffer, Text(m_id));
}

void EndPoint::SetId(const char* id) {
    Store(id, m_id);
}

uint64_t EndPoint::GetAppIdSize() const {
    return TesralMessageCommon::GetStringSize(Text(m_appId), true);
}

void EndPoint::GetAppId(char* buffer) const {
    TesralMessageCommon::GetString(buffer, Text(m_appId));
}

void EndPoint::SetAppId(const char* appId) {
    Store(appId, m_appId);
}

uint64_t EndPoint::GetXmlSize() const {
    return impl::XmlSize(
        [this](impl::XmlSink& sink) { WriteEndPoint(sink, Text(m_id), Text(m_appId)); });
}

void EndPoint::ToXml(char* buffer) const {
    impl::WriteXml(buffer,
                   [this](impl::XmlSink& sink) { WriteEndPoint(sink, Text(m_id), Text(m_appId)); });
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
    return std::strcmp(Text(m_id), Text(other.m_id)) == 0 &&
           std::strcmp(Text(m_appId), Text(other.m_appId)) == 0;
}

bool EndPoint::operator!=(const EndPoint& other) const {
    return !(*this == other);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
