// MessageUtil::CreateMessage on any text: an envelope it accepts gives, after ToXml and a second
// CreateMessage, the same message and the identical XML; sizes match what is written.
#include <memory>

#include "FuzzSupport.h"

using namespace tesral_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = AsText(data, size);
    std::unique_ptr<TesralMessage> first(MessageUtil::CreateMessage(text.c_str()));
    if (!first) {
        return 0;
    }
    const std::string xml = Xml(*first);
    Data(*first);
    std::unique_ptr<TesralMessage> second(MessageUtil::CreateMessage(xml.c_str()));
    Check(second != nullptr, "an envelope written by ToXml is accepted", xml);
    Check(Xml(*second) == xml, "the second envelope is identical to the first", xml);
    return 0;
}
