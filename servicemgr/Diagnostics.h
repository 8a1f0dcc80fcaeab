// The library's diagnostics on stderr, chosen by the environment variable TESRAL_LOG: unset or
// empty says nothing, "warning" reports failures (why a dispatcher could not be made, sends the
// service library refused, events that had to be dropped), "debug" adds the routine events of
// the dispatcher and the client. Any other value counts as "warning". The variable is read once,
// at the first diagnostic. Static and thread-safe: every line is written whole.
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

private:
    static void Write(const char* label, const std::string& text);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_DIAGNOSTICS_H
