// SetPayload bytes read back identical through the body and through the envelope, for both
// payload families.
#include <memory>

#include "FuzzSupport.h"

using namespace tesral_fuzz;

namespace {

// Reads the payload out of a message that must be a Message: the cast to a reference throws
// std::bad_cast if the envelope was rebuilt as another class.
template <typename Message>
std::string PayloadOf(const TesralMessage& m) {
    const auto& message = dynamic_cast<const Message&>(m);
    std::vector<char> buffer(message.GetPayloadSize());
    message.GetPayload(buffer.data());
    Check(buffer.back() == '\0', "a payload ends with its terminator");
    // GetPayloadSize counts the terminator, so a payload of 3 bytes gives a buffer of 4 and a
    // string of 3. The length is passed explicitly because the payload may hold NUL bytes; a
    // string made from the pointer alone would stop at the first one.
    return std::string(buffer.data(), buffer.size() - 1);
}

template <typename Message>
void RoundTrip(const char* type, const std::string& bytes) {
    Message sent(type);
    sent.SetPayload(bytes.data(), bytes.size());
    Check(PayloadOf<Message>(sent) == bytes, "the payload reads back on the sending side");
    Message received(type);
    received.SetData(Data(sent).c_str());
    Check(PayloadOf<Message>(received) == bytes, "the payload reads back through the body");
    std::unique_ptr<TesralMessage> rebuilt(MessageUtil::CreateMessage(Xml(sent).c_str()));
    Check(rebuilt != nullptr, "the envelope of a payload message is accepted");
    Check(PayloadOf<Message>(*rebuilt) == bytes, "the payload reads back through the envelope");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    RoundTrip<HostMessage>("tesral.HostMessage.fuzz", bytes);
    RoundTrip<SuiteMessage>("tesral.SuiteMessage.fuzz", bytes);
    return 0;
}
