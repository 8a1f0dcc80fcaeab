// The exit statuses of tesral and the one exception that carries a failure to main, which
// prints its text as one line on stderr and exits with its status.
#ifndef TESRAL_TOOL_TOOL_ERROR_H
#define TESRAL_TOOL_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace tesral_tool {

// Scripts branch on these, so their values never change.
enum ExitStatus : int {
    DONE = 0,         // the bus answered yes, or the command was carried out
    NO = 1,           // the bus answered no (not running, not installed, no such entry)
    USAGE = 2,        // the command line cannot be carried out as written
    UNAVAILABLE = 3,  // no session bus, no service library, no router or no answer in time
    // The bus or this command refused what was asked: too large, a reserved or invalid
    // application id or text, a malformed message.
    REFUSED = 4,
};

class ToolError : public std::runtime_error {
public:
    ToolError(ExitStatus status, const std::string& message)
        : std::runtime_error(message), m_status(status) {}

    ExitStatus Status() const { return m_status; }

private:
    ExitStatus m_status;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_TOOL_ERROR_H
