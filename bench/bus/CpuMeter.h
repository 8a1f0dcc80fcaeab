// Processor time spent by each process of a benchmark (bus daemon, router, peer, this one), so
// that a figure that misses its goal shows where its time goes. Reads /proc; the kernel counts
// in clock ticks, so a run needs to last a good fraction of a second to be meaningful.
#ifndef TESRAL_BENCH_CPU_METER_H
#define TESRAL_BENCH_CPU_METER_H

#include <benchmark/benchmark.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tesral_bench {

class CpuMeter {
public:
    // Processes by counter name; a pid of 0 is left out.
    explicit CpuMeter(const std::vector<std::pair<std::string, pid_t>>& processes);
    // Adds a group of processes counted as one (the receivers of a fan-out).
    void Add(const std::string& name, std::vector<pid_t> group);

    void Start();
    // Sets one counter per process: microseconds of processor time per `units` (iterations or
    // messages) since Start.
    void Stop(benchmark::State& state, double units) const;

private:
    static double CpuMicroseconds(pid_t pid);

    double GroupMicroseconds(const std::vector<pid_t>& group) const;

    std::vector<std::pair<std::string, std::vector<pid_t>>> m_processes;
    std::vector<double> m_start;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_CPU_METER_H
