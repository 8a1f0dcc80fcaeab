#include "PayloadSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "PayloadReader.h"
#include "ToolError.h"
#include "Verbose.h"

namespace tesral_tool {

namespace {

// Large enough that reading costs little beside encoding, small enough to stay unnoticed.
const size_t PIECE_BYTES = 1024 * 1024;

std::string TemporaryDirectory() {
    const char* directory = std::getenv("TMPDIR");
    return directory && *directory ? directory : "/tmp";
}

// An empty file in `directory`, open for reading and writing, that no other process can open
// by a name and that the system removes when it is closed, however the process ends. Empty,
// with `failure` set, when none can be made there.
Descriptor OpenSpool(const std::string& directory, std::string& failure) {
    // O_EXCL: the file cannot be given a name later either.
    Descriptor spool(open(directory.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    if (spool) return spool;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        failure = std::strerror(errno);
        return spool;
    }
    // A file system or kernel without unnamed files: a new name, only ever this process's
    // (mkostemp creates it, mode 0600), removed at once.
    std::string name = directory + "/tesral-payload-XXXXXX";
    spool = Descriptor(mkostemp(&name[0], O_CLOEXEC));
    if (!spool) {
        failure = std::strerror(errno);
    } else if (unlink(name.c_str()) != 0) {
        failure = "cannot remove " + name + ": " + std::strerror(errno);
        spool.Reset();
    }
    return spool;
}

// Writes all of `bytes`; false, with errno set, when the file system takes no more.
bool WriteAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

void SayHeldInMemory(const std::string& directory, const std::string& failure) {
    Verbose::Say("cannot keep the payload in a temporary file in " + directory + " (" + failure +
                 "); holding it in memory");
}

// Grows by half, never past the limit, so that a stream held in memory is copied few times.
void Append(std::string& bytes, const char* piece, size_t length) {
    if (bytes.capacity() - bytes.size() < length) {
        bytes.reserve(std::min(PayloadReader::MAX_PAYLOAD_BYTES,
                               std::max(bytes.size() + bytes.size() / 2, bytes.size() + length)));
    }
    bytes.append(piece, length);
}

}  // namespace

PayloadSource PayloadSource::FromText(const std::string& text) {
    PayloadSource source;
    source.m_bytes = PayloadReader::FromText(text);
    return source;
}

PayloadSource PayloadSource::FromFile(const std::string& path) {
    size_t size = 0;
    Descriptor file = PayloadReader::Open(path, size);
    if (size == PayloadReader::NOT_REGULAR) return FromStream(file.Get(), "read from " + path);
    PayloadSource source;
    source.m_file = std::move(file);
    source.m_what = "in " + path;
    source.m_fileSize = size;
    return source;
}

PayloadSource PayloadSource::FromStdin() {
    // Redirected from a file (`< file`): read like a file, while the body is written.
    struct stat status;
    if (fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode)) {
        return FromFile("/dev/stdin");
    }
    return FromStream(STDIN_FILENO, "read from stdin");
}

PayloadSource PayloadSource::FromStream(int fd, const std::string& what) {
    PayloadSource source;
    source.m_what = what + " (kept in a temporary file)";
    const std::string directory = TemporaryDirectory();
    std::string failure;
    source.m_file = OpenSpool(directory, failure);
    if (!source.m_file) SayHeldInMemory(directory, failure);
    std::vector<char> piece(PIECE_BYTES);
    uint64_t count = 0;
    for (;;) {
        // At most one byte past the limit is read: that byte tells "too large".
        const size_t want = static_cast<size_t>(
            std::min<uint64_t>(piece.size(), PayloadReader::MAX_PAYLOAD_BYTES + 1 - count));
        const ssize_t n = read(fd, piece.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            throw ToolError(USAGE, "cannot read the payload " + what + ": " + std::strerror(errno));
        }
        if (n == 0) break;
        const size_t length = static_cast<size_t>(n);
        count += length;
        PayloadReader::RefuseStreamPast(count, what);
        if (source.m_file && !WriteAll(source.m_file.Get(), piece.data(), length)) {
            // What the file holds already is read back: the stream cannot give it again.
            SayHeldInMemory(directory, std::strerror(errno));
            source.m_fileSize = count - length;
            source.m_bytes = source.ReadBack();
            source.m_file.Reset();
        }
        if (!source.m_file) Append(source.m_bytes, piece.data(), length);
    }
    source.m_fileSize = count;
    if (source.m_bytes.capacity() - source.m_bytes.size() > PIECE_BYTES) {
        source.m_bytes.shrink_to_fit();
    }
    return source;
}

std::string PayloadSource::ReadBack() const {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(m_fileSize) + PIECE_BYTES);
    ForEachPiece([&](const char* piece, size_t length) { bytes.append(piece, length); });
    return bytes;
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
                            "cannot read the payload " + m_what + ": " + std::strerror(errno));
        }
        if (n == 0) {
            throw ToolError(USAGE, "the payload " + m_what + " became shorter while it was " +
                                       "sent (" + std::to_string(done) + " of " +
                                       std::to_string(m_fileSize) + " bytes); nothing was sent");
        }
        take(piece.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
}

}  // namespace tesral_tool
