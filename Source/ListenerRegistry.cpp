/*
 * Delivers a message to the listeners of one list while other threads may add or remove them.
 * Deliver copies the list into a Walk on its own stack and enters a pointer to it in m_walks,
 * where Remove finds it. Remove blanks the listener's slots there and can then sleep on
 * m_callEnded until no walk of another thread is calling it. Deliver signals that condition after
 * each call and once more when its walk is taken off.
 */
#include "ListenerRegistry.h"

#include <algorithm>

#include "Diagnostics.h"

namespace orvix {
namespace tesral {
namespace impl {

using api::ITesralMessageListener;
using api::TesralMessage;

std::vector<ITesralMessageListener*>& ListenerRegistry::Entries(List list) {
    return list == List::MESSAGES ? m_messages : m_errors;
}

const std::vector<ITesralMessageListener*>& ListenerRegistry::Entries(List list) const {
    return list == List::MESSAGES ? m_messages : m_errors;
}

void ListenerRegistry::Add(List list, ITesralMessageListener* listener) {
    if (listener == nullptr) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    Entries(list).push_back(listener);
}

void ListenerRegistry::Remove(List list, ITesralMessageListener* listener, bool mayWait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    std::vector<ITesralMessageListener*>& entries = Entries(list);
    auto found = std::find(entries.begin(), entries.end(), listener);
    if (found == entries.end()) return;
    entries.erase(found);
    // While another entry remains the listener stays a receiver; nothing to withdraw.
    if (std::find(entries.begin(), entries.end(), listener) != entries.end()) return;

    const std::thread::id self = std::this_thread::get_id();
    for (Walk* walk : m_walks) {
        if (walk->list != list || walk->thread == self) continue;
        // Slots are blanked, not erased, so the walk's index and size stay valid: with A, B, C
        // pending and A running, removing B leaves A, null, C, and C is still called at index 2.
        std::replace(walk->pending.begin(), walk->pending.end(), listener,
                     static_cast<ITesralMessageListener*>(nullptr));
    }
    if (!mayWait) return;
    m_callEnded.wait(lock, [&] {
        return std::none_of(m_walks.begin(), m_walks.end(), [&](const Walk* walk) {
            return walk->list == list && walk->thread != self && walk->calling == listener;
        });
    });
}

void ListenerRegistry::Deliver(List list, TesralMessage& message) {
    Walk walk{std::this_thread::get_id(), list, {}, nullptr};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        walk.pending = Entries(list);
        m_walks.push_back(&walk);
    }
    // Declared after walk and so destroyed before it: the pointer leaves m_walks while its target
    // is still alive, also when an exception leaves the loop.
    struct Unlist {
        ListenerRegistry& registry;
        Walk& walk;
        ~Unlist() {
            std::lock_guard<std::mutex> lock(registry.m_mutex);
            registry.m_walks.erase(
                std::find(registry.m_walks.begin(), registry.m_walks.end(), &walk));
            registry.m_callEnded.notify_all();
        }
    } unlist{*this, walk};

    for (size_t index = 0; index < walk.pending.size(); ++index) {
        ITesralMessageListener* listener = nullptr;
        {
            // Reading the slot and setting calling share one lock, so Remove either blanks the
            // slot first or sees the call and can wait for it.
            std::lock_guard<std::mutex> lock(m_mutex);
            listener = walk.pending[index];
            walk.calling = listener;
        }
        if (listener == nullptr) continue;
        try {
            listener->HandleMessage(message);
        } catch (...) {
            // One failing listener does not cost the others their message.
            Diagnostics::Warning("a listener raised an exception; it was stopped");
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        walk.calling = nullptr;
        m_callEnded.notify_all();
    }
}

size_t ListenerRegistry::Count(List list) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Entries(list).size();
}

// Running deliveries keep their snapshots, and nothing here waits for them.
void ListenerRegistry::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.clear();
    m_errors.clear();
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
