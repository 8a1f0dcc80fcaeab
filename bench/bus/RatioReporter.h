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
    // Colours only on a terminal.
    RatioReporter();

    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints "name: figure ratio (goal)" for both pairs; false when a goal was missed or a
    // figure is absent.
    bool PrintRatios() const;

private:
    // Items (round trips or messages) per second of every run, by benchmark name.
    std::map<std::string, std::vector<double>> m_runs;
    // The median of each benchmark's runs (--benchmark_repetitions), by name.
    std::map<std::string, double> Medians() const;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_RATIO_REPORTER_H
