// Uses every installed header by its plain name; builds a message and writes it as XML.
#include <TesralMessageLib.h>
#include <VxServiceManagerAPI.h>
#if __has_include(<TesralMessageLib.hpp>)
#include <TesralMessageLib.hpp>
#endif

#include <vector>

int main() {
    orvix::tesral::api::HostMessage message("tesral.HostMessage.Installed");
    message.SetPayload("from an installed tree");
    std::vector<char> xml(message.GetXmlSize());
    message.ToXml(xml.data());
    zarn::servicemgr::api::Status status;
    return xml.size() > 1 && status.code == 0 ? 0 : 1;
}
