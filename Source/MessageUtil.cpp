#include <TesralMessageLib.h>

#include <cstddef>
#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>

#include "GetEndPointsMessage.h"
#include "MessageTypes.h"
#include "ParsedXml.h"
#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::GetEndPointsMessage;
using impl::TesralMessageCommon;

namespace {

using impl::MESSAGE_TYPES;
using impl::MessageKind;

template <typename Message>
TesralMessage* MakeFixed(const char* /*type*/) {
    return new Message();
}

template <typename Message>
TesralMessage* MakeFamily(const char* type) {
    return new Message(type);
}

struct Factory {
    MessageKind kind;
    TesralMessage* (*make)(const char* type);
};

// One factory per entry of the type table, at the same place.
constexpr Factory FACTORIES[] = {
    {MessageKind::GET_END_POINTS, MakeFixed<GetEndPointsMessage>},
    {MessageKind::GET_APP_PATH, MakeFixed<GetAppPathMessage>},
    {MessageKind::GET_TARGET_SPECIFIERS, MakeFixed<GetTargetSpecifiersMessage>},
    {MessageKind::IS_APP_INSTALLED, MakeFixed<IsAppInstalledMessage>},
    {MessageKind::IS_APP_RUNNING, MakeFixed<IsAppRunningMessage>},
    {MessageKind::LAUNCH_APP, MakeFixed<LaunchAppMessage>},
    {MessageKind::ERROR_MESSAGE, MakeFixed<ErrorMessage>},
    {MessageKind::SUITE_MESSAGE, MakeFamily<SuiteMessage>},
    {MessageKind::HOST_MESSAGE, MakeFamily<HostMessage>},
};

constexpr bool FactoriesFollowTheTypeTable() {
    if (sizeof(FACTORIES) / sizeof(FACTORIES[0]) != impl::MESSAGE_TYPE_COUNT) {
        return false;
    }
    for (std::size_t i = 0; i < impl::MESSAGE_TYPE_COUNT; ++i) {
        if (FACTORIES[i].kind != MESSAGE_TYPES[i].kind) {
            return false;
        }
    }
    return true;
}
static_assert(FactoriesFollowTheTypeTable(), "one factory per type, in the order of the table");

}  // namespace

void MessageUtil::SetAppId(TesralMessage& message, const char* appId) {
    TesralMessageCommon::SetString(appId, &message.m_appId);
}

TesralMessage* MessageUtil::CreateMessageByType(const char* type) {
    if (type == nullptr) {
        return nullptr;
    }
    const impl::MessageTypeInfo* info = impl::FindMessageType(type);
    if (info == nullptr) {
        return nullptr;
    }
    return FACTORIES[info - MESSAGE_TYPES].make(type);
}

TesralMessage* MessageUtil::CreateMessage(const char* xml) {
    std::unique_ptr<TesralMessage> message;
    std::string data;
    {
        impl::ParsedXml parsed(xml, true);
        rapidxml::xml_node<>* root = parsed.Root("message");
        if (root == nullptr) {
            return nullptr;
        }
        rapidxml::xml_node<>* typeNode = root->first_node("type");
        if (typeNode == nullptr) {
            return nullptr;
        }
        message.reset(CreateMessageByType(typeNode->value()));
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
        // The body is read by the class from its own text, exactly as it stands in the
        // envelope, so that it reads as it would through SetData; the envelope's parse is
        // released first, so that only one parse is alive at a time.
        data = parsed.Source(*dataNode);
    }
    message->SetData(data.c_str());
    return message.release();
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
