// The <data> body of a suite message: the payload elements, the source endpoint and the
// destination endpoints. Written by SuiteMessage, read by SuiteMessage::SetData and by the
// router, which routes by the destinations. Static and stateless; any thread.
#ifndef TESRAL_SUITE_MESSAGE_BODY_H
#define TESRAL_SUITE_MESSAGE_BODY_H

#include <TesralMessageLib.h>

#include <cstdint>
#include <memory>

#include "OwnedText.h"

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class SuiteMessageBody {
public:
    struct Fields {
        OwnedText payload;
        api::EncodingFormat encoding = api::BASE64;
        api::EndPoint source;
        std::unique_ptr<api::EndPoint[]> destinations;  // null for none
        uint64_t destinationCount = 0;
    };

    static void Write(XmlSink& sink, const char* payload, api::EncodingFormat encoding,
                      const api::EndPoint& source, const api::EndPoint* destinations,
                      uint64_t destinationCount);
    // False, with the fields untouched, when the text does not parse or lacks <data>. Otherwise
    // every field, each at its default when its element is missing: the source is the invalid
    // endpoint unless <source> lists exactly one, the destinations are in body order.
    static bool Read(const char* text, Fields& fields);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_SUITE_MESSAGE_BODY_H
