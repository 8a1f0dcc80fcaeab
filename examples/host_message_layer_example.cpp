// The same host message through the C++ layer: texts and payloads come back as std::string.
#include <TesralMessageLib.hpp>

int main() {
    tesral::HostMessage message("tesral.HostMessage.Greeting");
    message.SetPayload("hello, suite");

    std::unique_ptr<tesral::TesralMessage> back = tesral::FromXml(tesral::Xml(message));
    auto* host = dynamic_cast<tesral::HostMessage*>(back.get());
    return host != nullptr && tesral::Payload(*host) == "hello, suite" ? 0 : 1;
}
