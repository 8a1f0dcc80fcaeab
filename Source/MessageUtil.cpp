#include <TesralMessageLib.h>

#include <cstring>
#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <vector>

#include "GetEndPointsMessage.h"
#include "ParsedXml.h"
#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::GetEndPointsMessage;
using impl::TesralMessageCommon;

namespace {

bool BeginsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void MessageUtil::SetAppId(TesralMessage& message, const char* appId) {
    TesralMessageCommon::SetString(appId, &message.m_appId);
}

TesralMessage* MessageUtil::CreateMessageByType(const char* type) {
    if (type == nullptr) {
        return nullptr;
    }
    if (std::strcmp(type, GetEndPointsMessage::TYPE) == 0) {
        return new GetEndPointsMessage();
    }
    if (std::strcmp(type, GetAppPathMessage::TYPE) == 0) {
        return new GetAppPathMessage();
    }
    if (std::strcmp(type, GetTargetSpecifiersMessage::TYPE) == 0) {
        return new GetTargetSpecifiersMessage();
    }
    if (std::strcmp(type, IsAppInstalledMessage::TYPE) == 0) {
        return new IsAppInstalledMessage();
    }
    if (std::strcmp(type, IsAppRunningMessage::TYPE) == 0) {
        return new IsAppRunningMessage();
    }
    if (std::strcmp(type, LaunchAppMessage::TYPE) == 0) {
        return new LaunchAppMessage();
    }
    if (std::strcmp(type, ErrorMessage::TYPE) == 0) {
        return new ErrorMessage();
    }
    if (BeginsWith(type, SuiteMessage::TYPE_PREFIX)) {
        return new SuiteMessage(type);
    }
    if (BeginsWith(type, HostMessage::TYPE_PREFIX)) {
        return new HostMessage(type);
    }
    return nullptr;
}

TesralMessage* MessageUtil::CreateMessage(const char* xml) {
    impl::ParsedXml parsed(xml);
    rapidxml::xml_node<>* root = parsed.Root("message");
    if (root == nullptr) {
        return nullptr;
    }
    rapidxml::xml_node<>* typeNode = root->first_node("type");
    if (typeNode == nullptr) {
        return nullptr;
    }
    std::unique_ptr<TesralMessage> message(CreateMessageByType(typeNode->value()));
    if (!message) {
        return nullptr;
    }
    rapidxml::xml_node<>* appIdNode = root->first_node("appId");
    rapidxml::xml_node<>* dataNode = root->first_node("data");
    if (appIdNode == nullptr || dataNode == nullptr) {
        return nullptr;
    }
    // The scope element is not read: a rebuilt message keeps the scope of its class.
    SetAppId(*message, appIdNode->value());
    message->SetData(TesralMessageCommon::PrintXml(*dataNode).c_str());
    return message.release();
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
