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

// Builds copies of two texts, or none: a failure of the second releases the first.
void CopyPair(const char* first, const char* second, char** firstCopy, char** secondCopy) {
    TesralMessageCommon::SetString(first, firstCopy);
    try {
        TesralMessageCommon::SetString(second, secondCopy);
    } catch (...) {
        TesralMessageCommon::SetString(nullptr, firstCopy);
        throw;
    }
}

}  // namespace

const EndPoint EndPoint::INVALID_ENDPOINT;

EndPoint::EndPoint() : m_id(nullptr), m_appId(nullptr) {
    CopyPair(INVALID_TEXT, INVALID_TEXT, &m_id, &m_appId);
}

EndPoint::EndPoint(const EndPoint& other) : m_id(nullptr), m_appId(nullptr) {
    CopyPair(other.m_id, other.m_appId, &m_id, &m_appId);
}

EndPoint::~EndPoint() {
    delete[] m_id;
    delete[] m_appId;
}

EndPoint& EndPoint::operator=(const EndPoint& other) {
    if (this != &other) {
        char* id = nullptr;
        char* appId = nullptr;
        CopyPair(other.m_id, other.m_appId, &id, &appId);
        std::swap(id, m_id);
        std::swap(appId, m_appId);
        delete[] id;
        delete[] appId;
    }
    return *this;
}

uint64_t EndPoint::GetIdSize() const {
    return TesralMessageCommon::GetStringSize(m_id, true);
}

void EndPoint::GetId(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_id);
}

void EndPoint::SetId(const char* id) {
    TesralMessageCommon::SetString(id, &m_id);
}

uint64_t EndPoint::GetAppIdSize() const {
    return TesralMessageCommon::GetStringSize(m_appId, true);
}

void EndPoint::GetAppId(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_appId);
}

void EndPoint::SetAppId(const char* appId) {
    TesralMessageCommon::SetString(appId, &m_appId);
}

uint64_t EndPoint::GetXmlSize() const {
    return impl::XmlSize([this](impl::XmlSink& sink) { WriteEndPoint(sink, m_id, m_appId); });
}

void EndPoint::ToXml(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) { WriteEndPoint(sink, m_id, m_appId); });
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
    return std::strcmp(OrEmpty(m_id), OrEmpty(other.m_id)) == 0 &&
           std::strcmp(OrEmpty(m_appId), OrEmpty(other.m_appId)) == 0;
}

bool EndPoint::operator!=(const EndPoint& other) const {
    return !(*this == other);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
