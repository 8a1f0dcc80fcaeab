// What the router says about itself, one line per event on stderr (which the journal collects
// when the router runs as a user service): that it started, that it exits for being idle,
// calls it refused and things that failed. A burst of one kind costs one line per second: the
// lines held back are counted and the next line of that kind says how many.
//
// Callers pass only texts of their own (method and error names, reasons); nothing of a log-in
// or of a preference value is ever handed to the log. Used by the router's single event-loop
// thread only.
#ifndef ZARN_ROUTER_ROUTER_LOG_H
#define ZARN_ROUTER_ROUTER_LOG_H

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace zarn {
namespace router {

class RouterLog {
public:
    enum class Kind { START, IDLE_EXIT, REFUSED, FAILURE };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Receives one line of a kind, without its line feed.
    using Sink = std::function<void(Kind kind, const std::string& line)>;

    // Lines go to stderr, led by the router's name, or by their level when stderr is the
    // journal (which names the router itself).
    RouterLog();
    // For tests: another clock and another sink.
    RouterLog(Clock clock, Sink sink);

    void Write(Kind kind, const std::string& text);

private:
    struct Limit {
        bool written = false;
        std::chrono::steady_clock::time_point last;
        size_t heldBack = 0;
    };

    Clock m_clock;
    Sink m_sink;
    std::array<Limit, 4> m_limits;
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_ROUTER_LOG_H
