// The payload of a send as the command line gives it: bytes held in memory (a text, or what was
// read from a pipe or another stream), or a regular file, which is only opened and measured
// here and read while the message's body is written (StreamedMessage), so that a large payload
// is never held beside its base64 text. Every source is checked against the limit when it is
// made (PayloadReader). Owns the open file; move-only. Used on the command's thread.
#ifndef TESRAL_TOOL_PAYLOAD_SOURCE_H
#define TESRAL_TOOL_PAYLOAD_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tesral_tool {

class PayloadSource {
public:
    PayloadSource() = default;  // an empty payload
    PayloadSource(PayloadSource&& other) noexcept;
    PayloadSource& operator=(PayloadSource&& other) noexcept;
    PayloadSource(const PayloadSource&) = delete;
    PayloadSource& operator=(const PayloadSource&) = delete;
    ~PayloadSource();

    // Throw ToolError as PayloadReader does: REFUSED above the limit, USAGE when unreadable.
    static PayloadSource FromText(const std::string& text);
    static PayloadSource FromFile(const std::string& path);
    static PayloadSource FromStdin();

    uint64_t Size() const { return m_size; }
    // Hands the payload to `take` in pieces, in order. Throws ToolError(USAGE) when a file can
    // no longer be read or has become shorter than it was.
    void ForEachPiece(const std::function<void(const char* bytes, size_t length)>& take) const;

private:
    // A regular file, open, of `size` bytes, or (fd < 0) the bytes themselves.
    static PayloadSource Opened(int fd, const std::string& path);

    std::string m_bytes;
    int m_fd = -1;
    std::string m_path;
    uint64_t m_size = 0;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_PAYLOAD_SOURCE_H
