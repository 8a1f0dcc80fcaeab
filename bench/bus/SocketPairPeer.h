// The floor under every round trip between two processes: a forked child on the other end of
// a Unix stream socketpair that writes back each message of PAYLOAD_BYTES it reads. Create it
// before any thread starts (the child only reads and writes after fork). Used by one thread;
// the destructor closes the socket and reaps the child.
#ifndef TESRAL_BENCH_SOCKET_PAIR_PEER_H
#define TESRAL_BENCH_SOCKET_PAIR_PEER_H

#include <sys/types.h>

#include <string>

namespace tesral_bench {

class SocketPairPeer {
public:
    // Throws std::runtime_error when the socketpair or the fork fails.
    explicit SocketPairPeer(size_t messageBytes);
    SocketPairPeer(const SocketPairPeer&) = delete;
    SocketPairPeer& operator=(const SocketPairPeer&) = delete;
    ~SocketPairPeer();

    // `count` ping-pongs of `payload` (of the size given to the constructor), one after the
    // other. Throws when the child is gone.
    void RoundTrips(const std::string& payload, int count);

private:
    int m_fd = -1;
    pid_t m_child = -1;
    size_t m_bytes;
    std::string m_buffer;
};

}  // namespace tesral_bench

#endif  // TESRAL_BENCH_SOCKET_PAIR_PEER_H
