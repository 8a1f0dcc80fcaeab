#include "TerminalText.h"

#include <glib.h>

#include <cstdio>

namespace tesral_tool {

namespace {

bool IsControl(gunichar c) {
    return c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0);
}

std::string Hex(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Walks the text character by character; `escape` gives the replacement of a control
// character, `invalid` that of a byte that does not begin a UTF-8 character.
template <typename Escape, typename Invalid>
std::string Rewrite(std::string_view text, Escape escape, Invalid invalid) {
    std::string result;
    result.reserve(text.size());
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (p < end) {
        const gunichar c = g_utf8_get_char_validated(p, static_cast<gssize>(end - p));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            result += invalid(static_cast<unsigned char>(*p));
            ++p;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        if (IsControl(c)) {
            result += escape(c, std::string_view(p, static_cast<size_t>(next - p)));
        } else {
            result.append(p, static_cast<size_t>(next - p));
        }
        p = next;
    }
    return result;
}

}  // namespace

std::string TerminalText::Plain(std::string_view text) {
    // A backslash of the text itself is doubled first, so that a \x1b shown is never the
    // text's own; being ASCII, it is never part of a longer character.
    std::string doubled;
    doubled.reserve(text.size());
    for (char ch : text) {
        if (ch == '\\') doubled += '\\';
        doubled += ch;
    }
    return Rewrite(
        doubled,
        [](gunichar c, std::string_view) {
            return c < 0x80 ? Hex("\\x%02x", c) : Hex("\\u{%02x}", c);
        },
        [](unsigned byte) { return Hex("\\x%02x", byte); });
}

bool TerminalText::HasControl(std::string_view text) {
    bool found = false;
    Rewrite(
        text,
        [&found](gunichar, std::string_view) {
            found = true;
            return std::string();
        },
        [&found](unsigned) {
            found = true;
            return std::string();
        });
    return found;
}

std::string TerminalText::Xml(std::string_view text) {
    return Rewrite(
        text,
        [](gunichar c, std::string_view original) {
            if (c == '\t' || c == '\n') return std::string(original);
            return Hex("&#x%02X;", c);
        },
        // A byte that is not UTF-8 has no reference of its own: the replacement character.
        [](unsigned) { return std::string("\xEF\xBF\xBD"); });
}

}  // namespace tesral_tool
