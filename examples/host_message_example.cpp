// How a host builds a host message, writes it as XML and reads it back.
#include <TesralMessageLib.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace orvix::tesral::api;

int main() {
    HostMessage message("tesral.HostMessage.Greeting");
    message.SetPayload("hello, suite");

    std::vector<char> xml(message.GetXmlSize());  // length plus 1
    message.ToXml(xml.data());

    std::unique_ptr<TesralMessage> back(MessageUtil::CreateMessage(xml.data()));
    auto* host = dynamic_cast<HostMessage*>(back.get());
    if (host == nullptr) return 1;
    std::vector<char> payload(host->GetPayloadSize());  // payload bytes plus 1
    host->GetPayload(payload.data());
    return std::strcmp(payload.data(), "hello, suite") == 0 ? 0 : 1;
}
