// Takes the payload of a send from where the command line says (a text or a file) and refuses
// one larger than a message can carry before reading more of it than that: a regular file by
// its size, before it is read at all (PayloadSource reads it only while the body is written); a
// stream (stdin, a pipe, a device), which PayloadSource reads, once one byte past the limit has
// come. Used on the command's thread.
#ifndef TESRAL_TOOL_PAYLOAD_READER_H
#define TESRAL_TOOL_PAYLOAD_READER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "Descriptor.h"

namespace tesral_tool {

class PayloadReader {
public:
    // The service library carries a message body of at most 64 MiB. A payload travels in the
    // body in base64, 72 characters and a line end for each 54 bytes; 4 KiB are left for the
    // rest of the body (the type's envelope, a suite message's source and destinations).
    static constexpr size_t MAX_BODY_BYTES = 64u * 1024u * 1024u;
    static constexpr size_t MAX_PAYLOAD_BYTES = (MAX_BODY_BYTES - 4096u) / 73u * 54u;

    // The limit in words, for messages and the help.
    static std::string DescribeLimit();

    // Throws ToolError: REFUSED for a payload above the limit, USAGE when the input cannot
    // be read.
    static std::string FromText(const std::string& text);
    // Opens a payload file. A regular file is refused by its size, before anything is read,
    // and `size` is set to it; for anything else (a pipe, a device) `size` is NOT_REGULAR and
    // the descriptor is to be read as a stream.
    static constexpr size_t NOT_REGULAR = static_cast<size_t>(-1);
    static Descriptor Open(const std::string& path, size_t& size);
    // Throws REFUSED when `count` bytes of a stream, `what` ("read from stdin"), are more than
    // the limit.
    static void RefuseStreamPast(uint64_t count, const std::string& what);

private:
    [[noreturn]] static void TooLarge(const std::string& what, const std::string& size);
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_PAYLOAD_READER_H
