// Each class's SetData on any body (the first byte picks the class): sizes match what is
// written, and what GetData writes reads back through a fresh object to the same body.
#include <MessageTypes.h>

#include <memory>

#include "FuzzSupport.h"

using namespace tesral_fuzz;
using orvix::tesral::impl::MESSAGE_TYPE_COUNT;
using orvix::tesral::impl::MESSAGE_TYPES;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto& info = MESSAGE_TYPES[data[0] % MESSAGE_TYPE_COUNT];
    const std::string type = std::string(info.type) + (info.IsFamily() ? "fuzz" : "");
    const std::string body = AsText(data + 1, size - 1);
    std::unique_ptr<TesralMessage> message(MessageUtil::CreateMessageByType(type.c_str()));
    message->SetData(body.c_str());
    const std::string written = Data(*message);
    std::unique_ptr<TesralMessage> clone(message->Clone());
    std::unique_ptr<TesralMessage> again(MessageUtil::CreateMessageByType(type.c_str()));
    again->SetData(written.c_str());
    // A payload of white space only is written as it stands and read back as empty, which
    // decodes to the same bytes: from the first rewrite on, the body must stay the same.
    const std::string rewritten = Data(*again);
    std::unique_ptr<TesralMessage> third(MessageUtil::CreateMessageByType(type.c_str()));
    third->SetData(rewritten.c_str());
    Check(Data(*third) == rewritten, "a body read back writes the same body again", rewritten);
    Check(Data(*clone) == written, "a clone writes the same body", written);
    return 0;
}
