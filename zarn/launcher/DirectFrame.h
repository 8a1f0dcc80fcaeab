// The frames of the direct connections between participants. Every frame starts with a fixed
// header of 16 bytes: the length of what follows the length field (u32), the kind (u32) and the
// sender's running number of its frames to this receiver (u64; 0 in a Hello). An Event's body
// holds scope and aux_number (i32 each), the lengths of service id, type, application id,
// aux_text1, aux_text2 and data (u32 each) and then those bytes, each text followed by a NUL
// (so that a receiver reads it in place); a Hello's body holds the protocol version (u32) and
// the sender's unique bus name, NUL-terminated as well. A Welcome (no body) goes back once a
// receiver has checked a Hello: from then on it takes what follows even after the sender has left
// the bus, so a sender that is leaving waits for it (older receivers skip the kind). Both ends run
// on one machine, so the numbers travel in its own byte order. Stateless; any thread.
#ifndef ZARN_LAUNCHER_DIRECTFRAME_H
#define ZARN_LAUNCHER_DIRECTFRAME_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "BusContract.h"

namespace zarn {
namespace launcher {

class DirectFrame {
public:
    enum Kind : uint32_t { HELLO = 1, EVENT = 2, WELCOME = 3 };
    static constexpr uint32_t VERSION = 1;
    static constexpr size_t HEADER_BYTES = 16;
    // What a receiver accepts in one frame: everything the bus could carry, and a little room.
    static constexpr size_t MAX_FRAME_BYTES = bus::MAX_MESSAGE_BYTES + 64u * 1024u;
    // What a connection not yet verified may send as its first frame: a Hello, which names one
    // unique bus name (the bus keeps those far shorter).
    static constexpr size_t MAX_HELLO_FRAME_BYTES = 4096;

    struct Header {
        uint32_t length = 0;  // bytes after the length field: the rest of the header and the body
        uint32_t kind = 0;
        uint64_t sequence = 0;
    };

    // The body of an Event frame (its sequence lives in the header, which differs per receiver,
    // so that one body is shared by all the receivers of a broadcast).
    static std::string EventBody(const bus::Event& event);
    // All of that body but the data, which follows it (and which its lengths count).
    static std::string EventBodyHead(const bus::Event& event);
    static std::string HelloBody(const std::string& name);
    // The header for a body of that size.
    static void WriteHeader(uint8_t* out, uint32_t kind, size_t bodyBytes, uint64_t sequence);
    // Reads a header from at least HEADER_BYTES bytes; false when it cannot start a frame.
    static bool ReadHeader(const uint8_t* in, Header& header);
    // Reads a body of `size` bytes; the event's texts and data point into it. False when the
    // lengths do not add up or a text is not terminated where its length says.
    static bool ReadEvent(const uint8_t* body, size_t size, bus::Event& event);
    static bool ReadHello(const uint8_t* body, size_t size, uint32_t& version, std::string& name);
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_DIRECTFRAME_H
