// The direct connections of one participant: host and suite messages go from sender to
// receiver on a Unix stream socket of their own instead of through the bus daemon. Every
// participant that receives listens on a socket named after its unique bus name in one
// directory per bus (only its user may enter it); a sender watches that directory, so a socket
// that appears is a receiver from that moment on, and connects to a receiver the first time it
// sends to it. A connection is used both ways: each side sends on the first connection it has
// with the other (the one it opened, or one it accepted), and reads on all of them.
//
// Who is at the other end: an accepted connection must be of this user (SO_PEERCRED), and its
// first frame a Hello naming a unique bus name whose owner, as the bus daemon says, is the very
// process that connected; a connection this participant opens must lead to the process that
// owns the name the socket carries. Anything else is closed.
//
// Back-pressure per receiver: frames wait in the receiver's queue while its socket is full, and
// leave together in one writev once it takes more. A sender waits (HasRoom) while a receiver
// has more than ROOM_BYTES queued and keeps taking: not once it has taken nothing for QUIET_MS
// (stopped, or busy), nor while it catches up on a backlog, so that one receiver never sets the
// pace of the others for long. One that has taken nothing for STALL_MS is stalled; a stalled
// receiver's queue is its backlog; beyond the backlog's size (and, for one
// that still reads, beyond twice ROOM_BYTES if that is more) the oldest frames are dropped, and the
// receiver learns of the gap from the numbers the frames carry (per sender and receiver, from 1),
// the sender from OnDropping. A frame whose number is not above the last one is a duplicate and is
// dropped.
//
// Plain data, not thread-safe: the Launcher calls every member under its lock, and the hooks
// run inside Process and Send, under it too. The one exception is WriteTaken, which makes the
// writes that TakeWrites took under the lock without it (the sending thread): until Written,
// those frames stay in their queues untouched (nothing of that queue is dropped meanwhile, and
// frames added behind them do not move them), every other write to their connection waits, and
// a connection closed meanwhile closes only once Written has seen the writes end.
#ifndef ZARN_LAUNCHER_DIRECTPLANE_H
#define ZARN_LAUNCHER_DIRECTPLANE_H

#include <poll.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "BusContract.h"
#include "DirectFrame.h"
#include "DirectSystem.h"

namespace zarn {
namespace launcher {

class DirectPlane {
public:
    static constexpr uint64_t STALL_MS = 1000;
    // A full receiver that has taken nothing for this long is no longer waited for.
    static constexpr uint64_t QUIET_MS = 50;
    // The same for a receiver of lent data, which may be making room for a large body first
    // (filling the pages of one at the limit takes it about 40 ms here): waited for a little
    // longer, so that the sender does not copy what it was about to write.
    static constexpr uint64_t LEND_QUIET_MS = 250;
    static constexpr size_t ROOM_BYTES = 1u << 20;
    static constexpr size_t DEFAULT_BACKLOG_BYTES = 64u << 20;
    // Bytes read from one connection per Process, so that one busy sender cannot hold up the
    // others' events nor the host's callbacks.
    static constexpr size_t READ_BUDGET_BYTES = 4u << 20;
    // Connections accepted per Process, and connections whose Hello has not come yet: beyond
    // that, others are closed at once (a stranger has a second to say who it is).
    static constexpr int MAX_ACCEPTS_PER_PROCESS = 16;
    static constexpr size_t MAX_UNVERIFIED = 64;
    // Owners of unique names remembered, to refuse a name claimed by another process cheaply.
    static constexpr size_t MAX_KNOWN_OWNERS = 4096;

    class Hooks {
    public:
        virtual ~Hooks() = default;
        // An event from the participant `sender`; its texts live only during the call.
        virtual void OnDirectEvent(const std::string& sender, const bus::Event& event) = 0;
        // `lost` events from `sender` never arrived; `next` is the one that came after them.
        virtual void OnLost(const std::string& sender, const bus::Event& next, uint64_t lost) = 0;
        // Events for `receiver`, stalled, are being dropped: once per stall.
        virtual void OnDropping(const std::string& receiver) = 0;
    };

    // A monitor listens under its unique name behind this mark: senders copy every event to
    // it, addressed ones included.
    static constexpr char MONITOR_MARK = '~';

    // Borrows system and hooks, which must outlive the plane. `self` is this participant's
    // unique bus name; a monitor listens under MONITOR_MARK and that name.
    DirectPlane(DirectSystem& system, Hooks& hooks, std::string directory, std::string self,
                uid_t uid, size_t backlogBytes, bool monitor = false);
    // The monitors among the receivers (their socket names).
    std::vector<std::string> Monitors() const;
    static bool IsMonitor(const std::string& socketName) {
        return !socketName.empty() && socketName[0] == MONITOR_MARK;
    }
    // Closes every connection and removes this participant's socket.
    ~DirectPlane();
    DirectPlane(const DirectPlane&) = delete;
    DirectPlane& operator=(const DirectPlane&) = delete;

    // In a forked child: closes the parent's descriptors here, leaving its socket in place.
    void Abandon();

    // Listens, if not yet: other participants can send to this one from then on. False when
    // the socket cannot be made (senders then use the bus).
    bool Listen();
    bool Listening() const { return m_listenFd >= 0; }
    // Reads what changed in the directory (listing it the first time).
    void Refresh();
    // The same, but asks the kernel only when the directory says it may have changed: what a
    // send does first.
    void RefreshIfChanged();
    // Whether the directory is watched: without, nobody is known to listen.
    bool Watching() const { return m_watchFd >= 0; }
    // The other participants that listen, as the directory said at the last Refresh.
    const std::set<std::string>& Receivers() const { return m_receivers; }
    bool Listens(const std::string& peer) const { return m_receivers.count(peer) != 0; }

    // Sends one event body to `peer`, opening the connection on first use (then `opened` is
    // set, if given). False when the peer cannot be reached directly: the caller uses the bus
    // for it (and keeps doing so). The last `lentBytes` of the body may be lent rather than
    // part of `body`: they are written from `lent` itself, which the caller must keep as it is
    // until it has called Keep(lent) (one copy of a large body saved, where the receiver
    // takes it while the caller waits).
    // When the frame leaves (a frame with lent bytes always leaves at once):
    // - AT_ONCE: written now, with whatever waits before it;
    // - DEFERRED: only queued, the sending thread writes it;
    // - WHEN_READ: held while the receiver has not read all that was written before it and
    //   less than HOLD_BYTES wait (then *held is set), so that a stream to a busy receiver
    //   leaves in few writes; else at once. A later send, Flush or round writes what is held.
    enum class Leave { AT_ONCE, DEFERRED, WHEN_READ };
    static constexpr size_t HOLD_BYTES = 32u << 10;
    bool Send(const std::string& peer, const std::shared_ptr<const std::string>& body,
              bool* opened = nullptr, const char* lent = nullptr, size_t lentBytes = 0,
              Leave leave = Leave::AT_ONCE, bool* held = nullptr);
    // The writes of one round of the sending thread, one per connection; the first `taken`
    // of `batches` (kept from round to round with their room).
    struct Batch {
        int fd = -1;
        std::vector<iovec> pieces;  // the first `count`
        int count = 0;
        size_t bytes = 0;
        ssize_t result = 0;  // what the write returned
    };
    struct Round {
        std::vector<Batch> batches;
        size_t taken = 0;
    };
    // Takes what waits on every connection that has no write under way and is not known to be
    // full, up to the first frame of lent bytes (those are written by their sender, which waits
    // for them). False when there is nothing to take.
    bool TakeWrites(Round& round);
    // Makes the writes taken, without the lock; it touches nothing of the plane but the system.
    void WriteTaken(Round& round);
    // What the writes did. True when a connection took all it was given and has more to take.
    bool Written(Round& round);
    // Copies what is still unwritten of the bytes lent at `lent`, once for all the frames that
    // borrow them: the caller's bytes may go from then on. A connection that cannot get that
    // copy (out of memory) is closed rather than left with a torn frame; then false.
    bool Keep(const char* lent);
    // Whether every byte lent to `peer` has been written, or `peer` is not to be waited for
    // (no connection, stalled, or quiet for LEND_QUIET_MS).
    bool TookLent(const std::string& peer);
    // Whether the connection this participant opened to `peer` has been welcomed (or there is
    // none left to wait for): until then the receiver cannot tell who sent what it carries,
    // should this participant leave the bus first.
    bool Welcomed(const std::string& peer);
    // Whether a sender may add to peer's queue without waiting.
    bool HasRoom(const std::string& peer);
    // Writes what waits, accepts and reads; events go to the hooks. True when work is left
    // over (a read budget ran out). With `ready` (what the last Plan's descriptors reported),
    // only those that reported something are read; descriptors newer than that plan are too.
    bool Process(const std::vector<pollfd>* ready = nullptr);
    // Writes what waits, and nothing else.
    void Flush();
    // Whether a receiver that is not stalled still has frames waiting for its socket, or has not
    // yet welcomed a connection this participant opened (until then it could not tell who sent
    // them, were this participant to leave the bus).
    bool Unsent();
    // What the delivery thread polls for this plane.
    void Plan(std::vector<pollfd>& fds);
    // Whether a queue was left waiting for its socket since the last Plan: the delivery
    // thread has to plan again to watch it.
    bool WantsPoll() const { return m_wantsPoll; }
    // A participant left the bus: what it wrote is read, its connections close and its
    // numbers are forgotten.
    void Forget(const std::string& peer);

    // For tests: bytes waiting for peer, and whether it counts as stalled.
    size_t QueuedBytes(const std::string& peer) const;
    bool Stalled(const std::string& peer);

private:
    struct Frame {
        uint8_t header[DirectFrame::HEADER_BYTES];
        std::shared_ptr<const std::string> body;
        // The rest of the body after `body`, `tailBytes` long: while lent, the sender's own
        // bytes at `lent` (== `tail`); once kept, the part from `keptFrom` on, in `keeper` (the
        // bytes before it were written already).
        const char* lent = nullptr;
        const char* tail = nullptr;  // where byte keptFrom of the rest stands
        size_t tailBytes = 0;
        size_t keptFrom = 0;
        std::shared_ptr<const std::string> keeper;
        uint32_t kind = 0;
        size_t done = 0;  // bytes of header, body and tail written
        size_t BodyBytes() const { return body ? body->size() : 0; }
        size_t Size() const { return DirectFrame::HEADER_BYTES + BodyBytes() + tailBytes; }
        // How much of the tail has been written.
        size_t TailDone() const {
            const size_t before = DirectFrame::HEADER_BYTES + BodyBytes();
            return done > before ? done - before : 0;
        }
    };
    struct Link {
        bool verified = false;
        bool opened = false;    // by this participant, which waits for the receiver's Welcome
        bool welcomed = false;  // the receiver checked our Hello
        pid_t pid = 0;          // of the accepted peer, until its Hello is checked
        std::string peer;       // known once verified
        std::string in;         // what was read and not yet taken, from inStart to inEnd
        size_t inStart = 0;
        size_t inEnd = 0;
        std::deque<Frame> out;
        size_t outBytes = 0;
        uint64_t progressMs = 0;  // when the receiver last took something (or its wait began)
        bool polled = false;      // the last Plan watches it for room
        bool full = false;        // the last write found the socket full
        uint64_t fullMs = 0;      // when it did
        bool catchingUp = false;  // stalled since its queue last held less than ROOM_BYTES
        bool writing = false;     // the sending thread writes frames from the front
        bool closing = false;     // closed while they were: goes once they are written
    };
    struct Peer {
        int sendFd = -1;
        bool unreachable = false;
        uint64_t nextSequence = 1;
        uint64_t lastReceived = 0;
        bool dropping = false;
    };

    bool Open(const std::string& peer, Peer& entry);
    void Queue(int fd, Link& link, uint32_t kind, uint64_t sequence,
               const std::shared_ptr<const std::string>& body, const char* lent = nullptr,
               size_t lentBytes = 0);
    void Trim(Link& link, Peer& entry, const std::string& peer);
    // Writes what the socket takes; false when the connection broke.
    bool Flush(int fd, Link& link);
    // The pieces of what waits in link's queue (up to the first frame of lent bytes, if
    // `untilLent`), at most `capacity`; how many there are, and the bytes they hold.
    static int Gather(const Link& link, iovec* pieces, int capacity, bool untilLent, size_t& bytes);
    // What a write that returned `written` did to the queue; false when the connection broke.
    bool Advance(Link& link, ssize_t written);
    // After the writes of a flush: whom the delivery thread is to watch, who caught up.
    void Settle(int fd, Link& link);
    // Whether the sending thread may write link's queue now.
    bool Writable(const Link& link);
    // Reads and takes whole frames; false when the connection is to close.
    bool Read(int fd, Link& link, bool& more);
    bool Take(int fd, Link& link, const DirectFrame::Header& header, const uint8_t* body,
              size_t size);
    void Close(int fd);
    // Closes and forgets a connection, or, while the sending thread writes on it, marks it to
    // be closed once it is done.
    void Drop(std::map<int, Link>::iterator link);
    // Once nothing is left to read: the room a large frame needed goes.
    static void ReleaseLargeRoom(Link& link);
    bool IsStalled(const Link& link);
    // Whether the receiver has taken nothing for quietMs (QUIET_MS for room, LEND_QUIET_MS for
    // lent data): then no send waits for it.
    bool IsQuiet(const Link& link, uint64_t quietMs);
    // Whether the bus daemon says that `pid` owns the unique name `name` (as this user).
    bool OwnerIs(const std::string& name, pid_t pid);
    // Whether the socket was found full this very millisecond and the delivery thread watches it.
    bool FoundFull(const Link& link);
    Link* SendLink(const std::string& peer);

    DirectSystem& m_system;
    Hooks& m_hooks;
    const std::string m_directory;
    const std::string m_self;
    const std::string m_socketName;  // m_self, or a monitor's marked name
    const uid_t m_uid;
    const size_t m_backlogBytes;
    int m_listenFd = -1;
    int m_watchFd = -1;
    bool m_wantsPoll = false;
    std::set<std::string> m_receivers;
    std::map<int, Link> m_links;  // by descriptor
    std::map<std::string, Peer> m_peers;
    std::map<std::string, pid_t> m_owners;  // unique name -> the pid the bus daemon named
    size_t m_unverified = 0;                // accepted links whose Hello is still due
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_DIRECTPLANE_H
