#include "GetEndPointsMessage.h"

#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "EndPointListXml.h"
#include "MessageTypes.h"
#include "ParsedXml.h"
#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace impl {

using api::EndPoint;

const char* const GetEndPointsMessage::TYPE = GET_END_POINTS_TYPE;

namespace {

const char BODY_START[] = "<data><result><source>";
const char SOURCE_END[] = "</source><endPoints>";
const char BODY_END[] = "</endPoints></result></data>";
// The fixed tags and the terminator.
const uint64_t FIXED_SIZE = sizeof(BODY_START) + sizeof(SOURCE_END) + sizeof(BODY_END) - 2;

}  // namespace

GetEndPointsMessage::GetEndPointsMessage() : m_result(nullptr), m_resultCount(0) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

GetEndPointsMessage::GetEndPointsMessage(const GetEndPointsMessage& other)
    : TesralMessage(other),
      m_result(nullptr),
      m_sourceEndPoint(other.m_sourceEndPoint),
      m_resultCount(0) {
    TesralMessageCommon::SetEndPoints(other.m_result, other.m_resultCount, &m_result);
    m_resultCount = m_result != nullptr ? other.m_resultCount : 0;
}

GetEndPointsMessage& GetEndPointsMessage::operator=(const GetEndPointsMessage& other) {
    if (this != &other) {
        GetEndPointsMessage copy(other);
        // The endpoint assignment is the only step that can fail; it goes first.
        m_sourceEndPoint = copy.m_sourceEndPoint;
        std::swap(m_result, copy.m_result);
        std::swap(m_resultCount, copy.m_resultCount);
    }
    return *this;
}

GetEndPointsMessage::~GetEndPointsMessage() {
    delete[] m_result;
}

GetEndPointsMessage* GetEndPointsMessage::Clone() const {
    return new GetEndPointsMessage(*this);
}

uint64_t GetEndPointsMessage::GetResultCount() const {
    return m_resultCount;
}

void GetEndPointsMessage::GetResult(EndPoint* endPoints) const {
    TesralMessageCommon::GetEndPoints(endPoints, m_result, m_resultCount);
}

EndPoint GetEndPointsMessage::GetSourceEndPoint() const {
    return m_sourceEndPoint;
}

uint64_t GetEndPointsMessage::GetDataSize() const {
    return FIXED_SIZE + (m_sourceEndPoint.GetXmlSize() - 1) +
           EndPointListXml::GetLength(m_result, m_resultCount);
}

void GetEndPointsMessage::GetData(char* buffer) const {
    if (buffer == nullptr) {
        return;
    }
    std::string body;
    body.reserve(GetDataSize());
    body += BODY_START;
    EndPointListXml::Append(body, m_sourceEndPoint);
    body += SOURCE_END;
    EndPointListXml::Append(body, m_result, m_resultCount);
    body += BODY_END;
    TesralMessageCommon::CopyOut(buffer, body);
}

void GetEndPointsMessage::SetData(const char* data) {
    ParsedXml parsed(data);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return;
    }
    rapidxml::xml_node<>* resultNode = root->first_node("result");
    if (resultNode == nullptr) {
        return;
    }
    rapidxml::xml_node<>* endPointsNode = resultNode->first_node("endPoints");
    rapidxml::xml_node<>* sourceNode = resultNode->first_node("source");
    if (endPointsNode == nullptr || sourceNode == nullptr) {
        return;
    }
    const EndPoint source = EndPointListXml::ReadSingle(sourceNode);
    std::unique_ptr<EndPoint[]> listed;
    const uint64_t count = EndPointListXml::Read(endPointsNode, listed);
    // Everything that can fail is done before the old list goes.
    m_sourceEndPoint = source;
    std::unique_ptr<EndPoint[]> old(m_result);
    m_result = listed.release();
    m_resultCount = count;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
