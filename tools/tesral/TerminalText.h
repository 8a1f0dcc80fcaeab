// Makes a text from the bus safe to print on a terminal. Any local peer chooses its type, its
// application id and its payload, and a desktop entry its specifiers, so a text printed as it
// came could carry escape sequences that move the watcher's cursor, retitle the window or worse.
// Stateless; any thread.
#ifndef TESRAL_TOOL_TERMINAL_TEXT_H
#define TESRAL_TOOL_TERMINAL_TEXT_H

#include <string>
#include <string_view>

namespace tesral_tool {

class TerminalText {
public:
    // For plain output: control characters (C0, DEL, C1) and bytes that are not UTF-8 become
    // \xNN (C1 characters \u{NN}), a backslash becomes \\, so that what is shown can be read back
    // exactly; everything else is kept.
    static std::string Plain(std::string_view text);
    // For XML output: the same characters become character references (&#x1B;), which the
    // XML's own & escaping keeps unambiguous; tabs and line feeds, part of the layout, are
    // kept, and a byte that is not UTF-8 becomes U+FFFD.
    static std::string Xml(std::string_view text);
    // Whether the text holds a control character (C0, DEL or C1) or a byte that is not UTF-8.
    static bool HasControl(std::string_view text);
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_TERMINAL_TEXT_H
