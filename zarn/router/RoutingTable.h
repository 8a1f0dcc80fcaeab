// What router and launcher read of a suite message's addressing, and the body of the router's
// error answers. Where an event goes is its type's row in the registry (MessageTypes.h).
// Stateless; any thread may call it.
#ifndef ZARN_ROUTER_ROUTING_TABLE_H
#define ZARN_ROUTER_ROUTING_TABLE_H

#include <string>
#include <unordered_set>
#include <vector>

namespace zarn {
namespace router {

class RoutingTable {
public:
    // Reads the endpoint ids of a suite message's destinations, in body order and without
    // repeats, in time linear in their number. False when the body cannot be read at all (not
    // XML, no <data> root), so that its routing cannot be decided.
    static bool ReadSuiteDestinations(const std::string& type, const std::string& data,
                                      std::vector<std::string>& endPointIds);
    // The same, and the endpoint id of the source the body names (empty when it names none:
    // no source, an empty id, or the invalid endpoint's id).
    // The body of an error message: <error> with the text, <fault><code>N</code></fault>. The
    // router answers with it, and the launcher reports with it a request the router never got.
    static std::string ErrorBody(const std::string& error, int code);

    static bool ReadSuiteAddressing(const std::string& type, const std::string& data,
                                    std::vector<std::string>& endPointIds, std::string& sourceId);
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_ROUTING_TABLE_H
