// The fast endpoint-list reader against the reference one (print each <endPoint> element and
// read the print with EndPoint::Create), on the children of any element.
#include <EndPointListXml.h>
#include <ParsedXml.h>
#include <TesralMessageCommon.h>

#include <memory>

#include "FuzzSupport.h"

using namespace tesral_fuzz;
using orvix::tesral::impl::EndPointListXml;
using orvix::tesral::impl::ParsedXml;
using orvix::tesral::impl::TesralMessageCommon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = AsText(data, size);
    ParsedXml parsed(text.c_str());
    rapidxml::xml_node<>* list = parsed.Root(nullptr);
    if (list == nullptr) {
        return 0;
    }
    const std::vector<EndPoint> reference = TesralMessageCommon::ParseEndPointsFromXml(list);
    std::unique_ptr<EndPoint[]> fast;
    const uint64_t count = EndPointListXml::Read(list, fast);
    Check(count == reference.size(), "the fast reader lists as many endpoints", text);
    Check((count == 0) == (fast == nullptr), "no array exactly when there is no endpoint", text);
    for (uint64_t i = 0; i < count; ++i) {
        Check(fast[i] == reference[i], "the fast reader reads each endpoint like the reference",
              text + "\n" + EndPointXml(fast[i]) + "\n" + EndPointXml(reference[i]));
    }
    return 0;
}
