#include "RoutingTable.h"

#include <GetEndPointsMessage.h>
#include <ParsedXml.h>
#include <TesralMessageCommon.h>
#include <TesralMessageLib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zarn {
namespace router {

namespace api = orvix::tesral::api;
namespace impl = orvix::tesral::impl;

namespace {

struct RequestRoute {
    const char* type;
    Route route;
};

// Each entry must outlive the table, and the library's type constants do (they are texts).
const RequestRoute* Requests(size_t& count) {
    static const RequestRoute requests[] = {
        {impl::GetEndPointsMessage::TYPE, Route::ANSWER_END_POINTS},
        {api::IsAppInstalledMessage::TYPE, Route::ANSWER_INSTALLED},
        {api::IsAppRunningMessage::TYPE, Route::ANSWER_RUNNING},
        {api::GetAppPathMessage::TYPE, Route::ANSWER_APP_PATH},
        {api::GetTargetSpecifiersMessage::TYPE, Route::ANSWER_SPECIFIERS},
        {api::LaunchAppMessage::TYPE, Route::ANSWER_LAUNCH},
    };
    count = sizeof(requests) / sizeof(requests[0]);
    return requests;
}

}  // namespace

Route RoutingTable::RouteFor(std::string_view type) {
    size_t count = 0;
    const RequestRoute* requests = Requests(count);
    for (size_t i = 0; i < count; ++i) {
        if (type == requests[i].type) {
            return requests[i].route;
        }
    }
    const char* suitePrefix = api::SuiteMessage::TYPE_PREFIX;
    if (type.substr(0, std::strlen(suitePrefix)) == suitePrefix) {
        return Route::TO_DESTINATIONS;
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
