#include "EndPointListXml.h"

#include <cstring>
#include <utility>

#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace impl {

namespace {

const char END_POINT[] = "endPoint";
const char END_POINT_ID[] = "endPointId";
const char APP_ID[] = "appId";

// The reference reading of one <endPoint> element prints it and parses the print again with
// EndPoint::Create. For an element whose children are plain (no attributes, no child elements,
// no NUL byte in their value) and which has no attributes itself, that round trip is known
// exactly, so it is skipped:
// - the print is the element's tag, then each child as <name/> when its value is empty or as
//   <name>value</name> with "&<>'\"" written as references, then the closing tag. Nothing else
//   is printed, so no NUL byte cuts the text short and it nests two levels deep;
// - parsing that print gives the same children, in the same order and with the same names, so
//   Create finds the same <endPointId> and <appId>, or misses them just the same;
// - each child's value parses back to the printed value, except that a value made only of
//   white space (possible through character references) parses back as the empty text, since
//   the parser drops white space that runs up to a tag.
// Any other element goes the reference way. Differential tests compare both on tricky inputs.
bool IsPlain(const rapidxml::xml_node<>& node) {
    return node.first_attribute() == nullptr && node.first_node() == nullptr &&
           std::memchr(node.value(), '\0', node.value_size()) == nullptr;
}

// The parser's own name test: exact, case-sensitive, over the stored length of the name.
template <std::size_t N>
bool IsNamed(const rapidxml::xml_node<>& node, const char (&name)[N]) {
    return node.name_size() == N - 1 && std::memcmp(node.name(), name, N - 1) == 0;
}

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The value that parsing the printed child gives.
const char* ReparsedValue(const rapidxml::xml_node<>& child) {
    const char* value = child.value();
    const char* p = value;
    while (IsWhitespace(*p)) {
        ++p;
    }
    return *p == '\0' ? "" : value;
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
        endPoint = api::EndPoint::Create(TesralMessageCommon::PrintXml(element).c_str());
        return;
    }
    if (id == nullptr || appId == nullptr) {
        return;  // stays the invalid endpoint
    }
    endPoint.SetId(ReparsedValue(*id));
    endPoint.SetAppId(ReparsedValue(*appId));
}

}  // namespace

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

uint64_t EndPointListXml::Read(rapidxml::xml_node<>* node, std::unique_ptr<api::EndPoint[]>& list) {
    uint64_t count = 0;
    if (node != nullptr) {
        for (const rapidxml::xml_node<>* child = node->first_node(END_POINT); child != nullptr;
             child = child->next_sibling(END_POINT)) {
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
    for (rapidxml::xml_node<>* child = node->first_node(END_POINT); child != nullptr;
         child = child->next_sibling(END_POINT)) {
        ReadOne(*child, read[i++]);
    }
    list = std::move(read);
    return count;
}

api::EndPoint EndPointListXml::ReadSingle(rapidxml::xml_node<>* node) {
    std::unique_ptr<api::EndPoint[]> listed;
    if (Read(node, listed) != 1) {
        return api::EndPoint();
    }
    return listed[0];
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
