// An in-memory stand-in for the sockets, the directory watch, the credentials and the clock
// beneath DirectPlane: one World holds the sockets of several fake processes, each process
// sees it through a FakeDirectSystem of its own pid. Sockets hold a fixed number of bytes, so
// that a receiver that does not read fills up; the clock moves only when a test moves it.
#ifndef TESTS_LAUNCHER_FAKEDIRECTSYSTEM_H
#define TESTS_LAUNCHER_FAKEDIRECTSYSTEM_H

#include <DirectSystem.h>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace zarn {
namespace launcher {
namespace testing {

// Descriptors of every kind come from the one nextFd counter, so no number is handed out twice,
// and a number means the same thing to each process that shares the World.
struct World {
    struct Pipe {
        std::string bytes;
        bool closed = false;
    };
    // One end's out is the other end's in. The pipes are shared, so bytes already written stay
    // readable after the end that wrote them is erased.
    struct End {
        std::shared_ptr<Pipe> in;
        std::shared_ptr<Pipe> out;
        DirectSystem::Credentials peer;  // of the other end
    };
    size_t socketBytes = 64 * 1024;
    uint64_t nowMs = 0;
    int nextFd = 100;
    std::map<int, End> ends;
    std::map<std::string, int> listening;  // socket name -> listening descriptor
    std::map<int, DirectSystem::Credentials> listeners;
    std::map<int, std::deque<int>> waiting;  // listening descriptor -> accepted ends
    std::map<int, std::vector<DirectSystem::Change>> watches;
    std::map<std::string, DirectSystem::Credentials> busNames;
    std::set<std::string> stale;  // sockets nobody listens on any more
    int busQuestions = 0;         // BusCredentials calls, of every process
};

class FakeDirectSystem : public DirectSystem {
public:
    FakeDirectSystem(World& world, pid_t pid, uid_t uid) : m_world(world), m_self{pid, uid} {}

    // Publishes the name and queues a notice on every open watch, the listening process's own
    // included. A second Listen on a name points it at the new descriptor.
    int Listen(const std::string&, const std::string& name) override {
        int fd = m_world.nextFd++;
        m_world.listening[name] = fd;
        m_world.listeners[fd] = m_self;
        for (auto& watch : m_world.watches) watch.second.push_back(Change{name, true});
        return fd;
    }
    // Takes away the name only. The listening descriptor keeps its queue, so connections made
    // before can still be accepted.
    void Unlink(const std::string&, const std::string& name) override {
        m_world.listening.erase(name);
        m_world.stale.erase(name);
        for (auto& watch : m_world.watches) watch.second.push_back(Change{name, false});
    }
    int Accept(int listenFd) override {
        // Indexing creates an empty queue for a descriptor nobody has connected to, which then
        // gives -EAGAIN like any idle listener.
        auto& queue = m_world.waiting[listenFd];
        if (queue.empty()) return -EAGAIN;
        int fd = queue.front();
        queue.pop_front();
        return fd;
    }
    int Connect(const std::string&, const std::string& name) override {
        // Tested before the listening names, so a stale name refuses until Unlink clears it.
        if (m_world.stale.count(name) != 0) return -ECONNREFUSED;
        auto found = m_world.listening.find(name);
        if (found == m_world.listening.end()) return -ENOENT;
        auto there = std::make_shared<World::Pipe>();
        auto back = std::make_shared<World::Pipe>();
        int mine = m_world.nextFd++;
        int theirs = m_world.nextFd++;
        // The connection is complete before anyone accepts it: the caller may write at once, and
        // the bytes wait in the pipe. Each end records the credentials of the opposite process,
        // the listener's here and the caller's for the accepted end.
        m_world.ends[mine] = World::End{back, there, m_world.listeners[found->second]};
        m_world.ends[theirs] = World::End{there, back, m_self};
        m_world.waiting[found->second].push_back(theirs);
        return mine;
    }
    int Watch(const std::string&, std::vector<std::string>& names) override {
        int fd = m_world.nextFd++;
        // The indexing is done for its effect: it creates the empty list that later Listen and
        // Unlink calls append to. Names already present go out through names instead, so none is
        // reported twice.
        m_world.watches[fd];
        for (const auto& entry : m_world.listening) names.push_back(entry.first);
        return fd;
    }
    void ReadChanges(int watchFd, std::vector<Change>& changes) override {
        auto& pending = m_world.watches[watchFd];
        changes.insert(changes.end(), pending.begin(), pending.end());
        pending.clear();
    }
    // An unknown descriptor answers true, which sends the caller to look rather than trust what it
    // has.
    bool MayHaveChanged(int watchFd) override {
        auto found = m_world.watches.find(watchFd);
        return found == m_world.watches.end() || !found->second.empty();
    }
    ssize_t Write(int fd, const iovec* iov, int count) override {
        // at() throws for a descriptor that is closed or was never connected, so a wrong one
        // cannot pass as an ordinary socket error.
        World::End& end = m_world.ends.at(fd);
        if (end.out->closed) return -EPIPE;
        // The min keeps the subtraction from wrapping when a test lowers socketBytes below what is
        // already held: 50 bytes held under a limit of 10 gives room 0.
        size_t room = m_world.socketBytes - std::min(m_world.socketBytes, end.out->bytes.size());
        if (room == 0) return -EAGAIN;
        size_t written = 0;
        // Stops partway through the buffers when room runs out. With a limit of 10, 4 bytes held
        // and buffers of 3 and 5, it takes 3 and then 3, and returns 6.
        for (int i = 0; i < count && room > 0; ++i) {
            size_t take = std::min(room, iov[i].iov_len);
            end.out->bytes.append(static_cast<const char*>(iov[i].iov_base), take);
            room -= take;
            written += take;
        }
        ++writes;
        return static_cast<ssize_t>(written);
    }
    // Counts what this end wrote and the peer has not read yet, hence out and not in.
    size_t Unread(int fd) override {
        auto found = m_world.ends.find(fd);
        return found == m_world.ends.end() ? 0 : found->second.out->bytes.size();
    }
    ssize_t Read(int fd, void* buffer, size_t size) override {
        World::End& end = m_world.ends.at(fd);
        // Remaining bytes are delivered before the end of the stream: 0 comes back only once the
        // pipe is both closed and empty.
        if (end.in->bytes.empty()) return end.in->closed ? 0 : -EAGAIN;
        size_t take = std::min(size, end.in->bytes.size());
        memcpy(buffer, end.in->bytes.data(), take);
        end.in->bytes.erase(0, take);
        return static_cast<ssize_t>(take);
    }
    bool PeerCredentials(int fd, Credentials& credentials) override {
        auto found = m_world.ends.find(fd);
        if (found == m_world.ends.end()) return false;
        credentials = found->second.peer;
        return true;
    }
    bool BusCredentials(const std::string& name, Credentials& credentials) override {
        ++m_world.busQuestions;
        auto found = m_world.busNames.find(name);
        if (found == m_world.busNames.end()) return false;
        credentials = found->second;
        return true;
    }
    void Close(int fd) override {
        auto found = m_world.ends.find(fd);
        if (found != m_world.ends.end()) {
            // Closing marks both directions. The peer still reads what was left and then gets 0,
            // while its own writes get -EPIPE.
            found->second.in->closed = true;
            found->second.out->closed = true;
            m_world.ends.erase(found);
        }
        m_world.listeners.erase(fd);
        m_world.watches.erase(fd);
        ++closed;
    }
    uint64_t NowMs() override { return m_world.nowMs; }

    int closed = 0;
    int writes = 0;  // that wrote something

private:
    World& m_world;
    Credentials m_self;
};

}  // namespace testing
}  // namespace launcher
}  // namespace zarn

#endif  // TESTS_LAUNCHER_FAKEDIRECTSYSTEM_H
