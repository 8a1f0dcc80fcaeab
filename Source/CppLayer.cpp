// The parts of the C++ layer that need the library's help.
#include <TesralMessageLib.hpp>

#include "DispatcherCore.h"
#include "TesralMessageController.h"

namespace tesral {

// For the library's own implementation the list is one snapshot. For others the count is read
// once, so entries added during the loop are not picked up.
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
        // An invalid entry ends the list early: with a count of 3 and an invalid entry at index 2,
        // the two entries read before it are returned.
        if (entry == EndPoint::INVALID_ENDPOINT) break;
        entries.push_back(entry);
    }
    return entries;
}

std::string LastFailureReason() {
    return orvix::tesral::impl::TesralMessageDispatcher::LastFailureReason();
}

}  // namespace tesral

namespace tesral {

Dispatcher::Dispatcher(const std::string& appId, std::function<void(TesralMessage&)> onMessage,
                       std::function<void(ErrorMessage&)> onError, Delivery delivery)
    : m_core(std::make_shared<detail::DispatcherCore>(std::move(onMessage), std::move(onError),
                                                      delivery == Delivery::ON_HOST_LOOP)) {
    // Open uses shared_from_this, so it has to wait until make_shared has finished and cannot be
    // part of the core's constructor. If it raises, the destructor below does not run; Open itself
    // undoes what it had taken.
    m_core->Open(appId);
}

Dispatcher::~Dispatcher() {
    if (m_core) m_core->Close();
}

Dispatcher::Dispatcher(Dispatcher&& other) noexcept : m_core(std::move(other.m_core)) {}

Dispatcher& Dispatcher::operator=(Dispatcher&& other) noexcept {
    if (this != &other) {
        // Dropping the pointer would not be enough: Close removes the listeners and leads to the
        // slot being freed, while the core's destructor does neither.
        if (m_core) m_core->Close();
        m_core = std::move(other.m_core);
    }
    return *this;
}

detail::DispatcherCore& Dispatcher::Core() const {
    // A move leaves m_core null; the forwarding methods reach the core through here, so a
    // moved-from object raises instead of dereferencing null.
    if (!m_core) throw Error("this tesral::Dispatcher was moved from; use the one it moved to");
    return *m_core;
}

void Dispatcher::Send(const TesralMessage& message) const {
    Core().Send(message);
}

void Dispatcher::RefreshEndPoints(std::function<void()> done) {
    Core().Refresh(std::move(done));
}

std::vector<EndPoint> Dispatcher::EndPoints() const {
    // Qualified, because inside the class the member of the same name hides the free function.
    return tesral::EndPoints(Core().Raw());
}

ITesralMessageDispatcher& Dispatcher::Raw() const {
    return Core().Raw();
}

int Dispatcher::Fd() const {
    return Core().Fd();
}

std::size_t Dispatcher::Dispatch(std::size_t max) {
    return Core().Dispatch(max);
}

void Dispatcher::SendRequest(const TesralMessage& request, bool bySpecifier,
                             const std::string& targetSpecifier, std::chrono::milliseconds timeout,
                             Ending ending) const {
    Core().Ask(request, bySpecifier, targetSpecifier, timeout, std::move(ending.finish),
               ending.failureToOnError);
}

}  // namespace tesral
