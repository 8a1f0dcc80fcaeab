// Prints the usual console table and keeps each benchmark's figures, so that the driver can
// set the host-message figures against the raw bus figures measured in the same run.
#ifndef TESRAL_BENCH_RATIO_REPORTER_H
#define TESRAL_BENCH_RATIO_REPORTER_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tesral_bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal. `label` ends every summary line (the transport and the bus).
    explicit RatioReporter(std::string label);

    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints "name: figures, ratio R (goal)" for every pair measured; false when a goal was
    // missed.
    bool PrintRatios() const;

private:
    std::string m_label;
    // Items (round trips or messages) per second of every run, by benchmark name.
    std::map<std::string, std::vector<double>> m_runs;
    // The median of each benchmark's runs (--benchmark_repetitions), by name.
    std::map<std::string, double> Medians() const;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_RATIO_REPORTER_H
