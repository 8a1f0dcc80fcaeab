// The dispatcher's endpoint directory: the entries and the self endpoint of the last
// endpoint-list answer, and the refresh that is waiting for the next one.
//
// Rule: one mutex guards everything, so every read sees one stored answer whole (or, while a
// refresh is pending, an empty directory and the invalid self endpoint); the refresh callback is
// taken and cleared under the mutex and called after it has been released.
//
// Owned by the dispatcher; holds copies of the endpoints and never owns the refresh context.
// Any thread may call any operation, also from inside the refresh callback.
#ifndef TESRAL_END_POINT_DIRECTORY_H
#define TESRAL_END_POINT_DIRECTORY_H

#include <TesralMessageLib.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orvix {
namespace tesral {
namespace impl {

class EndPointDirectory {
public:
    using Callback = void (*)(void*);

    EndPointDirectory();
    EndPointDirectory(const EndPointDirectory&) = delete;
    EndPointDirectory& operator=(const EndPointDirectory&) = delete;

    // Starts a refresh and keeps its callback; returns a token for AbandonRefresh, or 0 when a
    // refresh is already pending (the new callback is then dropped).
    uint64_t BeginRefresh(Callback callback, void* context);
    // Ends the refresh of `token` without calling its callback, when it is still the pending
    // one: its request never left.
    void AbandonRefresh(uint64_t token);
    // Replaces the entries and the self endpoint, ends a pending refresh and then calls its
    // callback, if any, on the calling thread.
    void Store(const api::EndPoint& self, std::vector<api::EndPoint> entries);
    // Forgets the entries and drops a pending refresh without calling it.
    void Clear();

    bool IsRefreshPending() const;
    std::vector<api::EndPoint> Snapshot() const;
    api::EndPoint At(uint64_t index) const;
    api::EndPoint Self() const;

    template <typename Match>
    uint64_t CountMatches(Match match) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending != 0) return 0;
        return static_cast<uint64_t>(std::count_if(m_entries.begin(), m_entries.end(), match));
    }

    // Writes one entry per match; `out` must hold as many as CountMatches gave on the same
    // directory.
    template <typename Match>
    void CopyMatches(Match match, api::EndPoint* out) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pending != 0) return;
        std::copy_if(m_entries.begin(), m_entries.end(), out, match);
    }

private:
    mutable std::mutex m_mutex;
    std::vector<api::EndPoint> m_entries;
    api::EndPoint m_self;
    // The token of the pending refresh; 0 when none is pending.
    uint64_t m_pending;
    uint64_t m_lastToken;
    Callback m_callback;
    void* m_context;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_END_POINT_DIRECTORY_H
