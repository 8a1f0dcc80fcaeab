// Writing and reading the endpoint lists of the message bodies that address participants (the
// endpoint-list answer and suite messages): <endPoint> elements written by EndPoint::ToXml one
// after another, and the rule for an element that must hold exactly one endpoint. Static and
// stateless; any thread.
#ifndef TESRAL_END_POINT_LIST_XML_H
#define TESRAL_END_POINT_LIST_XML_H

#include <TesralMessageLib.h>

#include <cstdint>
#include <memory>
#include <rapidxml/rapidxml.hpp>

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class EndPointListXml {
public:
    // The <endPoint> element of one endpoint, and of each endpoint of a list in order.
    static void Write(XmlSink& sink, const api::EndPoint& endPoint);
    static void Write(XmlSink& sink, const api::EndPoint* endPoints, uint64_t count);
    // Reads the values of the first <endPointId> and <appId> children of an <endPoint> element
    // into the endpoint; false, leaving it untouched, when either is missing.
    static bool ReadChildren(const rapidxml::xml_node<>& element, api::EndPoint& endPoint);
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
