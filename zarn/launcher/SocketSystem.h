// The real DirectSystem: Unix stream sockets, inotify and a shared count of changes beside it
// (ChangeCount), SO_PEERCRED, the monotonic clock, and
// the bus daemon's GetConnectionUnixProcessID/GetConnectionUnixUser asked on the launcher's own
// bus connection. Also finds the directory of the sockets of one bus. Called under the
// Launcher's lock.
#ifndef ZARN_LAUNCHER_SOCKETSYSTEM_H
#define ZARN_LAUNCHER_SOCKETSYSTEM_H

#include <functional>
#include <string>

#include "ChangeCount.h"
#include "Connection.h"
#include "DirectSystem.h"

namespace zarn {
namespace launcher {

class SocketSystem : public DirectSystem {
public:
    // The connection to ask about unique names; borrowed, it must outlive this object.
    explicit SocketSystem(Connection& connection) : m_connection(connection) {}

    // The directory of the direct sockets of the bus with this id: "zarn-<id>" in
    // $XDG_RUNTIME_DIR, or "/tmp/zarn-<uid>-<id>" when that is unset; made with mode 0700 when
    // missing. Empty when it cannot be made, or exists but is not a directory of this user
    // that only this user may enter.
    static std::string SocketDirectory(const std::string& busId);

    int Listen(const std::string& dir, const std::string& name) override;
    void Unlink(const std::string& dir, const std::string& name) override;
    int Accept(int listenFd) override;
    int Connect(const std::string& dir, const std::string& name) override;
    int Watch(const std::string& dir, std::vector<std::string>& names) override;
    void ReadChanges(int watchFd, std::vector<Change>& changes) override;
    bool MayHaveChanged(int watchFd) override;
    ssize_t Write(int fd, const iovec* iov, int count) override;
    size_t Unread(int fd) override;
    ssize_t Read(int fd, void* buffer, size_t size) override;
    bool PeerCredentials(int fd, Credentials& credentials) override;
    bool BusCredentials(const std::string& uniqueName, Credentials& credentials) override;
    void Close(int fd) override;
    uint64_t NowMs() override;

    // Whether the bus was asked something since the last call (its answer may have brought
    // other messages into the connection's queue).
    bool TakeAsked() {
        bool asked = m_asked;
        m_asked = false;
        return asked;
    }

private:
    // The shared count of the directory's changes, opened on first use (and only then).
    ChangeCount& ChangesOf(const std::string& dir);

    Connection& m_connection;
    bool m_asked = false;
    std::string m_changesDir;
    ChangeCount m_changes;
    uint64_t m_seenChanges = 0;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_SOCKETSYSTEM_H
