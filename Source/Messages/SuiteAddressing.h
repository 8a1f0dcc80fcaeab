// Who a suite message is from and for, as the bus needs it: the endpoint ids of its source and
// of its destinations, read from its <data> body with the suite body's own reader. The service
// library reads it to send a suite message to its destinations and to check what a sender
// claims; the router reads it to route. Static and stateless; any thread.
#ifndef TESRAL_SUITE_ADDRESSING_H
#define TESRAL_SUITE_ADDRESSING_H

#include <string>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class SuiteAddressing {
public:
    // The endpoint ids of the destinations, in body order and without repeats, in time linear
    // in their number, and the endpoint id of the source the body names (empty when it names
    // none: no source, an empty id, or the invalid endpoint's id). False, with both cleared,
    // when the body cannot be read at all (not XML, no <data> root), so that its routing cannot
    // be decided; a body without destinations gives true and none.
    static bool Read(const std::string& data, std::vector<std::string>& endPointIds,
                     std::string& sourceId);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_SUITE_ADDRESSING_H
