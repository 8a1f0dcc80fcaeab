// The lines that -v adds on stderr. Switching it on also asks the library for its own
// diagnostics (TESRAL_LOG=debug), which it reads when the dispatcher is created, so Enable
// runs before anything touches the bus. Any thread may call Say; each line is written whole.
#ifndef TESRAL_TOOL_VERBOSE_H
#define TESRAL_TOOL_VERBOSE_H

#include <string>

namespace tesral_tool {

class Verbose {
public:
    static void Enable();
    static bool Enabled();
    // Writes "tesral: <text>" when enabled.
    static void Say(const std::string& text);
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_VERBOSE_H
