/*
 * Collects the items per second of each run while the console table is printed, then reduces them
 * to one median per benchmark and compares fixed pairs of benchmarks with their goals. ReportRuns
 * fills m_runs as results come in, so PrintRatios belongs after the benchmarks have run.
 */
#include "RatioReporter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tesral_bench {

RatioReporter::RatioReporter(std::string label)
    : benchmark::ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular),
      m_label(std::move(label)) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        // Repetitions also report aggregates such as the mean, which would count as further runs
        // here; a failed run has no usable figure.
        if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
        // The function name leaves out the arguments, so runs of one benchmark with different
        // arguments share a list.
        std::string name = run.run_name.function_name;
        auto items = run.counters.find("items_per_second");
        if (items != run.counters.end()) m_runs[name].push_back(items->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
}

std::map<std::string, double> RatioReporter::Medians() const {
    std::map<std::string, double> medians;
    for (const auto& runs : m_runs) {
        std::vector<double> sorted = runs.second;
        std::sort(sorted.begin(), sorted.end());
        size_t n = sorted.size();
        // No list is empty, because ReportRuns creates one only to append to it. Runs of 300, 100
        // and 200 give 200; 100, 200, 300 and 400 give (200 + 300) / 2 = 250.
        medians[runs.first] = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    return medians;
}

bool RatioReporter::PrintRatios() const {
    bool met = true;
    const std::map<std::string, double> itemsPerSecond = Medians();
    const char* label = m_label.c_str();
    // "what: ours X, theirs Y, ratio R (goal)", as times per item when `asTime` (the goal an
    // upper bound on ours / theirs), else as rates (the goal a lower bound).
    auto line = [&](const char* ours, const char* theirs, const char* what, const char* ourName,
                    const char* theirName, bool asTime, double goal) {
        auto o = itemsPerSecond.find(ours), t = itemsPerSecond.find(theirs);
        // A pair with a side that was not measured, as under a benchmark filter, prints nothing
        // and does not count as missed.
        if (o == itemsPerSecond.end() || t == itemsPerSecond.end()) return;
        double ratio;
        if (asTime) {
            // Turns items per second into microseconds per item: 20000/s is 50 us and 8000/s is
            // 125 us, a ratio of 0.40 that meets a goal of at most 0.50.
            double oursUs = 1e6 / o->second, theirsUs = 1e6 / t->second;
            ratio = oursUs / theirsUs;
            std::printf("%s: %s %.1f us, %s %.1f us", what, ourName, oursUs, theirName, theirsUs);
        } else {
            ratio = o->second / t->second;
            std::printf("%s: %s %.0f/s, %s %.0f/s", what, ourName, o->second, theirName, t->second);
        }
        bool ok = asTime ? ratio <= goal : ratio >= goal;
        std::printf(", ratio %.2f (goal %s %.2f: %s) [%s]\n", ratio, asTime ? "<=" : ">=", goal,
                    ok ? "met" : "MISSED", label);
        // One missed goal makes the result false, but the remaining pairs are still printed.
        met = met && ok;
    };
    line("HostMessageRoundTrip", "RawMethodCallRoundTrip",
         "round trip, 1 KiB (chained, answer handler sends the next)", "host message",
         "raw method call", true, 0.5);
    line("HostMessageOneWay", "RawSignalOneWay", "one way, 1 KiB", "host messages", "raw signals",
         false, 1.5);
    line("HostMessageFanOut", "RawBroadcastFanOut", "fan-out to 10 receivers, 1 KiB",
         "host messages", "raw broadcast signals to all", false, 2.0);
    line("HostMessageRoundTrip", "SocketPairRoundTrip", "socketpair, 1 KiB round trip",
         "host message", "socketpair ping-pong", true, 2.0);
    line("HostMessage1MiBEndToEnd", "InProcessFloor1MiB",
         "1 MiB host message end to end (built, sent, decoded by the receiver)", "host message",
         "in-process floor (one libb64 encode and one decode)", true, 2.0);
    return met;
}

}  // namespace tesral_bench
