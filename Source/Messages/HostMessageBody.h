// The <data> body of a host message: the payload elements (PayloadCodec). Written by
// HostMessage, read by HostMessage::SetData. Static and stateless; any thread.
#ifndef TESRAL_HOST_MESSAGE_BODY_H
#define TESRAL_HOST_MESSAGE_BODY_H

#include <TesralMessageLib.h>

#include "OwnedText.h"

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class HostMessageBody {
public:
    static void Write(XmlSink& sink, const char* payload, api::EncodingFormat encoding);
    // False, with both outputs untouched, when the text does not parse or lacks <data>.
    static bool Read(const char* text, OwnedText& payload, api::EncodingFormat& encoding);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_HOST_MESSAGE_BODY_H
