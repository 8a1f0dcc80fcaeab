#include "PayloadReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Descriptor.h"
#include "ToolError.h"

namespace tesral_tool {

namespace {

// 1234567 as "1,234,567", so that a limit can be compared at a glance.
std::string Grouped(size_t value) {
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string Mebibytes(size_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

}  // namespace

std::string PayloadReader::DescribeLimit() {
    return "a message carries at most " + Grouped(MAX_PAYLOAD_BYTES) + " payload bytes (" +
           Mebibytes(MAX_PAYLOAD_BYTES) + ")";
}

void PayloadReader::TooLarge(const std::string& what, const std::string& size) {
    throw ToolError(REFUSED, "the payload " + what + " is " + size + "; " + DescribeLimit());
}

std::string PayloadReader::FromText(const std::string& text) {
    if (text.size() > MAX_PAYLOAD_BYTES) {
        TooLarge("given", Grouped(text.size()) + " bytes");
    }
    return text;
}

Descriptor PayloadReader::Open(const std::string& path, size_t& size) {
    Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0) {
        throw ToolError(USAGE, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat status;
    if (fstat(file.Get(), &status) != 0) {
        throw ToolError(USAGE, "cannot read " + path + ": " + std::strerror(errno));
    }
    if (S_ISDIR(status.st_mode)) throw ToolError(USAGE, path + " is a directory");
    size = NOT_REGULAR;
    if (S_ISREG(status.st_mode)) {
        size = static_cast<size_t>(status.st_size);
        if (size > MAX_PAYLOAD_BYTES) TooLarge("in " + path, Grouped(size) + " bytes");
    }
    return file;
}

std::string PayloadReader::FromStdin() {
    return ReadStream(STDIN_FILENO, "read from stdin", 0);
}

std::string PayloadReader::ReadStream(int fd, const std::string& what, size_t expected) {
    // Room for what is expected and one byte more, which shows the end of a file at once.
    std::string bytes(std::min(MAX_PAYLOAD_BYTES + 1, expected + 1), '\0');
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // Grows by half, at most to one byte past the limit: that byte tells "too large".
            const size_t grown =
                std::min(MAX_PAYLOAD_BYTES + 1,
                         std::max<size_t>(bytes.size() + bytes.size() / 2, used + 1024 * 1024));
            bytes.resize(grown);
        }
        if (used == bytes.size())
            TooLarge(what, "more than " + Grouped(MAX_PAYLOAD_BYTES) + " bytes");
        const ssize_t n = read(fd, &bytes[used], bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(USAGE, "cannot read the payload " + what + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    bytes.resize(used);
    // A stream's last growth may have left much unused; a file's exact size leaves one byte.
    if (bytes.capacity() - used > 1024 * 1024) bytes.shrink_to_fit();
    return bytes;
}

}  // namespace tesral_tool
