// The payload bytes that the test hosts send and the digest they print on receipt, shared by the
// host program and the tests so that a single line proves a payload arrived intact.
#ifndef TESRAL_E2E_PAYLOAD_PATTERN_H
#define TESRAL_E2E_PAYLOAD_PATTERN_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace tesral_e2e {

// Deterministic, covers every byte value (NUL included) and has no period short enough to hide
// a dropped or repeated block.
inline std::string MakePayload(uint64_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 0x2545F491u;
    for (uint64_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(state >> 23);
    }
    return bytes;
}

// FNV-1a, 64 bits, as 16 hexadecimal digits.
inline std::string Digest(const char* bytes, uint64_t size) {
    uint64_t hash = 1469598103934665603ull;
    for (uint64_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(bytes[i]);
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

}  // namespace tesral_e2e

#endif  // TESRAL_E2E_PAYLOAD_PATTERN_H
