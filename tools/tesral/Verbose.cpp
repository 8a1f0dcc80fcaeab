/*
 * Keeps one atomic switch for the process and, while it is on, writes lines to stderr.
 */
#include "Verbose.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tesral_tool {

namespace {
std::atomic<bool> g_enabled{false};
}

void Verbose::Enable() {
    setenv("TESRAL_LOG", "debug", 1);
    g_enabled = true;
}

bool Verbose::Enabled() {
    return g_enabled;
}

void Verbose::Say(const std::string& text) {
    if (!g_enabled) return;
    const std::string line = "tesral: " + text + "\n";
    // A single fwrite locks stderr once, so lines from several threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tesral_tool
