/*
 * Applies the payload limit wherever a size becomes known: a text's length, a regular file's size
 * from fstat, or a stream's running count. Each check ends in TooLarge, so refusals share one
 * wording and the status REFUSED, while input that cannot be opened or measured is USAGE. No
 * payload bytes are read here; Open hands its descriptor to the caller for that.
 */
#include "PayloadReader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Descriptor.h"
#include "ToolError.h"

namespace tesral_tool {

namespace {

// 1234567 as "1,234,567", so that a limit can be compared at a glance.
std::string Grouped(size_t value) {
    std::string digits = std::to_string(value);
    // Works from the right, so an inserted comma never shifts the places still to come: 1234567
    // gets one at 4, then at 1. With 123456 the loop stops at 3, leaving no leading comma.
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
    // The limit is (67,108,864 - 4,096) / 73 = 919,243 whole lines of 54 bytes: 49,639,122 bytes,
    // shown as 47.3 MiB.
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

void PayloadReader::RefuseStreamPast(uint64_t count, const std::string& what) {
    if (count > MAX_PAYLOAD_BYTES) {
        TooLarge(what, "more than " + Grouped(MAX_PAYLOAD_BYTES) + " bytes");
    }
}

}  // namespace tesral_tool
