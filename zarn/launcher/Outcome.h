// The result of one operation of the launcher: code 0 on success, otherwise one of the codes
// below (or a code the router gave) and a readable message. Plain value type, usable anywhere.
#ifndef ZARN_LAUNCHER_OUTCOME_H
#define ZARN_LAUNCHER_OUTCOME_H

#include <cstdint>
#include <string>

namespace zarn {
namespace launcher {

class Outcome {
public:
    // Failures of the launcher itself are negative, so that they never collide with the codes
    // that the router's account and preference services return.
    static constexpr int32_t NO_BUS = -1;                // no session bus, or it went away
    static constexpr int32_t ROUTER_NOT_AVAILABLE = -2;  // nobody answers on the router's name
    static constexpr int32_t TOO_LARGE = -3;     // larger than the bus or the router accepts
    static constexpr int32_t INVALID_TEXT = -4;  // a short text the bus cannot carry (not UTF-8)
    // Refused: by the launcher (an event it cannot send as asked: no type, the router's own
    // application id, an unreadable suite body, a source that is not the sender's) or by the
    // router (an error reply, an unexpected answer).
    static constexpr int32_t REFUSED = -5;
    static constexpr int32_t INTERNAL = -6;  // out of memory or an unexpected failure
    // The call reached the router but its answer did not come in time: unlike the failures
    // above, the call may have taken effect.
    static constexpr int32_t NO_ANSWER = -7;
    // A suite message's destination is not on the bus.
    static constexpr int32_t NO_ENDPOINT = -8;
    // Events were lost between two participants: a receiver that read nothing for too long
    // had more waiting for it than its backlog holds.
    static constexpr int32_t LOST = -9;

    Outcome() = default;
    Outcome(int32_t code, std::string message) : m_code(code), m_message(std::move(message)) {}

    bool Ok() const { return m_code == 0; }
    int32_t Code() const { return m_code; }
    const std::string& Message() const { return m_message; }

private:
    int32_t m_code = 0;
    std::string m_message;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_OUTCOME_H
