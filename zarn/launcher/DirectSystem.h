// What the direct connections need from the system: Unix stream sockets in one directory, a
// watch on that directory, the peer's credentials, a clock, and the bus daemon's word on who is
// behind a unique name. DirectPlane talks only to this interface, so that its rules (stall,
// backlog, sequences, credentials, fallback) are tested against a fake; SocketSystem is the
// real one. Every call returns at once (sockets are non-blocking). Calls come under the
// Launcher's lock; an implementation keeps no state of its own that needs another.
#ifndef ZARN_LAUNCHER_DIRECTSYSTEM_H
#define ZARN_LAUNCHER_DIRECTSYSTEM_H

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarn {
namespace launcher {

class DirectSystem {
public:
    struct Credentials {
        pid_t pid = 0;
        uid_t uid = 0;
    };
    // A change seen in the watched directory.
    struct Change {
        std::string name;
        bool added = false;  // false: removed
    };

    virtual ~DirectSystem() = default;

    // A listening socket named `name` in `dir`, visible there only once it listens. A file
    // descriptor, or a negative errno.
    virtual int Listen(const std::string& dir, const std::string& name) = 0;
    virtual void Unlink(const std::string& dir, const std::string& name) = 0;
    // A connection waiting on a listening socket; -EAGAIN when there is none.
    virtual int Accept(int listenFd) = 0;
    // A connection to the socket `name` in `dir`, or a negative errno (-ENOENT: no such
    // socket, -ECONNREFUSED: nobody listens on it).
    virtual int Connect(const std::string& dir, const std::string& name) = 0;
    // Watches `dir` for sockets that appear or go (a file descriptor to poll), and lists the
    // names in it now. A negative errno when it cannot.
    virtual int Watch(const std::string& dir, std::vector<std::string>& names) = 0;
    // The changes the watch has seen since the last call; an empty list when none.
    virtual void ReadChanges(int watchFd, std::vector<Change>& changes) = 0;
    // Whether the watched directory may have changed since this was last asked; cheaper than
    // ReadChanges, which it does not replace (a change it misses still reaches the watch).
    virtual bool MayHaveChanged(int watchFd) = 0;
    // Bytes written, or a negative errno (-EAGAIN when the socket is full).
    virtual ssize_t Write(int fd, const iovec* iov, int count) = 0;
    // Bytes written to a connection that the other end has not read yet (0 when unknown): while
    // there are some, the receiver is busy and what follows can wait to leave with more.
    virtual size_t Unread(int fd) = 0;
    // Bytes read, 0 at the end, or a negative errno (-EAGAIN when nothing is there).
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
    // The process at the other end of a connection, as the kernel recorded it.
    virtual bool PeerCredentials(int fd, Credentials& credentials) = 0;
    // The process behind a unique bus name, as the bus daemon says; false when the name has
    // no owner (or the daemon cannot say).
    virtual bool BusCredentials(const std::string& uniqueName, Credentials& credentials) = 0;
    virtual void Close(int fd) = 0;
    // Milliseconds of a monotonic clock that may move in steps of a few.
    virtual uint64_t NowMs() = 0;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_DIRECTSYSTEM_H
