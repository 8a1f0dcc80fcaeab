/*
 * Times bare round trips against a forked child that echoes fixed-size blocks. A stream socket
 * keeps no message boundaries, so both sides loop until a whole block has moved. The parent works
 * in lockstep, one block out and one back, and ends the child by closing its own end before
 * waiting for it.
 */
#include "SocketPairPeer.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tesral_bench {

namespace {

bool ReadAll(int fd, char* data, size_t size) {
    while (size > 0) {
        ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero from read means that the other end was closed, which is how the child's loop ends.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

SocketPairPeer::SocketPairPeer(size_t messageBytes)
    : m_bytes(messageBytes), m_buffer(messageBytes, '\0') {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
        throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
    m_child = fork();
    if (m_child < 0) {
        close(fds[0]);
        close(fds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (m_child == 0) {
        // If the child kept this copy of the parent's end, it would never see end of file and the
        // destructor's waitpid would hang.
        close(fds[0]);
        std::string buffer(messageBytes, '\0');
        while (ReadAll(fds[1], &buffer[0], buffer.size()) &&
               WriteAll(fds[1], buffer.data(), buffer.size())) {
        }
        _exit(0);
    }
    close(fds[1]);
    m_fd = fds[0];
}

SocketPairPeer::~SocketPairPeer() {
    if (m_fd >= 0) close(m_fd);
    int status = 0;
    if (m_child > 0) {
        while (waitpid(m_child, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void SocketPairPeer::RoundTrips(const std::string& payload, int count) {
    for (int i = 0; i < count; ++i) {
        // The size sent is m_bytes, not payload.size(), so the payload must hold at least that
        // many bytes.
        if (!WriteAll(m_fd, payload.data(), m_bytes) || !ReadAll(m_fd, &m_buffer[0], m_bytes))
            throw std::runtime_error("the socketpair peer is gone");
    }
}

}  // namespace tesral_bench
