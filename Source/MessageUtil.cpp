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

using impl::TesralMessageCommon;

namespace {

using impl::MessageMatch;

template <typename Message, MessageMatch match>
TesralMessage* Make(const char* type) {
    if constexpr (match == MessageMatch::FAMILY) {
        return new Message(type);
    } else {
        return new Message();
    }
}

// One factory per row of the registry, at the row's place.
#define TESRAL_FACTORY(kind, type, Class, match, path, answer, verb) \
    &Make<Class, MessageMatch::match>,
constexpr TesralMessage* (*const FACTORIES[])(const char* type) = {
    TESRAL_MESSAGE_TYPES(TESRAL_FACTORY)};
#undef TESRAL_FACTORY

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
    return FACTORIES[static_cast<std::size_t>(info->kind)](type);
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
