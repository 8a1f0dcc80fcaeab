/*
 * Turns a source endpoint and an endpoint list into the answer's body and back. Write puts the
 * source first, while Read finds both parts by name, so their order does not matter to it. Read
 * gathers its results in locals and hands them over only once both parts are read.
 */
#include "EndPointListBody.h"

#include <rapidxml/rapidxml.hpp>
#include <utility>

#include "EndPointListXml.h"
#include "ParsedXml.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

// With a count of 0 endPoints is not dereferenced, and the empty endPoints element is still
// written, because Read fails without it.
void EndPointListBody::Write(XmlSink& sink, const api::EndPoint& source,
                             const api::EndPoint* endPoints, uint64_t count) {
    sink.Markup("<data><result><source>");
    EndPointListXml::Write(sink, source);
    sink.Markup("</source><endPoints>");
    EndPointListXml::Write(sink, endPoints, count);
    sink.Markup("</endPoints></result></data>");
}

bool EndPointListBody::Read(const char* text, api::EndPoint& source,
                            std::unique_ptr<api::EndPoint[]>& endPoints, uint64_t& count) {
    ParsedXml parsed(text);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    rapidxml::xml_node<>* resultNode = root->first_node("result");
    if (resultNode == nullptr) {
        return false;
    }
    rapidxml::xml_node<>* endPointsNode = resultNode->first_node("endPoints");
    rapidxml::xml_node<>* sourceNode = resultNode->first_node("source");
    if (endPointsNode == nullptr || sourceNode == nullptr) {
        return false;
    }
    api::EndPoint readSource = EndPointListXml::ReadSingle(sourceNode);
    std::unique_ptr<api::EndPoint[]> listed;
    // An empty list gives a null array and 0, and still counts as success.
    const uint64_t listedCount = EndPointListXml::Read(endPointsNode, listed);
    // Everything that can fail is done before any output changes.
    source = readSource;
    endPoints = std::move(listed);
    count = listedCount;
    return true;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
