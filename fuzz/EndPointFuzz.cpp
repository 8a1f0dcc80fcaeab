// EndPoint::Create on any text: what it gives writes an <endPoint> element that reads back to an
// equal endpoint, with its size matching what is written.
#include "FuzzSupport.h"

using namespace tesral_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = AsText(data, size);
    const EndPoint read = EndPoint::Create(text.c_str());
    const std::string xml = EndPointXml(read);
    const EndPoint again = EndPoint::Create(xml.c_str());
    Check(again == read, "an endpoint's own element reads back to an equal endpoint", xml);
    Check(EndPointXml(again) == xml, "and writes the same element", xml);
    return 0;
}
