#include "RatioReporter.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tesral_bench {

RatioReporter::RatioReporter()
    : benchmark::ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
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
        medians[runs.first] = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    return medians;
}

bool RatioReporter::PrintRatios() const {
    bool met = true;
    const std::map<std::string, double> itemsPerSecond = Medians();
    auto rt = [&](const char* host, const char* raw) {
        auto h = itemsPerSecond.find(host), r = itemsPerSecond.find(raw);
        if (h == itemsPerSecond.end() || r == itemsPerSecond.end()) return;
        double hostUs = 1e6 / h->second, rawUs = 1e6 / r->second;
        double ratio = hostUs / rawUs;
        std::printf(
            "round trip, 1 KiB (chained, answer handler sends the next): host message %.1f us,"
            " raw method call %.1f us, ratio %.2f (goal <= 1.15: %s)\n",
            hostUs, rawUs, ratio, ratio <= 1.15 ? "met" : "MISSED");
        met = met && ratio <= 1.15;
    };
    auto rate = [&](const char* host, const char* raw, const char* label, const char* rawLabel,
                    double goal) {
        auto h = itemsPerSecond.find(host), r = itemsPerSecond.find(raw);
        if (h == itemsPerSecond.end() || r == itemsPerSecond.end()) return;
        double ratio = h->second / r->second;
        std::printf("%s, 1 KiB: host messages %.0f/s, %s %.0f/s, ratio %.2f (goal >= %.2f: %s)\n",
                    label, h->second, rawLabel, r->second, ratio, goal,
                    ratio >= goal ? "met" : "MISSED");
        met = met && ratio >= goal;
    };
    rt("HostMessageRoundTrip", "RawMethodCallRoundTrip");
    rate("HostMessageOneWay", "RawSignalOneWay", "one way", "raw signals", 0.85);
    rate("HostMessageFanOut", "RawBroadcastFanOut", "fan-out to 10 receivers",
         "raw broadcast signals to all", 0.8);
    return met;
}

}  // namespace tesral_bench
