/*
 * Turns a suite message body into plain id strings and builds the XML of an error answer. Both
 * readers end in one parse, which fills a local field set; ids are copied out of it as strings, so
 * the results outlive it. No state is kept between calls.
 */
#include "RoutingTable.h"

#include <ErrorBody.h>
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

std::string IdOf(const api::EndPoint& endPoint) {
    std::string id(endPoint.GetIdSize(), '\0');
    endPoint.GetId(&id[0]);
    // The last character GetId's buffer holds is dropped, so a size of 4 gives an id of 3; ids
    // compared below are all cut alike.
    id.resize(id.size() - 1);
    return id;
}

}  // namespace

std::string RoutingTable::ErrorBody(const std::string& error, int code) {
    // For code 1 this is <fault><code>1</code></fault>; a number needs no XML escaping.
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
    // Emptied before the read, so a false return leaves no ids from an earlier call.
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
    // Borrowed from fields, which must stay alive through the loop.
    const api::EndPoint* destinations = fields.destinations.get();
    const uint64_t count = fields.destinationCount;
    std::unordered_set<std::string> seen;
    seen.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        std::string id = IdOf(destinations[i]);
        // The set takes a copy, leaving id intact for the move: A, B, A yields A, B.
        if (seen.insert(id).second) {
            endPointIds.push_back(std::move(id));
        }
    }
    return true;
}

}  // namespace router
}  // namespace zarn
