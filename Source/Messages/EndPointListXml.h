// Writing and reading the endpoint lists of the message bodies that address participants (the
// endpoint-list answer and suite messages): <endPoint> elements written by EndPoint::ToXml one
// after another, and the rule for an element that must hold exactly one endpoint.
#ifndef TESRAL_END_POINT_LIST_XML_H
#define TESRAL_END_POINT_LIST_XML_H

#include <TesralMessageLib.h>

#include <cstdint>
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
    // The one endpoint listed under the element; the invalid endpoint when the element is null
    // or lists none or several.
    static api::EndPoint ReadSingle(rapidxml::xml_node<>* node);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_END_POINT_LIST_XML_H
