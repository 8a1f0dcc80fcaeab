// What arrived of one sender's numbered stream: each number seen once, again (duplicated) or
// after a higher one (reordered), and how many arrived in each second since a common start, so
// that a rate can be checked throughout a run and not only on average. Not thread-safe: the
// owner locks.
#ifndef TESRAL_BENCH_STREAM_TALLY_H
#define TESRAL_BENCH_STREAM_TALLY_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tesral_bench {

class StreamTally {
public:
    using Clock = std::chrono::steady_clock;

    // Counts number `sequence` arriving at `now`; windows are whole seconds since `start`.
    void Add(uint64_t sequence, Clock::time_point start, Clock::time_point now);

    uint64_t Distinct() const { return m_distinct; }
    uint64_t Duplicated() const { return m_duplicated; }
    uint64_t Reordered() const { return m_reordered; }
    // One more than the highest number seen (0 when none).
    uint64_t End() const { return m_seen.size(); }
    // Numbers below End() that never arrived.
    uint64_t Gaps() const { return End() - m_distinct; }
    // The fewest arrivals in a whole one-second window between the first and the last
    // arrival (the partial windows at either end left out), and how many windows that was.
    uint64_t MinWindow(size_t& windows) const;
    // Mean arrivals per second over the same windows.
    double MeanWindow() const;

private:
    std::vector<bool> m_seen;
    std::vector<uint64_t> m_windows;
    size_t m_firstWindow = SIZE_MAX;
    uint64_t m_distinct = 0;
    uint64_t m_duplicated = 0;
    uint64_t m_reordered = 0;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_STREAM_TALLY_H
