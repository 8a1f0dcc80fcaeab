#include "RoutingTable.h"

#include <MessageTypes.h>
#include <ParsedXml.h>
#include <TesralMessageCommon.h>
#include <TesralMessageLib.h>

#include <algorithm>
#include <utility>

namespace zarn {
namespace router {

namespace api = orvix::tesral::api;
namespace impl = orvix::tesral::impl;

namespace {

using impl::MessageKind;

}  // namespace

Route RoutingTable::RouteFor(std::string_view type) {
    // Which types are requests is the library's type table; only which answer each request
    // gets is decided here.
    const impl::MessageTypeInfo* info = impl::FindMessageType(type);
    if (info == nullptr) {
        return Route::TO_OTHERS;
    }
    switch (info->kind) {
        case MessageKind::GET_END_POINTS:
            return Route::ANSWER_END_POINTS;
        case MessageKind::IS_APP_INSTALLED:
            return Route::ANSWER_INSTALLED;
        case MessageKind::IS_APP_RUNNING:
            return Route::ANSWER_RUNNING;
        case MessageKind::GET_APP_PATH:
            return Route::ANSWER_APP_PATH;
        case MessageKind::GET_TARGET_SPECIFIERS:
            return Route::ANSWER_SPECIFIERS;
        case MessageKind::LAUNCH_APP:
            return Route::ANSWER_LAUNCH;
        case MessageKind::SUITE_MESSAGE:
            return Route::TO_DESTINATIONS;
        case MessageKind::ERROR_MESSAGE:
        case MessageKind::HOST_MESSAGE:
            break;
    }
    return Route::TO_OTHERS;
}

bool RoutingTable::IsRequest(Route route) {
    return route != Route::TO_DESTINATIONS && route != Route::TO_OTHERS;
}

bool RoutingTable::ReadSuiteDestinations(const std::string& type, const std::string& data,
                                         std::vector<std::string>& endPointIds) {
    endPointIds.clear();
    {
        // SuiteMessage::SetData ignores an unreadable body silently, which would read as "no
        // destinations" and send the message to everybody; tell the two apart first.
        impl::ParsedXml parsed(data.c_str());
        if (parsed.Root("data") == nullptr) {
            return false;
        }
    }
    api::SuiteMessage message(type.c_str());
    message.SetData(data.c_str());
    uint64_t count = message.GetDestinationCount();
    if (count == 0) {
        return true;
    }
    std::vector<api::EndPoint> destinations(count);
    message.GetDestinations(destinations.data());
    for (const api::EndPoint& destination : destinations) {
        std::string id(destination.GetIdSize(), '\0');
        destination.GetId(&id[0]);
        id.resize(id.size() - 1);
        if (std::find(endPointIds.begin(), endPointIds.end(), id) == endPointIds.end()) {
            endPointIds.push_back(std::move(id));
        }
    }
    return true;
}

}  // namespace router
}  // namespace zarn
