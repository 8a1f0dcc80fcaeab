// Writing and reading the endpoint lists of the message bodies that address participants (the
// endpoint-list answer and suite messages): <endPoint> elements written by EndPoint::ToXml one
// after another, and the rule for an element that must hold exactly one endpoint.
#ifndef TESRAL_END_POINT_LIST_XML_H
#define TESRAL_END_POINT_LIST_XML_H

#include <TesralMessageLib.h>

#include <cstdint>
#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>

namespace orvix {
namespace tesral {
namespace impl {

class EndPointListXml {
public:
    // Length of the <endPoint> elements of the list, without any terminator.
    static uint64_t GetLength(const api::EndPoint* endPoints, uint64_t count);
    static void Append(std::string& out, const api::EndPoint& endPoint);
    static void Append(std::string& out, const api::EndPoint* endPoints, uint64_t count);
    // The endpoints of the <endPoint> children of the element, in document order, into a new
    // array (null for none); returns their number. The result is exactly what
    // TesralMessageCommon::ParseEndPointsFromXml lists for the element, only without printing
    // and parsing again every element whose content is plain (see the source).
    static uint64_t Read(rapidxml::xml_node<>* node, std::unique_ptr<api::EndPoint[]>& list);
    // The one endpoint listed under the element; the invalid endpoint when the element is null
    // or lists none or several.
    static api::EndPoint ReadSingle(rapidxml::xml_node<>* node);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_END_POINT_LIST_XML_H
