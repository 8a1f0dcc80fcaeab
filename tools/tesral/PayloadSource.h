// The payload of a send as the command line gives it: a text, held in memory, or a file, read
// piece by piece while the message's body is written (StreamedMessage), so that a large payload
// is never held beside its base64 text. A regular file is only opened and measured here; a
// stream (stdin, a pipe, a device) is first copied to an unnamed temporary file, which nobody
// else can open and which goes with the process, and then read as a file is. Where no such file
// can be written, the stream's bytes are held in memory instead, so that nothing is lost. Every
// source is checked against the limit when it is made (PayloadReader). Owns the open file;
// move-only. Used on the command's thread.
#ifndef TESRAL_TOOL_PAYLOAD_SOURCE_H
#define TESRAL_TOOL_PAYLOAD_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Descriptor.h"

namespace tesral_tool {

class PayloadSource {
public:
    PayloadSource() = default;  // an empty payload

    // Throw ToolError as PayloadReader does: REFUSED above the limit, USAGE when unreadable.
    static PayloadSource FromText(const std::string& text);
    static PayloadSource FromFile(const std::string& path);
    static PayloadSource FromStdin();

    uint64_t Size() const { return m_file ? m_fileSize : m_bytes.size(); }
    // Hands the payload to `take` in pieces, in order. Throws ToolError(USAGE) when a file can
    // no longer be read or has become shorter than it was.
    void ForEachPiece(const std::function<void(const char* bytes, size_t length)>& take) const;

private:
    // Reads stream `fd` to its end; `what` says where it comes from ("read from stdin").
    static PayloadSource FromStream(int fd, const std::string& what);
    // The bytes of the file, for a stream that can be kept there no longer.
    std::string ReadBack() const;

    // A file, open, of m_fileSize bytes when measured; otherwise the bytes themselves.
    std::string m_bytes;
    Descriptor m_file;
    std::string m_what;  // which payload, for messages: "in FILE", "read from stdin (...)"
    uint64_t m_fileSize = 0;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_PAYLOAD_SOURCE_H
