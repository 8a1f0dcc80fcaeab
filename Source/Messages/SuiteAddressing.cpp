#include "SuiteAddressing.h"

#include <TesralMessageLib.h>

#include <unordered_set>
#include <utility>

#include "SuiteMessageBody.h"

namespace orvix {
namespace tesral {
namespace impl {

namespace {

std::string IdOf(const api::EndPoint& endPoint) {
    std::string id(endPoint.GetIdSize(), '\0');
    endPoint.GetId(&id[0]);
    id.resize(id.size() - 1);
    return id;
}

}  // namespace

bool SuiteAddressing::Read(const std::string& data, std::vector<std::string>& endPointIds,
                           std::string& sourceId) {
    endPointIds.clear();
    sourceId.clear();
    // The suite body's own reader, which tells an unreadable body (not XML, no <data> root)
    // from one without destinations, so that the first is not sent to everybody.
    SuiteMessageBody::Fields fields;
    if (!SuiteMessageBody::Read(data.c_str(), fields)) {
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

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
