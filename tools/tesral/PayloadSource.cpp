#include "PayloadSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

PayloadSource::PayloadSource(PayloadSource&& other) noexcept
    : m_bytes(std::move(other.m_bytes)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_size(std::exchange(other.m_size, 0)) {}

PayloadSource& PayloadSource::operator=(PayloadSource&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) close(m_fd);
        m_bytes = std::move(other.m_bytes);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

PayloadSource::~PayloadSource() {
    if (m_fd >= 0) close(m_fd);
}

PayloadSource PayloadSource::FromText(const std::string& text) {
    PayloadSource source;
    source.m_bytes = PayloadReader::FromText(text);
    source.m_size = source.m_bytes.size();
    return source;
}

PayloadSource PayloadSource::FromFile(const std::string& path) {
    size_t size = 0;
    const int fd = PayloadReader::Open(path, size);
    PayloadSource source;
    source.m_fd = fd;  // closed by the source whatever happens next
    source.m_path = path;
    if (size == PayloadReader::NOT_REGULAR) {
        source.m_bytes = PayloadReader::ReadStream(fd, "read from " + path, 0);
        source.m_size = source.m_bytes.size();
        close(std::exchange(source.m_fd, -1));
    } else {
        source.m_size = size;
    }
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
    source.m_size = source.m_bytes.size();
    return source;
}

void PayloadSource::ForEachPiece(
    const std::function<void(const char* bytes, size_t length)>& take) const {
    if (m_fd < 0) {
        if (m_size > 0) take(m_bytes.data(), m_bytes.size());
        return;
    }
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(m_size, PIECE_BYTES)));
    uint64_t done = 0;
    while (done < m_size) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(m_size - done, piece.size()));
        const ssize_t n = pread(m_fd, piece.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw ToolError(USAGE,
                            "cannot read the payload in " + m_path + ": " + std::strerror(errno));
        }
        if (n == 0) {
            throw ToolError(USAGE, "the payload in " + m_path + " became shorter while it was " +
                                       "sent (" + std::to_string(done) + " of " +
                                       std::to_string(m_size) + " bytes); nothing was sent");
        }
        take(piece.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
}

}  // namespace tesral_tool
