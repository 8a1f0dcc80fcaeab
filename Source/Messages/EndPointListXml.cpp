#include "EndPointListXml.h"

#include <vector>

#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace impl {

uint64_t EndPointListXml::GetLength(const api::EndPoint* endPoints, uint64_t count) {
    uint64_t length = 0;
    for (uint64_t i = 0; i < count; ++i) {
        length += endPoints[i].GetXmlSize() - 1;
    }
    return length;
}

void EndPointListXml::Append(std::string& out, const api::EndPoint& endPoint) {
    // The element is written straight into the text; its terminator is then taken off again.
    const std::string::size_type start = out.size();
    const uint64_t size = endPoint.GetXmlSize();
    out.resize(start + size);
    endPoint.ToXml(&out[start]);
    out.resize(start + size - 1);
}

void EndPointListXml::Append(std::string& out, const api::EndPoint* endPoints, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        Append(out, endPoints[i]);
    }
}

api::EndPoint EndPointListXml::ReadSingle(rapidxml::xml_node<>* node) {
    if (node == nullptr) {
        return api::EndPoint();
    }
    std::vector<api::EndPoint> listed = TesralMessageCommon::ParseEndPointsFromXml(node);
    if (listed.size() != 1) {
        return api::EndPoint();
    }
    return listed.front();
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
