// The router's one routing table: what happens to an event is decided by its type alone.
// Stateless; any thread may call it.
#ifndef ZARN_ROUTER_ROUTING_TABLE_H
#define ZARN_ROUTER_ROUTING_TABLE_H

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace zarn {
namespace router {

enum class Route {
    // The six requests: answered by the router to the requester alone, never forwarded,
    // since every dispatcher takes an incoming answer of these types as its own.
    ANSWER_END_POINTS,
    ANSWER_INSTALLED,
    ANSWER_RUNNING,
    ANSWER_APP_PATH,
    ANSWER_SPECIFIERS,
    ANSWER_LAUNCH,
    // Suite messages: to the connected destinations the body names, or to every other
    // participant of the service when it names none.
    TO_DESTINATIONS,
    // Everything else: to every other participant of the service.
    TO_OTHERS
};

class RoutingTable {
public:
    static Route RouteFor(std::string_view type);
    static bool IsRequest(Route route);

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
