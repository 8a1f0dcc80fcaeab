#include "RatioReporter.h"

#include <unistd.h>

#include <cstdio>

namespace tesral_bench {

RatioReporter::RatioReporter()
    : benchmark::ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
        std::string name = run.run_name.function_name;
        auto items = run.counters.find("items_per_second");
        if (items != run.counters.end()) m_itemsPerSecond[name] = items->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
}

bool RatioReporter::PrintRatios() const {
    bool met = true;
    auto rt = [&](const char* host, const char* raw) {
        auto h = m_itemsPerSecond.find(host), r = m_itemsPerSecond.find(raw);
        if (h == m_itemsPerSecond.end() || r == m_itemsPerSecond.end()) return;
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
        auto h = m_itemsPerSecond.find(host), r = m_itemsPerSecond.find(raw);
        if (h == m_itemsPerSecond.end() || r == m_itemsPerSecond.end()) return;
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
