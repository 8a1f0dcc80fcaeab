#include "DirectPlane.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

namespace zarn {
namespace launcher {

namespace {

// Frames written together in one writev at most (two pieces each).
const int MAX_FRAMES_PER_WRITE = 256;
// What one read asks for; a larger frame grows the buffer to its own size.
const size_t READ_CHUNK_BYTES = 256u * 1024u;

}  // namespace

DirectPlane::DirectPlane(DirectSystem& system, Hooks& hooks, std::string directory,
                         std::string self, uid_t uid, size_t backlogBytes, bool monitor)
    : m_system(system),
      m_hooks(hooks),
      m_directory(std::move(directory)),
      m_self(std::move(self)),
      m_socketName(monitor ? MONITOR_MARK + m_self : m_self),
      m_uid(uid),
      m_backlogBytes(backlogBytes) {}

DirectPlane::~DirectPlane() {
    if (m_listenFd >= 0) {
        m_system.Unlink(m_directory, m_socketName);
    }
    Abandon();
}

void DirectPlane::Abandon() {
    for (auto& link : m_links) {
        m_system.Close(link.first);
    }
    m_links.clear();
    m_peers.clear();
    m_unverified = 0;
    if (m_listenFd >= 0) {
        m_system.Close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_watchFd >= 0) {
        m_system.Close(m_watchFd);
        m_watchFd = -1;
    }
}

bool DirectPlane::Listen() {
    if (m_listenFd < 0) {
        int fd = m_system.Listen(m_directory, m_socketName);
        if (fd >= 0) {
            m_listenFd = fd;
        }
    }
    return m_listenFd >= 0;
}

void DirectPlane::Refresh() {
    if (m_watchFd < 0) {
        std::vector<std::string> names;
        int fd = m_system.Watch(m_directory, names);
        if (fd < 0) {
            return;  // no receivers known: the caller's events go by the bus
        }
        m_watchFd = fd;
        for (std::string& name : names) {
            if (name != m_socketName) {
                m_receivers.insert(std::move(name));
            }
        }
        return;
    }
    std::vector<DirectSystem::Change> changes;
    m_system.ReadChanges(m_watchFd, changes);
    for (DirectSystem::Change& change : changes) {
        if (change.name == m_socketName) {
            continue;
        }
        if (change.added) {
            m_receivers.insert(change.name);
        } else {
            m_receivers.erase(change.name);
        }
    }
}

void DirectPlane::RefreshIfChanged() {
    if (m_watchFd < 0 || m_system.MayHaveChanged(m_watchFd)) {
        Refresh();
    }
}

bool DirectPlane::Open(const std::string& peer, Peer& entry) {
    int fd = m_system.Connect(m_directory, peer);
    const std::string name = IsMonitor(peer) ? peer.substr(1) : peer;
    DirectSystem::Credentials owner;
    if (fd == -ECONNREFUSED && !m_system.BusCredentials(name, owner)) {
        // Left by a process that ended without saying so: a bus never gives a unique name
        // twice, so nobody will listen there again.
        m_system.Unlink(m_directory, peer);
        m_receivers.erase(peer);
    }
    if (fd < 0) {
        entry.unreachable = true;
        return false;
    }
    // The socket carries the peer's name; only the process that owns that name may answer.
    DirectSystem::Credentials socket;
    if (!m_system.PeerCredentials(fd, socket) || socket.uid != m_uid ||
        !OwnerIs(name, socket.pid)) {
        m_system.Close(fd);
        entry.unreachable = true;
        return false;
    }
    Link& link = m_links[fd];
    link.verified = true;
    link.opened = true;
    link.peer = peer;
    entry.sendFd = fd;
    Queue(fd, link, DirectFrame::HELLO, 0,
          std::make_shared<const std::string>(DirectFrame::HelloBody(m_self)));
    return true;
}

DirectPlane::Link* DirectPlane::SendLink(const std::string& peer) {
    auto found = m_peers.find(peer);
    if (found == m_peers.end() || found->second.sendFd < 0) {
        return nullptr;
    }
    auto link = m_links.find(found->second.sendFd);
    return link == m_links.end() ? nullptr : &link->second;
}

void DirectPlane::Queue(int fd, Link& link, uint32_t kind, uint64_t sequence,
                        const std::shared_ptr<const std::string>& body, const char* lent,
                        size_t lentBytes) {
    if (link.out.empty()) {
        link.progressMs = m_system.NowMs();  // the wait for the receiver starts now
    }
    Frame frame;
    frame.kind = kind;
    DirectFrame::WriteHeader(frame.header, kind, body->size() + lentBytes, sequence);
    frame.body = body;
    if (lentBytes > 0) {
        frame.lent = lent;
        frame.tail = lent;
        frame.tailBytes = lentBytes;
    }
    link.outBytes += frame.Size();
    link.out.push_back(std::move(frame));
    (void)fd;
}

void DirectPlane::Trim(Link& link, Peer& entry, const std::string& peer) {
    if (link.writing) {
        // Not while the sending thread writes from the queue: its frames must stay where they
        // are, and dropping the ones behind them, should they then be written, would cut a
        // second gap into what the receiver gets. The next send trims.
        return;
    }
    // A receiver that keeps reading slows its senders instead (HasRoom); only one fed by a
    // sender that never waits (the delivery thread) may outgrow its room while it reads.
    const size_t limit =
        IsStalled(link) ? m_backlogBytes : std::max(m_backlogBytes, 2 * ROOM_BYTES);
    if (link.outBytes <= limit) {
        return;
    }
    // The oldest go first. What must stay: a frame partly written (or the stream breaks), the
    // Hello (or the receiver closes), and the frame just queued (one event larger than the
    // backlog still goes, as on the bus).
    auto first = link.out.begin();
    while (first != link.out.end() && (first->done > 0 || first->kind == DirectFrame::HELLO)) {
        ++first;
    }
    if (first == link.out.end()) {
        return;
    }
    const auto newest = std::prev(link.out.end());
    auto last = first;
    while (link.outBytes > limit && last != newest) {
        link.outBytes -= last->Size();
        ++last;
    }
    if (last == first) {
        return;
    }
    link.out.erase(first, last);
    if (!entry.dropping) {
        entry.dropping = true;
        m_hooks.OnDropping(peer);
    }
}

bool DirectPlane::Send(const std::string& peer, const std::shared_ptr<const std::string>& body,
                       bool* opened, const char* lent, size_t lentBytes, Leave leave, bool* held) {
    Peer& entry = m_peers[peer];
    if (entry.unreachable) {
        return false;
    }
    if (entry.sendFd < 0) {
        if (!Open(peer, entry)) {
            return false;
        }
        if (opened != nullptr) {
            *opened = true;
        }
    }
    const int fd = entry.sendFd;
    Link& link = m_links[fd];
    Queue(fd, link, DirectFrame::EVENT, entry.nextSequence++, body, lent, lentBytes);
    Trim(link, entry, peer);
    if ((leave == Leave::DEFERRED && lent == nullptr) || FoundFull(link)) {
        return true;  // leaves with the others once the socket takes more
    }
    // The receiver is busy with what it has not read yet: this frame may as well leave with
    // the next ones, and that costs both sides a write and a read less per frame.
    if (leave == Leave::WHEN_READ && lent == nullptr && !link.writing &&
        link.outBytes < HOLD_BYTES && m_system.Unread(fd) > 0) {
        if (held != nullptr) {
            *held = true;
        }
        return true;
    }
    if (!Flush(fd, link)) {
        Close(fd);
    }
    return true;  // sent, or lost with a connection that broke: never sent twice
}

bool DirectPlane::Keep(const char* lent) {
    if (lent == nullptr) {
        return true;
    }
    // From the least written of the frames that borrow these bytes: one copy serves them all.
    size_t from = SIZE_MAX;
    size_t bytes = 0;
    for (const auto& entry : m_links) {
        for (const Frame& frame : entry.second.out) {
            if (frame.lent == lent) {
                from = std::min(from, frame.TailDone());
                bytes = frame.tailBytes;
            }
        }
    }
    if (from == SIZE_MAX) {
        return true;  // all written (or dropped): nothing to keep
    }
    std::shared_ptr<const std::string> keeper;
    try {
        keeper = std::make_shared<const std::string>(lent + from, bytes - from);
    } catch (const std::bad_alloc&) {
        keeper.reset();
    }
    std::vector<int> broken;
    for (auto& entry : m_links) {
        for (Frame& frame : entry.second.out) {
            if (frame.lent != lent) {
                continue;
            }
            frame.lent = nullptr;
            if (!keeper) {
                broken.push_back(entry.first);
                continue;
            }
            frame.keeper = keeper;
            frame.tail = keeper->data();
            frame.keptFrom = from;
        }
    }
    for (int fd : broken) {
        Close(fd);
    }
    return broken.empty();
}

bool DirectPlane::TookLent(const std::string& peer) {
    Link* link = SendLink(peer);
    if (link == nullptr || IsStalled(*link) || IsQuiet(*link, LEND_QUIET_MS)) {
        return true;
    }
    for (const Frame& frame : link->out) {
        if (frame.lent != nullptr) {
            return false;
        }
    }
    return true;
}

bool DirectPlane::Welcomed(const std::string& peer) {
    Link* link = SendLink(peer);
    return link == nullptr || !link->opened || link->welcomed || IsStalled(*link);
}

bool DirectPlane::OwnerIs(const std::string& name, pid_t pid) {
    // A unique name's owner never changes, so a name known to be another process's is refused
    // without asking the bus again (a stranger naming others costs no call); a match is always
    // asked anew, since the name may have left the bus meanwhile.
    auto known = m_owners.find(name);
    if (known != m_owners.end() && known->second != pid) {
        return false;
    }
    DirectSystem::Credentials owner;
    if (!m_system.BusCredentials(name, owner) || owner.uid != m_uid) {
        return false;
    }
    if (m_owners.size() >= MAX_KNOWN_OWNERS) {
        m_owners.clear();
    }
    m_owners[name] = owner.pid;
    return owner.pid == pid;
}

bool DirectPlane::FoundFull(const Link& link) {
    // The delivery thread watches it and writes once it takes more; a write that would fail
    // now is not tried. Tried again once the clock has moved on (a few milliseconds), in case
    // that thread is held up.
    return link.full && link.polled && m_system.NowMs() == link.fullMs;
}

bool DirectPlane::IsStalled(const Link& link) {
    return !link.out.empty() && m_system.NowMs() - link.progressMs >= STALL_MS;
}

bool DirectPlane::IsQuiet(const Link& link, uint64_t quietMs) {
    return m_system.NowMs() - link.progressMs >= quietMs;
}

bool DirectPlane::HasRoom(const std::string& peer) {
    Link* link = SendLink(peer);
    if (link == nullptr || link->outBytes < ROOM_BYTES || link->catchingUp) {
        return true;
    }
    if (IsStalled(*link)) {
        // Until its backlog is down to the room again, a receiver that reads once more sets
        // nobody's pace: its senders keep the others' rate meanwhile.
        link->catchingUp = true;
        return true;
    }
    // Only a receiver that keeps taking sets its senders' pace; one that has taken nothing for
    // a moment is waited for no longer (its queue grows until it reads or counts as stalled).
    return IsQuiet(*link, QUIET_MS);
}

bool DirectPlane::Stalled(const std::string& peer) {
    Link* link = SendLink(peer);
    return link != nullptr && IsStalled(*link);
}

size_t DirectPlane::QueuedBytes(const std::string& peer) const {
    auto found = m_peers.find(peer);
    if (found == m_peers.end()) {
        return 0;
    }
    auto link = m_links.find(found->second.sendFd);
    return link == m_links.end() ? 0 : link->second.outBytes;
}

int DirectPlane::Gather(const Link& link, iovec* pieces, int capacity, bool untilLent,
                        size_t& bytes) {
    int count = 0;
    bytes = 0;
    for (auto frame = link.out.begin(); frame != link.out.end() && count + 3 <= capacity; ++frame) {
        if (untilLent && frame->lent != nullptr) {
            break;
        }
        bytes += frame->Size() - frame->done;
        size_t skip = frame->done;
        if (skip < DirectFrame::HEADER_BYTES) {
            pieces[count++] = {const_cast<uint8_t*>(frame->header) + skip,
                               DirectFrame::HEADER_BYTES - skip};
            skip = 0;
        } else {
            skip -= DirectFrame::HEADER_BYTES;
        }
        const size_t bodyBytes = frame->BodyBytes();
        if (skip < bodyBytes) {
            pieces[count++] = {const_cast<char*>(frame->body->data()) + skip, bodyBytes - skip};
            skip = 0;
        } else {
            skip -= bodyBytes;
        }
        if (skip < frame->tailBytes) {
            // Bytes before keptFrom are written already, so skip is never below it.
            pieces[count++] = {const_cast<char*>(frame->tail) + (skip - frame->keptFrom),
                               frame->tailBytes - skip};
        }
    }
    return count;
}

bool DirectPlane::Advance(Link& link, ssize_t written) {
    if (written == -EAGAIN || written == -EWOULDBLOCK) {
        link.full = true;
        link.fullMs = m_system.NowMs();
        return true;
    }
    if (written == -EINTR) {
        return true;
    }
    if (written <= 0) {
        return false;
    }
    link.full = false;
    link.progressMs = m_system.NowMs();
    size_t left = static_cast<size_t>(written);
    while (left > 0 && !link.out.empty()) {
        Frame& frame = link.out.front();
        size_t rest = frame.Size() - frame.done;
        if (left < rest) {
            frame.done += left;
            break;
        }
        left -= rest;
        link.outBytes -= frame.Size();
        link.out.pop_front();
    }
    return true;
}

void DirectPlane::Settle(int fd, Link& link) {
    if (link.outBytes < ROOM_BYTES) {
        link.catchingUp = false;
    }
    if (!link.out.empty()) {
        // The rest waits for the socket: the delivery thread is to watch it.
        if (!link.polled) {
            m_wantsPoll = true;
        }
        return;
    }
    // Caught up: a later stall is a new one, worth telling again.
    if (!link.peer.empty()) {
        auto entry = m_peers.find(link.peer);
        if (entry != m_peers.end() && entry->second.sendFd == fd) {
            entry->second.dropping = false;
        }
    }
}

bool DirectPlane::Flush(int fd, Link& link) {
    if (link.writing) {
        return true;  // the sending thread is at it; what follows waits for its end
    }
    while (!link.out.empty()) {
        iovec pieces[3 * MAX_FRAMES_PER_WRITE];
        size_t bytes = 0;
        const int count = Gather(link, pieces, 3 * MAX_FRAMES_PER_WRITE, false, bytes);
        const ssize_t written = m_system.Write(fd, pieces, count);
        if (!Advance(link, written)) {
            return false;
        }
        if (written <= 0) {
            break;  // full, or interrupted
        }
    }
    Settle(fd, link);
    return true;
}

bool DirectPlane::Writable(const Link& link) {
    return !link.writing && !link.closing && !link.out.empty() &&
           link.out.front().lent == nullptr && !FoundFull(link);
}

bool DirectPlane::TakeWrites(Round& round) {
    std::vector<Batch>& batches = round.batches;
    size_t taken = 0;
    for (auto& entry : m_links) {
        Link& link = entry.second;
        if (!Writable(link)) {
            continue;
        }
        if (batches.size() <= taken) {
            batches.emplace_back();
        }
        Batch& batch = batches[taken];
        batch.fd = entry.first;
        if (batch.pieces.empty()) {
            batch.pieces.resize(3 * MAX_FRAMES_PER_WRITE);
        }
        batch.count = Gather(link, batch.pieces.data(), static_cast<int>(batch.pieces.size()), true,
                             batch.bytes);
        batch.result = 0;
        link.writing = true;
        ++taken;
    }
    round.taken = taken;
    return taken > 0;
}

void DirectPlane::WriteTaken(Round& round) {
    for (size_t i = 0; i < round.taken; ++i) {
        Batch& batch = round.batches[i];
        batch.result = m_system.Write(batch.fd, batch.pieces.data(), batch.count);
    }
}

bool DirectPlane::Written(Round& round) {
    bool more = false;
    const size_t taken = round.taken;
    round.taken = 0;
    for (size_t i = 0; i < taken; ++i) {
        Batch& batch = round.batches[i];
        auto found = m_links.find(batch.fd);
        if (found == m_links.end()) {
            continue;
        }
        Link& link = found->second;
        link.writing = false;
        if (link.closing) {
            Drop(found);
            continue;
        }
        if (!Advance(link, batch.result)) {
            Close(batch.fd);
            continue;
        }
        if (batch.result == static_cast<ssize_t>(batch.bytes) && Writable(link)) {
            more = true;  // queued meanwhile: the next round takes it, no poll needed
            continue;
        }
        Settle(batch.fd, link);
    }
    return more;
}

bool DirectPlane::Take(int fd, Link& link, const DirectFrame::Header& header, const uint8_t* body,
                       size_t size) {
    if (!link.verified) {
        uint32_t version = 0;
        std::string name;
        // The first frame says who connected; the bus daemon confirms it or the link closes.
        if (header.kind != DirectFrame::HELLO ||
            !DirectFrame::ReadHello(body, size, version, name) || name.empty() || name == m_self ||
            !OwnerIs(name, link.pid)) {
            return false;
        }
        link.verified = true;
        --m_unverified;
        link.peer = name;
        Peer& entry = m_peers[name];
        if (entry.sendFd < 0) {
            entry.sendFd = fd;  // the first connection between the two carries both ways
            entry.unreachable = false;
        }
        // Written at once: a sender that is leaving waits for it. A sender already gone cannot
        // take it, but what it wrote before it left is still read.
        Queue(fd, link, DirectFrame::WELCOME, 0, std::make_shared<const std::string>());
        Flush(fd, link);
        return true;
    }
    if (header.kind == DirectFrame::WELCOME) {
        link.welcomed = true;
        return true;
    }
    if (header.kind != DirectFrame::EVENT) {
        return header.kind == DirectFrame::HELLO ? false : true;  // unknown kinds: skipped
    }
    bus::Event event;
    if (!DirectFrame::ReadEvent(body, size, event)) {
        return false;  // the stream cannot be trusted any further
    }
    event.sequence = header.sequence;
    Peer& entry = m_peers[link.peer];
    if (header.sequence <= entry.lastReceived) {
        return true;  // a duplicate
    }
    const uint64_t lost = header.sequence - entry.lastReceived - 1;
    entry.lastReceived = header.sequence;
    if (lost > 0) {
        m_hooks.OnLost(link.peer, event, lost);
    }
    m_hooks.OnDirectEvent(link.peer, event);
    return true;
}

bool DirectPlane::Read(int fd, Link& link, bool& more) {
    size_t budget = READ_BUDGET_BYTES;
    bool drained = false;  // a read took less than it asked for: the socket was empty then
    for (;;) {
        // Whole frames first.
        while (link.inEnd - link.inStart >= DirectFrame::HEADER_BYTES) {
            const uint8_t* at = reinterpret_cast<const uint8_t*>(link.in.data()) + link.inStart;
            DirectFrame::Header header;
            if (!DirectFrame::ReadHeader(at, header)) {
                return false;
            }
            const size_t whole = size_t{header.length} + 4;
            if (!link.verified &&
                (header.kind != DirectFrame::HELLO || whole > DirectFrame::MAX_HELLO_FRAME_BYTES)) {
                // Nothing is kept for a stranger: a header alone must not make us set room aside.
                return false;
            }
            if (link.inEnd - link.inStart < whole) {
                if (link.in.size() - link.inStart < whole) {
                    // Room for the whole frame, at the start of the buffer.
                    link.in.erase(0, link.inStart);
                    link.inEnd -= link.inStart;
                    link.inStart = 0;
                    link.in.resize(std::max(whole, link.in.size()));
                }
                break;
            }
            link.inStart += whole;
            if (!Take(fd, link, header, at + DirectFrame::HEADER_BYTES,
                      whole - DirectFrame::HEADER_BYTES)) {
                return false;
            }
        }
        if (link.inStart == link.inEnd) {
            link.inStart = link.inEnd = 0;
        }
        if (drained) {
            ReleaseLargeRoom(link);
            return true;
        }
        if (budget == 0) {
            more = true;
            return true;
        }
        // Until it is verified, a connection gets no more room than a Hello needs: a stranger
        // that connects and leaves, again and again, must cost next to nothing.
        const size_t chunk = link.verified ? READ_CHUNK_BYTES : DirectFrame::MAX_HELLO_FRAME_BYTES;
        if (link.in.size() - link.inEnd < chunk / 4) {
            if (link.inStart > 0) {
                link.in.erase(0, link.inStart);
                link.inEnd -= link.inStart;
                link.inStart = 0;
            }
            link.in.resize(std::max(link.in.size(), link.inEnd + chunk));
        }
        const size_t room = std::min(link.in.size() - link.inEnd, budget);
        ssize_t got = m_system.Read(fd, &link.in[link.inEnd], room);
        if (got == -EAGAIN || got == -EWOULDBLOCK || got == -EINTR) {
            ReleaseLargeRoom(link);
            return true;
        }
        if (got <= 0) {
            return false;  // the other end closed or failed
        }
        link.inEnd += static_cast<size_t>(got);
        budget -= static_cast<size_t>(got);
        // Saves a read that would only say the socket is empty; the poll tells of more.
        drained = static_cast<size_t>(got) < room;
    }
}

void DirectPlane::ReleaseLargeRoom(Link& link) {
    if (link.inEnd == 0 && link.in.size() > READ_CHUNK_BYTES) {
        std::string().swap(link.in);  // a large frame's room is not kept
    }
}

void DirectPlane::Close(int fd) {
    auto found = m_links.find(fd);
    if (found == m_links.end() || found->second.closing) {
        return;
    }
    if (!found->second.verified) {
        --m_unverified;
    }
    if (!found->second.peer.empty()) {
        auto entry = m_peers.find(found->second.peer);
        if (entry != m_peers.end() && entry->second.sendFd == fd) {
            // Whatever was queued is lost with the connection; from now on the bus carries it,
            // so nothing is ever sent twice on two paths.
            entry->second.sendFd = -1;
            entry->second.unreachable = true;
        }
    }
    Drop(found);
}

void DirectPlane::Drop(std::map<int, Link>::iterator link) {
    if (link->second.writing) {
        // The sending thread writes from its queue and on its descriptor: both stay until
        // Written, which closes them.
        link->second.closing = true;
        return;
    }
    m_system.Close(link->first);
    m_links.erase(link);
}

bool DirectPlane::Process(const std::vector<pollfd>* ready) {
    // A descriptor the poll watched and found quiet is left alone: no read that would only
    // say there is nothing. Gathered once, so that each descriptor costs a lookup, not a walk.
    std::vector<int> quietFds;
    if (ready != nullptr) {
        for (const pollfd& entry : *ready) {
            if (entry.revents == 0) {
                quietFds.push_back(entry.fd);
            }
        }
        std::sort(quietFds.begin(), quietFds.end());
    }
    auto quiet = [&quietFds](int fd) {
        return std::binary_search(quietFds.begin(), quietFds.end(), fd);
    };
    bool more = false;
    if (m_listenFd >= 0 && !quiet(m_listenFd)) {
        // A few per Process, so that a process connecting without end cannot keep this thread
        // from the connections that carry events; the rest wait in the socket's backlog.
        int accepted = 0;
        for (; accepted < MAX_ACCEPTS_PER_PROCESS; ++accepted) {
            int fd = m_system.Accept(m_listenFd);
            if (fd < 0) {
                break;
            }
            DirectSystem::Credentials peer;
            if (!m_system.PeerCredentials(fd, peer) || peer.uid != m_uid ||
                m_unverified >= MAX_UNVERIFIED) {
                m_system.Close(fd);
                continue;
            }
            Link& link = m_links[fd];
            link.pid = peer.pid;
            link.progressMs = m_system.NowMs();  // the Hello is due from now on
            ++m_unverified;
        }
        if (accepted == MAX_ACCEPTS_PER_PROCESS) {
            more = true;
        }
    }
    if (m_watchFd >= 0 && !quiet(m_watchFd)) {
        Refresh();
    }
    std::vector<int> broken;
    const uint64_t now = m_system.NowMs();
    for (auto& entry : m_links) {
        Link& link = entry.second;
        if (link.closing) {
            continue;
        }
        if (!Flush(entry.first, link) || (!quiet(entry.first) && !Read(entry.first, link, more)) ||
            (!link.verified && now - link.progressMs >= STALL_MS)) {
            broken.push_back(entry.first);  // a stranger that has said nothing within a second
        }
    }
    for (int fd : broken) {
        Close(fd);
    }
    return more;
}

void DirectPlane::Flush() {
    std::vector<int> broken;
    for (auto& entry : m_links) {
        if (!entry.second.out.empty() && !FoundFull(entry.second) &&
            !Flush(entry.first, entry.second)) {
            broken.push_back(entry.first);
        }
    }
    for (int fd : broken) {
        Close(fd);
    }
}

bool DirectPlane::Unsent() {
    for (const auto& entry : m_links) {
        const Link& link = entry.second;
        if (link.closing || IsStalled(link)) {
            continue;
        }
        if (!link.out.empty() || (link.opened && !link.welcomed)) {
            return true;
        }
    }
    return false;
}

void DirectPlane::Plan(std::vector<pollfd>& fds) {
    m_wantsPoll = false;
    if (m_listenFd >= 0) {
        fds.push_back(pollfd{m_listenFd, POLLIN, 0});
    }
    if (m_watchFd >= 0) {
        fds.push_back(pollfd{m_watchFd, POLLIN, 0});
    }
    for (auto& entry : m_links) {
        if (entry.second.closing) {
            continue;
        }
        short events = POLLIN;
        entry.second.polled = !entry.second.out.empty();
        if (entry.second.polled) {
            events = static_cast<short>(events | POLLOUT);
        }
        fds.push_back(pollfd{entry.first, events, 0});
    }
}

std::vector<std::string> DirectPlane::Monitors() const {
    std::vector<std::string> monitors;
    for (auto name = m_receivers.lower_bound(std::string(1, MONITOR_MARK));
         name != m_receivers.end() && IsMonitor(*name); ++name) {
        monitors.push_back(*name);
    }
    return monitors;
}

void DirectPlane::Forget(const std::string& peer) {
    if (!IsMonitor(peer)) {
        Forget(MONITOR_MARK + peer);  // the same process's monitor socket, if it has one
    }
    std::vector<int> links;
    for (const auto& entry : m_links) {
        if (entry.second.peer == peer && !entry.second.closing) {
            links.push_back(entry.first);
        }
    }
    for (int fd : links) {
        // The bus may tell of a sender's exit before its last frames are read: what it wrote
        // before it left is taken first (one read budget, so that no peer can hold us here).
        bool more = false;
        auto link = m_links.find(fd);
        Read(fd, link->second, more);
        Drop(link);
    }
    m_peers.erase(peer);
    m_receivers.erase(peer);
    m_owners.erase(peer);
}

}  // namespace launcher
}  // namespace zarn
