/*
 * Wraps the payload elements of PayloadCodec in a data element and finds them there again.
 */
#include "HostMessageBody.h"

#include <rapidxml/rapidxml.hpp>

#include "ParsedXml.h"
#include "PayloadCodec.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

void HostMessageBody::Write(XmlSink& sink, const char* payload, api::EncodingFormat encoding) {
    sink.Markup("<data>");
    PayloadCodec::WritePayloadElements(sink, payload, encoding);
    sink.Markup("</data>");
}

bool HostMessageBody::Read(const char* text, OwnedText& payload, api::EncodingFormat& encoding) {
    ParsedXml parsed(text);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    // The outcome of this step is not reported: true means that the data element was found, not
    // that it held a payload.
    PayloadCodec::ReadPayloadElements(*root, payload, encoding);
    return true;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
