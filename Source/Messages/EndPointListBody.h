// The <data> body of the endpoint-list answer: the source endpoint and the listed endpoints as
// <endPoint> elements inside <result>. Written by GetEndPointsMessage and by the router's
// answer, read by GetEndPointsMessage::SetData. Static and stateless; any thread.
#ifndef TESRAL_END_POINT_LIST_BODY_H
#define TESRAL_END_POINT_LIST_BODY_H

#include <TesralMessageLib.h>

#include <cstdint>
#include <memory>

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class EndPointListBody {
public:
    static void Write(XmlSink& sink, const api::EndPoint& source, const api::EndPoint* endPoints,
                      uint64_t count);
    // False, with every output untouched, when the text does not parse or lacks <data>,
    // <result>, <endPoints> or <source>. Otherwise the source (the invalid endpoint unless
    // <source> lists exactly one) and the listed endpoints in order (null for none).
    static bool Read(const char* text, api::EndPoint& source,
                     std::unique_ptr<api::EndPoint[]>& endPoints, uint64_t& count);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_END_POINT_LIST_BODY_H
