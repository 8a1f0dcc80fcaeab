// The dispatcher's two listener lists and the deliveries that walk them.
//
// Rule: the lists change only under the registry's mutex, and no listener is ever called under
// it; each delivery walks a snapshot taken at its start, and Remove withdraws the listener from
// the snapshots of walks on other threads, then waits until no other thread is calling it.
//
// Owned by the dispatcher; never owns a listener. Any thread may call any operation, also from
// inside a listener.
#ifndef TESRAL_LISTENER_REGISTRY_H
#define TESRAL_LISTENER_REGISTRY_H

#include <TesralMessageLib.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class ListenerRegistry {
public:
    enum class List { MESSAGES, ERRORS };

    ListenerRegistry() = default;
    ListenerRegistry(const ListenerRegistry&) = delete;
    ListenerRegistry& operator=(const ListenerRegistry&) = delete;

    // Appends; a null listener is not stored, and duplicates are kept (each entry is called).
    void Add(List list, api::ITesralMessageListener* listener);
    // Erases the first entry equal to `listener`. Once the last entry is gone, walks on other
    // threads skip it, and, when `mayWait`, Remove returns only after a running call to it on
    // another thread has ended. A thread that is itself delivering passes false: the call it
    // would wait for may be waiting for this thread. A walk on the calling thread keeps its
    // snapshot.
    void Remove(List list, api::ITesralMessageListener* listener, bool mayWait);
    // Calls HandleMessage on each entry of the snapshot, front to back; an exception of one
    // listener is stopped and the others are still called.
    void Deliver(List list, api::TesralMessage& message);
    size_t Count(List list) const;
    void Clear();

private:
    struct Walk {
        std::thread::id thread;
        List list;
        std::vector<api::ITesralMessageListener*> pending;
        api::ITesralMessageListener* calling;
    };

    std::vector<api::ITesralMessageListener*>& Entries(List list);
    const std::vector<api::ITesralMessageListener*>& Entries(List list) const;

    mutable std::mutex m_mutex;
    std::condition_variable m_callEnded;
    std::vector<api::ITesralMessageListener*> m_messages;
    std::vector<api::ITesralMessageListener*> m_errors;
    std::vector<Walk*> m_walks;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_LISTENER_REGISTRY_H
