/*
 * Turns an environment setting into a level once and writes the messages which that level lets
 * through to stderr. Warning and Debug ask Current first and then hand over to Write, which builds
 * the line and prints it under one mutex. Exceptions thrown while writing end there.
 */
#include "Diagnostics.h"

#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace orvix {
namespace tesral {
namespace impl {

namespace {

std::mutex g_writeMutex;

}  // namespace

Diagnostics::Level Diagnostics::Parse(const char* value, bool& known) {
    known = true;
    if (value == nullptr) return Level::OFF;
    for (const char* off : {"", "off", "none", "0"}) {
        if (std::strcmp(value, off) == 0) return Level::OFF;
    }
    if (std::strcmp(value, "warning") == 0) return Level::WARNING;
    if (std::strcmp(value, "debug") == 0) return Level::DEBUG;
    // Someone asked for diagnostics, only not in a form we know: rather too many than none.
    known = false;
    return Level::WARNING;
}

Diagnostics::Level Diagnostics::Current() {
    static const Level level = [] {
        const char* value = std::getenv("TESRAL_LOG");
        bool known = true;
        const Level parsed = Parse(value, known);
        if (!known) {
            // Calls Write directly: Warning would ask Current again while this static is still
            // being initialised, which is undefined. The value is not null here, since Parse
            // reports null as known.
            Write("warning", std::string("TESRAL_LOG=\"") + value +
                                 "\" is not one of off, warning, debug; taken as warning");
        }
        return parsed;
    }();
    return level;
}

std::string Diagnostics::LinePrefix() {
    const char* program = program_invocation_short_name;
    return std::string(program != nullptr && program[0] != '\0' ? program : "?") + "[" +
           std::to_string(::getpid()) + "] tesral";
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
        const std::string line = LinePrefix() + " " + label + ": " + text + "\n";
        // The line is complete before the lock is taken, so the lock covers only output and flush,
        // and lines of different threads cannot mix.
        std::lock_guard<std::mutex> lock(g_writeMutex);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    } catch (...) {
    }
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
