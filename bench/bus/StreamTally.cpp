/*
 * Keeps one flag per sequence number and one arrival count per second, both growing on demand in
 * Add; the rate figures are worked out from the counts when asked for.
 */
#include "StreamTally.h"

namespace tesral_bench {

void StreamTally::Add(uint64_t sequence, Clock::time_point start, Clock::time_point now) {
    const size_t window =
        static_cast<size_t>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count());
    if (window >= m_windows.size()) m_windows.resize(window + 1, 0);
    // Duplicates count as arrivals here too, since this comes before the check for them.
    ++m_windows[window];
    if (m_firstWindow == SIZE_MAX) m_firstWindow = window;
    if (sequence < m_seen.size()) {
        if (m_seen[sequence]) {
            ++m_duplicated;
            return;
        }
        // After 0 and 3, m_seen has size 4, so a first 1 is reordered and a second 1 is
        // duplicated.
        ++m_reordered;
    } else {
        m_seen.resize(sequence + 1, false);
    }
    m_seen[sequence] = true;
    ++m_distinct;
}

uint64_t StreamTally::MinWindow(size_t& windows) const {
    windows = 0;
    uint64_t least = 0;
    if (m_firstWindow == SIZE_MAX) return 0;
    // With arrivals in windows 2 to 5, windows 3 and 4 are used.
    for (size_t w = m_firstWindow + 1; w + 1 < m_windows.size(); ++w) {
        if (windows == 0 || m_windows[w] < least) least = m_windows[w];
        ++windows;
    }
    return least;
}

double StreamTally::MeanWindow() const {
    uint64_t total = 0;
    size_t windows = 0;
    if (m_firstWindow == SIZE_MAX) return 0;
    for (size_t w = m_firstWindow + 1; w + 1 < m_windows.size(); ++w) {
        total += m_windows[w];
        ++windows;
    }
    return windows == 0 ? 0 : static_cast<double>(total) / static_cast<double>(windows);
}

}  // namespace tesral_bench
