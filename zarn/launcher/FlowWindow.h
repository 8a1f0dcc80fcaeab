// Back-pressure between participants, seen from the sender. Every event a launcher sends
// carries its running sequence number; each receiver acknowledges, now and then, the highest
// number it has taken (a Consumed signal, per service id). The window holds, per receiver and
// service id, the events sent and not yet acknowledged, and the sender waits while any
// receiver of the next event has too many of them. So a slow receiver slows its senders to its
// own pace, and the bus never holds more than one window per sender and receiver: nothing is
// dropped for want of room.
//
// A receiver becomes known with its first acknowledgement and is forgotten when it leaves the
// bus (or when a sender gives up waiting for it). An acknowledgement counts only for a service
// id this sender has sent on by the bus, from a connection it could have sent to (any, after a
// broadcast; otherwise one it addressed), for no later event than it sent: anything else is
// dropped without a trace, so that a peer inventing service ids or names costs no memory.
// Plain data, no lock: the Launcher guards it.
#ifndef ZARN_LAUNCHER_FLOWWINDOW_H
#define ZARN_LAUNCHER_FLOWWINDOW_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zarn {
namespace launcher {

class FlowWindow {
public:
    // Unacknowledged events a receiver may have from one sender, in number and in bytes. One
    // event larger than the byte window still goes when nothing is outstanding.
    static constexpr size_t MAX_PENDING_EVENTS = 512;
    static constexpr size_t MAX_PENDING_BYTES = 4u * 1024u * 1024u;
    // A receiver acknowledges once it has taken this many events or bytes from one sender
    // since its last acknowledgement; both lie well inside the window, so the sender never
    // waits for a receiver that keeps up.
    static constexpr size_t ACK_EVERY_EVENTS = 64;
    static constexpr size_t ACK_EVERY_BYTES = 512u * 1024u;

    // Who gets an event: every subscriber of its service id (destinations null), or the
    // listed connections.
    bool HasRoom(const std::string& serviceId, const std::vector<std::string>* destinations) const;
    void Sent(const std::string& serviceId, const std::vector<std::string>* destinations,
              uint64_t sequence, size_t bytes);
    // Whether the acknowledgement was taken (false: dropped, as described above).
    bool Consumed(const std::string& receiver, const std::string& serviceId, uint64_t sequence);
    void Forget(const std::string& receiver);
    // Forgets the receivers that leave no room for that event (after waiting too long).
    void ForgetBlocking(const std::string& serviceId, const std::vector<std::string>* destinations);
    void Clear() {
        m_receivers.clear();
        m_sent.clear();
    }

private:
    struct Pending {
        std::deque<std::pair<uint64_t, size_t>> events;  // (sequence, bytes), oldest first
        size_t bytes = 0;
        bool Full() const {
            return !events.empty() &&
                   (events.size() >= MAX_PENDING_EVENTS || bytes >= MAX_PENDING_BYTES);
        }
    };
    // Calls visit(receiver, pending) for every receiver of such an event that is known.
    template <typename Receivers, typename Visit>
    static void ForEachTarget(Receivers& receivers, const std::string& serviceId,
                              const std::vector<std::string>* destinations, Visit visit);

    // What this sender has sent by the bus under one service id.
    struct SentOn {
        uint64_t last = 0;       // the sequence number of the latest event
        bool broadcast = false;  // any subscriber may have it
        std::set<std::string> addressed;
    };

    // receiver -> service id -> what it has not acknowledged
    std::map<std::string, std::map<std::string, Pending>> m_receivers;
    std::map<std::string, SentOn> m_sent;  // per service id
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_FLOWWINDOW_H
