/*
 * Keeps the last stored endpoint list and self endpoint beside at most one pending refresh, all
 * under one mutex. A refresh starts with BeginRefresh and ends through Store, AbandonRefresh or
 * Clear, of which Store alone calls the callback. While it is pending the old entries stay in
 * place and the reads hide them, so an abandoned refresh makes them visible again unchanged.
 */
#include "EndPointDirectory.h"

#include <utility>

namespace orvix {
namespace tesral {
namespace impl {

using api::EndPoint;

EndPointDirectory::EndPointDirectory()
    : m_pending(0), m_lastToken(0), m_callback(nullptr), m_context(nullptr) {}

uint64_t EndPointDirectory::BeginRefresh(Callback callback, void* context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending != 0) return 0;
    // Counts up and is not reset by Clear, so a late token misses: after a refresh with token 1, a
    // Clear and a refresh with token 2, AbandonRefresh(1) does nothing.
    m_pending = ++m_lastToken;
    m_callback = callback;
    m_context = context;
    return m_pending;
}

void EndPointDirectory::AbandonRefresh(uint64_t token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (token == 0 || m_pending != token) return;
    m_pending = 0;
    m_callback = nullptr;
    m_context = nullptr;
}

void EndPointDirectory::Store(const EndPoint& self, std::vector<EndPoint> entries) {
    Callback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_self = self;
        m_entries.swap(entries);
        callback = m_callback;
        context = m_context;
        m_callback = nullptr;
        m_context = nullptr;
        m_pending = 0;
    }
    // The old entries are released here, outside the lock, and the callback comes last.
    entries.clear();
    if (callback != nullptr) callback(context);
}

void EndPointDirectory::Clear() {
    // Declared before the lock, so it is destroyed after the unlock and the old entries are freed
    // outside the mutex.
    std::vector<EndPoint> old;
    std::lock_guard<std::mutex> lock(m_mutex);
    old.swap(m_entries);
    m_self = EndPoint();
    m_pending = 0;
    m_callback = nullptr;
    m_context = nullptr;
}

bool EndPointDirectory::IsRefreshPending() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending != 0;
}

std::vector<EndPoint> EndPointDirectory::Snapshot() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending != 0) return {};
    return m_entries;
}

EndPoint EndPointDirectory::At(uint64_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending != 0 || index >= m_entries.size()) return EndPoint::INVALID_ENDPOINT;
    return m_entries[static_cast<size_t>(index)];
}

EndPoint EndPointDirectory::Self() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_pending != 0) return EndPoint::INVALID_ENDPOINT;
    return m_self;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
