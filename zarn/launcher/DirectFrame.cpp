/*
 * Turns bus events and Hellos into byte strings and parses them back. Head lays down the numbers,
 * then the texts; EventBody adds the data, while EventBodyHead leaves it for the caller to send
 * right behind. WriteHeader builds the header apart, from the body's size alone. On the way in,
 * ReadHeader bounds the length, then ReadEvent or ReadHello checks the body before filling in its
 * results.
 */
#include "DirectFrame.h"

#include <cstring>

namespace zarn {
namespace launcher {

namespace {

// Head and ReadEvent walk the texts in the same order, so a change to one must be matched in the
// other.
const size_t TEXTS = 5;

void Put32(std::string& out, uint32_t value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copied rather than cast, since a frame may start at any alignment in the receive buffer.
uint32_t Get32(const uint8_t* in) {
    uint32_t value;
    memcpy(&value, in, sizeof value);
    return value;
}

// A text of `length` bytes at `at`, followed by its NUL and holding none before it.
bool IsText(const uint8_t* at, size_t length) {
    return at[length] == '\0' && memchr(at, '\0', length) == nullptr;
}

// An event body's fields and texts, all but the data, with room reserved for `dataRoom` more
// bytes: the body of every small event is built in one allocation.
std::string Head(const bus::Event& event, size_t dataRoom) {
    const char* texts[TEXTS] = {event.serviceId, event.type, event.appId, event.auxText1,
                                event.auxText2};
    size_t lengths[TEXTS];
    // Two numbers and six lengths take 32 bytes; five empty texts add a NUL each, so the smallest
    // body has 37.
    size_t total = 8 + 4 * (TEXTS + 1) + dataRoom;
    for (size_t i = 0; i < TEXTS; ++i) {
        lengths[i] = strlen(texts[i]);
        total += lengths[i] + 1;
    }
    std::string body;
    body.reserve(total);
    Put32(body, static_cast<uint32_t>(event.scope));
    Put32(body, static_cast<uint32_t>(event.auxNumber));
    for (size_t length : lengths) {
        Put32(body, static_cast<uint32_t>(length));
    }
    Put32(body, static_cast<uint32_t>(event.dataSize));
    for (size_t i = 0; i < TEXTS; ++i) {
        body.append(texts[i], lengths[i] + 1);
    }
    return body;
}

}  // namespace

std::string DirectFrame::EventBody(const bus::Event& event) {
    std::string body = Head(event, event.dataSize);
    body.append(static_cast<const char*>(event.data), event.dataSize);
    return body;
}

std::string DirectFrame::EventBodyHead(const bus::Event& event) {
    return Head(event, 0);
}

std::string DirectFrame::HelloBody(const std::string& name) {
    std::string body;
    Put32(body, VERSION);
    body.append(name.c_str(), name.size() + 1);
    return body;
}

void DirectFrame::WriteHeader(uint8_t* out, uint32_t kind, size_t bodyBytes, uint64_t sequence) {
    // Counts the 12 header bytes behind the length field too: a 37-byte body gives 49, and 53
    // bytes travel.
    const uint32_t length = static_cast<uint32_t>(HEADER_BYTES - 4 + bodyBytes);
    memcpy(out, &length, 4);
    memcpy(out + 4, &kind, 4);
    memcpy(out + 8, &sequence, 8);
}

bool DirectFrame::ReadHeader(const uint8_t* in, Header& header) {
    header.length = Get32(in);
    header.kind = Get32(in + 4);
    memcpy(&header.sequence, in + 8, 8);
    // The lower bound keeps the body size, which DirectPlane::Read gets by subtraction, from
    // wrapping below zero.
    return header.length >= HEADER_BYTES - 4 && header.length <= MAX_FRAME_BYTES;
}

bool DirectFrame::ReadEvent(const uint8_t* body, size_t size, bus::Event& event) {
    const size_t fixed = 8 + 4 * (TEXTS + 1);
    if (size < fixed) {
        return false;
    }
    event.scope = static_cast<int32_t>(Get32(body));
    event.auxNumber = static_cast<int32_t>(Get32(body + 4));
    size_t lengths[TEXTS + 1];
    size_t total = fixed;
    for (size_t i = 0; i <= TEXTS; ++i) {
        lengths[i] = Get32(body + 8 + 4 * i);
        total += lengths[i] + (i < TEXTS ? 1 : 0);
    }
    if (total != size) {
        return false;  // also catches lengths whose sum wrapped: each is below 2^32
    }
    const char* texts[TEXTS];
    const uint8_t* at = body + fixed;
    for (size_t i = 0; i < TEXTS; ++i) {
        // IsText reads the byte at the given length, so this must follow the sum check above.
        if (!IsText(at, lengths[i])) {
            return false;
        }
        texts[i] = reinterpret_cast<const char*>(at);
        at += lengths[i] + 1;
    }
    event.serviceId = texts[0];
    event.type = texts[1];
    event.appId = texts[2];
    event.auxText1 = texts[3];
    event.auxText2 = texts[4];
    event.data = lengths[TEXTS] == 0 ? static_cast<const void*>("") : at;
    event.dataSize = lengths[TEXTS];
    return true;
}

bool DirectFrame::ReadHello(const uint8_t* body, size_t size, uint32_t& version,
                            std::string& name) {
    // The size test comes first because size - 5 (version and NUL) would wrap. An empty name
    // passes here; DirectPlane::Take refuses it.
    if (size < 5 || !IsText(body + 4, size - 5)) {
        return false;
    }
    version = Get32(body);
    name.assign(reinterpret_cast<const char*>(body + 4), size - 5);
    return true;
}

}  // namespace launcher
}  // namespace zarn
