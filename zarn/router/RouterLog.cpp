/*
 * Writes a line for an event and holds back further lines of the same kind for one second. Each
 * kind has its own Limit, so a burst of refusals cannot hide a failure.
 */
#include "RouterLog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace zarn {
namespace router {

namespace {

// The journal reads a "<level>" prefix as the line's priority (6 info, 4 warning, 3 error).
const char* JournalLevel(RouterLog::Kind kind) {
    switch (kind) {
        case RouterLog::Kind::START:
        case RouterLog::Kind::IDLE_EXIT:
            return "<6>";
        case RouterLog::Kind::REFUSED:
            return "<4>";
        case RouterLog::Kind::FAILURE:
            return "<3>";
    }
    return "";
}

}  // namespace

RouterLog::RouterLog()
    : m_clock([] { return std::chrono::steady_clock::now(); }),
      m_sink([](Kind kind, const std::string& line) {
          // The environment is looked at once, when the first line is written.
          static const bool toJournal = std::getenv("JOURNAL_STREAM") != nullptr;
          std::fprintf(stderr, "%s%s\n",
                       toJournal ? JournalLevel(kind) : "zarn-router: ", line.c_str());
          std::fflush(stderr);
      }) {}

RouterLog::RouterLog(Clock clock, Sink sink) : m_clock(std::move(clock)), m_sink(std::move(sink)) {}

void RouterLog::Write(Kind kind, const std::string& text) {
    Limit& limit = m_limits[static_cast<size_t>(kind)];
    const auto now = m_clock();
    // Held-back lines do not move the start of the second: of lines at 0.0, 0.3, 0.6 and 1.2 s,
    // the first and last are written, the last with a count of 2.
    if (limit.written && now - limit.last < std::chrono::seconds(1)) {
        ++limit.heldBack;
        return;
    }
    limit.written = true;
    limit.last = now;
    std::string line = text;
    if (limit.heldBack > 0) {
        line += " (" + std::to_string(limit.heldBack) + " more like it not shown)";
        limit.heldBack = 0;
    }
    m_sink(kind, line);
}

}  // namespace router
}  // namespace zarn
