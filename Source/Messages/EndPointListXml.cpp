#include "EndPointListXml.h"

#include <cstring>
#include <utility>

#include "XmlPrinter.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

namespace {

const char END_POINT[] = "endPoint";
const char END_POINT_ID[] = "endPointId";
const char APP_ID[] = "appId";

// The reference reading of one <endPoint> element prints it and parses the print again with
// EndPoint::Create. For an element whose children are plain (no attributes, no child elements)
// and which has no attributes itself, that round trip is known exactly, so it is skipped:
// - the print is the element's tag, then each child as <name/> when its value is empty or as
//   <name>value</name> written by the one writer, then the closing tag. Nothing else is printed;
// - parsing that print gives the same children, in the same order and with the same names, so
//   Create finds the same <endPointId> and <appId>, or misses them just the same;
// - each child's value parses back to the printed value: the writer escapes markup and keeps a
//   text made only of white space, and no value holds NUL (the reader rewrites references to it).
// Any other element goes the reference way. A fuzz target compares both on arbitrary input.
bool IsPlain(const rapidxml::xml_node<>& node) {
    return node.first_attribute() == nullptr && node.first_node() == nullptr;
}

// The parser's own name test: exact, case-sensitive, over the stored length of the name.
template <std::size_t N>
bool IsNamed(const rapidxml::xml_node<>& node, const char (&name)[N]) {
    return node.name_size() == N - 1 && std::memcmp(node.name(), name, N - 1) == 0;
}

// The first element child named `name` at or after `node`: the parser's named lookup, without
// measuring the name again at every sibling.
template <std::size_t N>
rapidxml::xml_node<>* NamedFrom(rapidxml::xml_node<>* node, const char (&name)[N]) {
    while (node != nullptr && !IsNamed(*node, name)) {
        node = node->next_sibling();
    }
    return node;
}

void ReadOne(rapidxml::xml_node<>& element, api::EndPoint& endPoint) {
    // The first children of each name, found in the one walk that also checks that the element
    // is plain.
    const rapidxml::xml_node<>* id = nullptr;
    const rapidxml::xml_node<>* appId = nullptr;
    bool plain = element.first_attribute() == nullptr;
    for (const rapidxml::xml_node<>* child = element.first_node(); plain && child != nullptr;
         child = child->next_sibling()) {
        plain = IsPlain(*child);
        if (id == nullptr && IsNamed(*child, END_POINT_ID)) {
            id = child;
        } else if (appId == nullptr && IsNamed(*child, APP_ID)) {
            appId = child;
        }
    }
    if (!plain) {
        endPoint = api::EndPoint::Create(XmlPrinter::Print(element).c_str());
        return;
    }
    if (id == nullptr || appId == nullptr) {
        return;  // stays the invalid endpoint
    }
    endPoint.SetId(id->value());
    endPoint.SetAppId(appId->value());
}

}  // namespace

void EndPointListXml::Write(XmlSink& sink, const api::EndPoint& endPoint) {
    // The element is written by the endpoint itself, straight into place.
    sink.Embed(endPoint.GetXmlSize() - 1, [&endPoint](char* at) { endPoint.ToXml(at); });
}

void EndPointListXml::Write(XmlSink& sink, const api::EndPoint* endPoints, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) {
        Write(sink, endPoints[i]);
    }
}

bool EndPointListXml::ReadChildren(const rapidxml::xml_node<>& element, api::EndPoint& endPoint) {
    const rapidxml::xml_node<>* id = element.first_node(END_POINT_ID);
    const rapidxml::xml_node<>* appId = element.first_node(APP_ID);
    if (id == nullptr || appId == nullptr) {
        return false;
    }
    endPoint.SetId(id->value());
    endPoint.SetAppId(appId->value());
    return true;
}

uint64_t EndPointListXml::Read(rapidxml::xml_node<>* node, std::unique_ptr<api::EndPoint[]>& list) {
    uint64_t count = 0;
    if (node != nullptr) {
        for (rapidxml::xml_node<>* child = NamedFrom(node->first_node(), END_POINT);
             child != nullptr; child = NamedFrom(child->next_sibling(), END_POINT)) {
            ++count;
        }
    }
    if (count == 0) {
        list.reset();
        return 0;
    }
    // Built in place: every entry starts as the invalid endpoint, which is also what an
    // element without both children gives.
    std::unique_ptr<api::EndPoint[]> read(new api::EndPoint[count]);
    uint64_t i = 0;
    for (rapidxml::xml_node<>* child = NamedFrom(node->first_node(), END_POINT); child != nullptr;
         child = NamedFrom(child->next_sibling(), END_POINT)) {
        ReadOne(*child, read[i++]);
    }
    list = std::move(read);
    return count;
}

api::EndPoint EndPointListXml::ReadSingle(rapidxml::xml_node<>* node) {
    // Read in place, as Read would read a list of one.
    api::EndPoint endPoint;
    rapidxml::xml_node<>* first =
        node != nullptr ? NamedFrom(node->first_node(), END_POINT) : nullptr;
    if (first != nullptr && NamedFrom(first->next_sibling(), END_POINT) == nullptr) {
        ReadOne(*first, endPoint);
    }
    return endPoint;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
