// GetPreference and StorePreference against a preference file of 16 MiB, each two ways in one
// run: through a store that has to read and parse the file for the call (what every call did
// when nothing was kept; a fresh store per call), and through one store that keeps the parsed
// file and only checks that it is unchanged on disk. Prints the figures and their ratios.
//   build/plain/bench/bench_preferences
#include <PreferenceStore.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

using zarn::router::PreferenceStore;

namespace {

const int ENTRIES = 16000;
const size_t VALUE_SIZE = 1000;

// A temporary folder holding a preferences file of about 16 MiB, written once for the run in
// the store's own format (lengths line, then the two keys and the value, then a line feed).
class PreferenceFile {
public:
    PreferenceFile() {
        char name[] = "/tmp/tesral-pref-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) std::abort();
        m_dir = name;
        std::filesystem::create_directories(m_dir + "/zarn");
        m_path = m_dir + "/zarn/preferences";
        std::ofstream out(m_path, std::ios::binary);
        out << "zarn-preferences 1\n";
        const std::string value(VALUE_SIZE, 'v');
        for (int i = 0; i < ENTRIES; ++i) {
            std::string key1 = "application-" + std::to_string(i % 40);
            std::string key2 = "setting-" + std::to_string(i);
            out << key1.size() << ' ' << key2.size() << ' ' << value.size() << '\n'
                << key1 << key2 << value << '\n';
        }
    }
    ~PreferenceFile() { std::filesystem::remove_all(m_dir); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
};

PreferenceFile& File() {
    static PreferenceFile file;
    return file;
}

void GetReadingTheFile(benchmark::State& state) {
    std::string value, message;
    for (auto _ : state) {
        PreferenceStore store(File().Path());
        if (store.Get("application-7", "setting-8007", value, message) != PreferenceStore::OK) {
            state.SkipWithError(message.c_str());
            break;
        }
    }
}

void GetFromTheKeptCopy(benchmark::State& state) {
    PreferenceStore store(File().Path());
    std::string value, message;
    store.Get("application-7", "setting-8007", value, message);
    for (auto _ : state) {
        if (store.Get("application-7", "setting-8007", value, message) != PreferenceStore::OK) {
            state.SkipWithError(message.c_str());
            break;
        }
    }
}

void Store(benchmark::State& state, bool fresh) {
    PreferenceStore kept(File().Path());
    std::string message;
    std::string value = "0";
    kept.Store("application-1", "setting-1", value, message);
    for (auto _ : state) {
        value[0] = value[0] == '0' ? '1' : '0';
        PreferenceStore once(File().Path());
        PreferenceStore& store = fresh ? once : kept;
        if (store.Store("application-1", "setting-1", value, message) != PreferenceStore::OK) {
            state.SkipWithError(message.c_str());
            break;
        }
    }
}

void StoreReadingTheFile(benchmark::State& state) {
    Store(state, true);
}

void StoreFromTheKeptCopy(benchmark::State& state) {
    Store(state, false);
}

BENCHMARK(GetReadingTheFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(GetFromTheKeptCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(StoreReadingTheFile)->Unit(benchmark::kMillisecond);
BENCHMARK(StoreFromTheKeptCopy)->Unit(benchmark::kMillisecond);

// The console table, and each benchmark's wall time per call kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : benchmark::ConsoleReporter(isatty(1) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                m_microseconds[run.run_name.function_name] =
                    run.GetAdjustedRealTime() *
                    (run.time_unit == benchmark::kMillisecond ? 1000.0 : 1.0);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const char* what, const char* before, const char* after) const {
        auto b = m_microseconds.find(before), a = m_microseconds.find(after);
        if (b == m_microseconds.end() || a == m_microseconds.end()) return;
        std::printf("%s, 16 MiB file: reading the file %.1f us, kept copy %.1f us, ratio %.1f\n",
                    what, b->second, a->second, b->second / a->second);
    }

private:
    std::map<std::string, double> m_microseconds;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::error_code ignored;
    std::printf("preference file: %ju bytes\n",
                static_cast<uintmax_t>(std::filesystem::file_size(File().Path(), ignored)));
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatio("GetPreference", "GetReadingTheFile", "GetFromTheKeptCopy");
    reporter.PrintRatio("StorePreference", "StoreReadingTheFile", "StoreFromTheKeptCopy");
    benchmark::Shutdown();
    return 0;
}
