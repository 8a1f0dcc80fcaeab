#include "RoutingTable.h"

#include <ErrorBody.h>
#include <MessageTypes.h>
#include <SuiteMessageBody.h>
#include <TesralMessageLib.h>
#include <XmlSink.h>

#include <unordered_set>
#include <utility>

namespace zarn {
namespace router {

namespace api = orvix::tesral::api;
namespace impl = orvix::tesral::impl;

namespace {

using impl::MessageKind;

std::string IdOf(const api::EndPoint& endPoint) {
    std::string id(endPoint.GetIdSize(), '\0');
    endPoint.GetId(&id[0]);
    id.resize(id.size() - 1);
    return id;
}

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

std::string RoutingTable::ErrorBody(const std::string& error, int code) {
    const std::string fault = "<fault><code>" + std::to_string(code) + "</code></fault>";
    return impl::XmlString(
        [&](impl::XmlSink& sink) { impl::ErrorBody::Write(sink, error.c_str(), fault.c_str()); });
}

bool RoutingTable::ReadSuiteDestinations(const std::string& type, const std::string& data,
                                         std::vector<std::string>& endPointIds) {
    std::string sourceId;
    return ReadSuiteAddressing(type, data, endPointIds, sourceId);
}

bool RoutingTable::ReadSuiteAddressing(const std::string& /*type*/, const std::string& data,
                                       std::vector<std::string>& endPointIds,
                                       std::string& sourceId) {
    endPointIds.clear();
    sourceId.clear();
    // The suite body's own reader, which tells an unreadable body (not XML, no <data> root)
    // from one without destinations, so that the first is not sent to everybody.
    impl::SuiteMessageBody::Fields fields;
    if (!impl::SuiteMessageBody::Read(data.c_str(), fields)) {
        return false;
    }
    sourceId = IdOf(fields.source);
    if (sourceId == IdOf(api::EndPoint::INVALID_ENDPOINT)) {
        sourceId.clear();
    }
    const api::EndPoint* destinations = fields.destinations.get();
    const uint64_t count = fields.destinationCount;
    std::unordered_set<std::string> seen;
    seen.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        std::string id = IdOf(destinations[i]);
        if (seen.insert(id).second) {
            endPointIds.push_back(std::move(id));
        }
    }
    return true;
}

}  // namespace router
}  // namespace zarn
