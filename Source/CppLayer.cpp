// The parts of the C++ layer that need the library's help.
#include <TesralMessageLib.hpp>

#include "TesralMessageController.h"

namespace tesral {

std::vector<EndPoint> EndPoints(const ITesralMessageDispatcher& dispatcher) {
    if (auto* own =
            dynamic_cast<const orvix::tesral::impl::TesralMessageDispatcher*>(&dispatcher)) {
        return own->EndPointsSnapshot();
    }
    // Another implementation offers only the counting and copying calls; reading by index
    // cannot overrun anything, whatever changes meanwhile.
    auto& other = const_cast<ITesralMessageDispatcher&>(dispatcher);
    std::vector<EndPoint> entries;
    const uint64_t count = other.GetEndPointsCount();
    for (uint64_t index = 0; index < count; ++index) {
        EndPoint entry = other.GetEndPointByIndex(index);
        if (entry == EndPoint::INVALID_ENDPOINT) break;
        entries.push_back(entry);
    }
    return entries;
}

std::string LastFailureReason() {
    return orvix::tesral::impl::TesralMessageDispatcher::LastFailureReason();
}

}  // namespace tesral
