// A peer of the reliability scripts that misbehaves on the bus, in its own process
// (bench_hostile_peer MODE), with a raw sd-bus connection:
//   never-read      subscribes to every participant's events and never reads a message
//   forge-consumed  reads and drops every event, but tells every participant once that it has
//                   consumed its first event (so that a sender counts it among its receivers)
//                   and never acknowledges anything after that
//   flood-ids       sends every participant, as fast as the bus takes them, unicast events and
//                   acknowledgements, each under a service id never used before
//   direct-junk     connects to every participant's direct socket, as fast as they accept, and
//                   sends a Hello naming another participant, an event before any Hello, or
//                   the header of a huge Hello, then closes
// Prints "ready NAME" once connected and set up, and runs until its stdin closes. Single-
// threaded.
#ifndef TESRAL_BENCH_HOSTILE_PEER_H
#define TESRAL_BENCH_HOSTILE_PEER_H

#include <systemd/sd-bus.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace tesral_bench {

class HostilePeer {
public:
    // Returns the exit code: 0 at the end of stdin, 2 for an unknown mode or no bus.
    static int Run(const std::string& mode);

private:
    // The unique names of everyone on the bus but itself and the bus.
    std::vector<std::string> Participants();
    void Acknowledge(const std::string& destination, const std::string& serviceId,
                     uint64_t sequence);
    void SendEvent(const std::string& destination, const std::string& serviceId, uint64_t sequence);
    bool StdinClosed(int timeoutMs);
    // The direct sockets' directory of this bus, and the sockets in it.
    std::string SocketDirectory();
    static std::vector<std::string> ListSockets(const std::string& directory);
    // One connection to the socket at `path` that misbehaves in the n-th of three ways.
    static void Junk(const std::string& path, const std::string& claimed, uint64_t n);

    sd_bus* m_bus = nullptr;
    std::string m_self;
    std::set<std::string> m_acknowledged;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_HOSTILE_PEER_H
