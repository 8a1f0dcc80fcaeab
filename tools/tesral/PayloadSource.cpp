#include "PayloadSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "PayloadReader.h"
#include "ToolError.h"

namespace tesral_tool {

namespace {

// Large enough that reading costs little beside encoding, small enough to stay unnoticed.
const size_t PIECE_BYTES = 1024 * 1024;

}  // namespace

PayloadSource PayloadSource::FromText(const std::string& text) {
    PayloadSource source;
    source.m_bytes = PayloadReader::FromText(text);
    return source;
}

PayloadSource PayloadSource::FromFile(const std::string& path) {
    size_t size = 0;
    Descriptor file = PayloadReader::Open(path, size);
    PayloadSource source;
    if (size == PayloadReader::NOT_REGULAR) {
        source.m_bytes = PayloadReader::ReadStream(file.Get(), "read from " + path, 0);
        return source;
    }
    source.m_file = std::move(file);
    source.m_path = path;
    source.m_fileSize = size;
    return source;
}

PayloadSource PayloadSource::FromStdin() {
    // Redirected from a file (`< file`): read like a file, while the body is written.
    struct stat status;
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        return FromFile("/dev/stdin");
    }
    PayloadSource source;
    source.m_bytes = PayloadReader::FromStdin();
    return source;
}

void PayloadSource::ForEachPiece(
    const std::function<void(const char* bytes, size_t length)>& take) const {
    if (!m_file) {
        if (!m_bytes.empty()) take(m_bytes.data(), m_bytes.size());
        return;
    }
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(m_fileSize, PIECE_BYTES)));
    uint64_t done = 0;
    while (done < m_fileSize) {
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(m_fileSize - done, piece.size()));
        const ssize_t n = pread(m_file.Get(), piece.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw ToolError(USAGE,
                            "cannot read the payload in " + m_path + ": " + std::strerror(errno));
        }
        if (n == 0) {
            throw ToolError(USAGE, "the payload in " + m_path + " became shorter while it was " +
                                       "sent (" + std::to_string(done) + " of " +
                                       std::to_string(m_fileSize) + " bytes); nothing was sent");
        }
        take(piece.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
}

}  // namespace tesral_tool
