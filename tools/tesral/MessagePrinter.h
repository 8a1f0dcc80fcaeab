// How monitor shows one delivered message: one line of text, one JSON object per line, or the
// whole envelope. What is shown of a host or suite message is its payload; of any other
// message, its <data> body. The line and the envelope are made safe for a terminal
// (TerminalText); JSON escapes by itself. Stateless after construction; any thread may call.
#ifndef TESRAL_TOOL_MESSAGE_PRINTER_H
#define TESRAL_TOOL_MESSAGE_PRINTER_H

#include <string>

#include "BusClient.h"

namespace tesral_tool {

class MessagePrinter {
public:
    enum class Format { LINE, JSON, XML };

    explicit MessagePrinter(Format format) : m_format(format) {}

    // The message as shown, ending in a line feed.
    std::string Render(const Received& received) const;

    // At most this many characters of a text preview, and bytes of a hex one.
    static constexpr size_t PREVIEW_CHARACTERS = 60;
    static constexpr size_t PREVIEW_BYTES = 16;

private:
    std::string RenderLine(const Received& received) const;
    std::string RenderJson(const Received& received) const;

    Format m_format;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_MESSAGE_PRINTER_H
