/*
 * Writes the body of a suite message and reads it back. Write puts the payload elements, the
 * source and the destinations inside one root element, leaving their inner form to PayloadCodec
 * and EndPointListXml. Read looks the same elements up by name, so their order in the text does
 * not matter, and gathers the results in locals.
 */
#include "SuiteMessageBody.h"

#include <rapidxml/rapidxml.hpp>
#include <utility>

#include "EndPointListXml.h"
#include "ParsedXml.h"
#include "PayloadCodec.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

void SuiteMessageBody::Write(XmlSink& sink, const char* payload, api::EncodingFormat encoding,
                             const api::EndPoint& source, const api::EndPoint* destinations,
                             uint64_t destinationCount) {
    sink.Markup("<data>");
    PayloadCodec::WritePayloadElements(sink, payload, encoding);
    sink.Markup("<source>");
    EndPointListXml::Write(sink, source);
    sink.Markup("</source><destinations>");
    EndPointListXml::Write(sink, destinations, destinationCount);
    sink.Markup("</destinations></data>");
}

bool SuiteMessageBody::Read(const char* text, Fields& fields) {
    ParsedXml parsed(text);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    // Everything is read before any field changes.
    OwnedText payload;
    api::EncodingFormat encoding = api::BASE64;
    PayloadCodec::ReadPayloadElements(*root, payload, encoding);
    api::EndPoint source = EndPointListXml::ReadSingle(root->first_node("source"));
    std::unique_ptr<api::EndPoint[]> destinations;
    const uint64_t count = EndPointListXml::Read(root->first_node("destinations"), destinations);
    // The source copy can fail, so it precedes the swap and the move, which cannot; the old
    // payload is released with the local.
    fields.source = source;
    fields.payload.SwapWith(payload);
    fields.encoding = encoding;
    fields.destinations = std::move(destinations);
    fields.destinationCount = count;
    return true;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
