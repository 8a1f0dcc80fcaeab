#include "SocketSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "BusContract.h"

namespace zarn {
namespace launcher {

namespace {

bool ToAddress(const std::string& path, sockaddr_un& address) {
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A directory only this user may enter; made when missing.
bool IsPrivateDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) < 0 && errno != EEXIST) {
        return false;
    }
    struct stat status {};
    if (lstat(path.c_str(), &status) < 0) {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 0077) == 0;
}

// Names that are not a participant's socket: the temporary names of sockets being set up.
bool IsSocketName(const char* name) {
    return name[0] != '\0' && name[0] != '.';
}

}  // namespace

std::string SocketSystem::SocketDirectory(const std::string& busId) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string base;
    if (runtime != nullptr && runtime[0] == '/') {
        base = std::string(runtime) + "/zarn-" + busId;
    } else {
        base = "/tmp/zarn-" + std::to_string(geteuid()) + "-" + busId;
    }
    return IsPrivateDirectory(base) ? base : std::string();
}

int SocketSystem::Listen(const std::string& dir, const std::string& name) {
    const std::string path = dir + "/" + name;
    const std::string temporary = dir + "/." + name;
    sockaddr_un address;
    if (!ToAddress(path, address) || !ToAddress(temporary, address)) {
        return -ENAMETOOLONG;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    // Bound under a name that senders skip and renamed once it listens, so that a sender that
    // sees the socket can always connect to it. A left-over file of that name is our own.
    unlink(temporary.c_str());
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        listen(fd, SOMAXCONN) < 0 || rename(temporary.c_str(), path.c_str()) < 0) {
        int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return -error;
    }
    ChangesOf(dir).Bump();
    return fd;
}

void SocketSystem::Unlink(const std::string& dir, const std::string& name) {
    if (unlink((dir + "/" + name).c_str()) == 0) {
        ChangesOf(dir).Bump();
    }
}

ChangeCount& SocketSystem::ChangesOf(const std::string& dir) {
    // Opened once per directory: where it cannot be, every send reads the watch, and trying
    // again would cost each of them an open as well.
    if (dir != m_changesDir) {
        m_changes = ChangeCount::Open(dir);
        m_changesDir = dir;
    }
    return m_changes;
}

bool SocketSystem::MayHaveChanged(int) {
    return m_changes.Moved(m_seenChanges);
}

int SocketSystem::Accept(int listenFd) {
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    return fd < 0 ? -errno : fd;
}

int SocketSystem::Connect(const std::string& dir, const std::string& name) {
    sockaddr_un address;
    if (!ToAddress(dir + "/" + name, address)) {
        return -ENAMETOOLONG;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    // A Unix socket connects at once or not at all (EAGAIN: its backlog is full).
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        int error = errno;
        close(fd);
        return -error;
    }
    return fd;
}

int SocketSystem::Watch(const std::string& dir, std::vector<std::string>& names) {
    // Taken before the listing: a change after this moment moves the count again.
    ChangesOf(dir).Moved(m_seenChanges);
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        return -errno;
    }
    // Watched before it is listed, so that no socket falls between.
    if (inotify_add_watch(fd, dir.c_str(), IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0) {
        int error = errno;
        close(fd);
        return -error;
    }
    DIR* listing = opendir(dir.c_str());
    if (listing == nullptr) {
        int error = errno;
        close(fd);
        return -error;
    }
    while (dirent* entry = readdir(listing)) {
        if (IsSocketName(entry->d_name)) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    return fd;
}

void SocketSystem::ReadChanges(int watchFd, std::vector<Change>& changes) {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(watchFd, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0 || !IsSocketName(event->name)) {
                continue;
            }
            changes.push_back(Change{event->name, (event->mask & IN_MOVED_TO) != 0});
        }
    }
}

ssize_t SocketSystem::Write(int fd, const iovec* iov, int count) {
    msghdr message{};
    message.msg_iov = const_cast<iovec*>(iov);
    message.msg_iovlen = static_cast<size_t>(count);
    // A reader that went away must not kill the writer with SIGPIPE.
    ssize_t written = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    return written < 0 ? -errno : written;
}

size_t SocketSystem::Unread(int fd) {
    // For a Unix stream socket, the bytes of what it wrote that the peer has not consumed.
    int bytes = 0;
    return ioctl(fd, SIOCOUTQ, &bytes) == 0 && bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

ssize_t SocketSystem::Read(int fd, void* buffer, size_t size) {
    ssize_t got = recv(fd, buffer, size, MSG_DONTWAIT);
    return got < 0 ? -errno : got;
}

bool SocketSystem::PeerCredentials(int fd, Credentials& credentials) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) < 0) {
        return false;
    }
    credentials.pid = peer.pid;
    credentials.uid = peer.uid;
    return true;
}

bool SocketSystem::BusCredentials(const std::string& uniqueName, Credentials& credentials) {
    bus::CredsRef creds;
    m_asked = true;
    if (m_connection.NameCredentials(
            uniqueName, SD_BUS_CREDS_PID | SD_BUS_CREDS_UID | SD_BUS_CREDS_EUID, creds) < 0) {
        return false;
    }
    // The daemon knows one user per connection; sd-bus files it as either.
    return sd_bus_creds_get_pid(creds.Get(), &credentials.pid) >= 0 &&
           (sd_bus_creds_get_euid(creds.Get(), &credentials.uid) >= 0 ||
            sd_bus_creds_get_uid(creds.Get(), &credentials.uid) >= 0);
}

void SocketSystem::Close(int fd) {
    close(fd);
}

uint64_t SocketSystem::NowMs() {
    // Asked a few times per receiver and send, for rules of 50 ms and more: the coarse clock
    // (a tick, 4 ms at most) costs a fifth of the fine one, which is 2-3% of a small send.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace launcher
}  // namespace zarn
