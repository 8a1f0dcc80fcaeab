// The library's diagnostics on stderr, chosen by the environment variable TESRAL_LOG: unset,
// empty, "off", "none" or "0" says nothing, "warning" reports failures (why a dispatcher could
// not be made, sends the service library refused, events that had to be dropped), "debug" adds
// the routine events of the dispatcher and the client. Any other value counts as "warning" and
// is itself reported once. The variable is read once, at the first diagnostic. Each line names
// the host program and its pid ("myhost[1234] tesral warning: ..."). Static and thread-safe:
// every line is written whole.
#ifndef TESRAL_DIAGNOSTICS_H
#define TESRAL_DIAGNOSTICS_H

#include <string>

namespace orvix {
namespace tesral {
namespace impl {

class Diagnostics {
public:
    enum class Level { OFF = 0, WARNING = 1, DEBUG = 2 };

    static Level Current();
    static bool Enabled(Level level) { return Current() >= level; }
    static void Warning(const std::string& text);
    static void Debug(const std::string& text);

    // The level a value of TESRAL_LOG (null when unset) selects; `known` is false for a value
    // that is none of the documented ones.
    static Level Parse(const char* value, bool& known);
    // The start of every line: the program's name and pid, then the library's own label.
    static std::string LinePrefix();

private:
    static void Write(const char* label, const std::string& text);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_DIAGNOSTICS_H
