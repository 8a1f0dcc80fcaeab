#include "Diagnostics.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orvix {
namespace tesral {
namespace impl {

namespace {

Diagnostics::Level ReadLevel() {
    const char* value = std::getenv("TESRAL_LOG");
    if (value == nullptr || value[0] == '\0') return Diagnostics::Level::OFF;
    if (std::strcmp(value, "debug") == 0) return Diagnostics::Level::DEBUG;
    return Diagnostics::Level::WARNING;
}

std::mutex g_writeMutex;

}  // namespace

Diagnostics::Level Diagnostics::Current() {
    static const Level level = ReadLevel();
    return level;
}

void Diagnostics::Warning(const std::string& text) {
    if (Enabled(Level::WARNING)) Write("warning", text);
}

void Diagnostics::Debug(const std::string& text) {
    if (Enabled(Level::DEBUG)) Write("debug", text);
}

void Diagnostics::Write(const char* label, const std::string& text) {
    // A diagnostic must never be the reason an operation fails.
    try {
        const std::string line =
            "tesral[" + std::to_string(::getpid()) + "] " + label + ": " + text + "\n";
        std::lock_guard<std::mutex> lock(g_writeMutex);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
