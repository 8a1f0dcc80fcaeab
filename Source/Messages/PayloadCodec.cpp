#include "PayloadCodec.h"

#include <b64/decode.h>
#include <b64/encode.h>

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

namespace {

const char* EncodingText(api::EncodingFormat encoding) {
    return encoding == api::LQF3_BASE64 ? "LQF3_BASE64" : "BASE64";
}

// Which bytes the libb64 decoder turns into bits, taken from the decoder itself so that the
// count can never disagree with what it decodes.
const std::array<unsigned char, 256>& DecodedCharacters() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        for (std::size_t c = 0; c < t.size(); ++c) {
            t[c] = base64::base64_decode_value(static_cast<char>(c)) >= 0 ? 1 : 0;
        }
        return t;
    }();
    return table;
}

// The standard alphabet as arithmetic, which the compiler turns into vector code.
inline unsigned char IsAlphabetCharacter(unsigned char c) {
    const unsigned char letter = static_cast<unsigned char>((c | 0x20) - 'a');
    const unsigned char digit = static_cast<unsigned char>(c - '0');
    return static_cast<unsigned char>((letter < 26) | (digit < 10) | (c == '+') | (c == '/'));
}

// Whether the decoder skips exactly the characters outside the standard alphabet; if it ever
// did not, the count falls back to the decoder's own table.
bool DecoderUsesTheStandardAlphabet() {
    static const bool standard = [] {
        const std::array<unsigned char, 256>& decoded = DecodedCharacters();
        for (std::size_t c = 0; c < decoded.size(); ++c) {
            if (decoded[c] != IsAlphabetCharacter(static_cast<unsigned char>(c))) {
                return false;
            }
        }
        return true;
    }();
    return standard;
}

uint64_t CountAlphabetCharacters(const unsigned char* p, std::size_t length) {
    const std::size_t BLOCK = 64;
    uint64_t count = 0;
    for (; length >= BLOCK; length -= BLOCK, p += BLOCK) {
        unsigned char block = 0;
        for (std::size_t i = 0; i < BLOCK; ++i) {
            block = static_cast<unsigned char>(block + IsAlphabetCharacter(p[i]));
        }
        count += block;
    }
    for (std::size_t i = 0; i < length; ++i) {
        count += IsAlphabetCharacter(p[i]);
    }
    return count;
}

}  // namespace

uint64_t PayloadCodec::GetEncodedLength(uint64_t length) {
    // libb64 writes four characters per started group of three bytes, a line feed after every
    // 18 complete groups (72 characters) and one at the end.
    const uint64_t fullGroups = length / 3;
    return fullGroups * 4 + fullGroups / 18 + (length % 3 != 0 ? 4 : 0) + 1;
}

uint64_t PayloadCodec::GetDecodedLength(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    uint64_t characters = 0;
    if (DecoderUsesTheStandardAlphabet()) {
        characters = CountAlphabetCharacters(bytes, std::strlen(text));
    } else {
        const std::array<unsigned char, 256>& decoded = DecodedCharacters();
        for (const unsigned char* p = bytes; *p != 0; ++p) {
            characters += decoded[*p];
        }
    }
    // A complete group of four gives three bytes; a final group of two or three gives one or
    // two, a lone final character nothing.
    static const uint64_t partial[4] = {0, 0, 1, 2};
    return characters / 4 * 3 + partial[characters % 4];
}

void PayloadCodec::SetPayload(const char* bytes, uint64_t length, std::unique_ptr<char[]>* payload,
                              api::EncodingFormat* encoding) {
    if (payload != nullptr) {
        if (bytes == nullptr) {
            TesralMessageCommon::SetString(nullptr, payload);
        } else {
            // Room for the longest text the coder could write, one line feed per group
            // included, so that its output can never run past the block.
            const uint64_t groups = length / 3 + 1;
            if (groups > (std::numeric_limits<uint64_t>::max() - 3) / 5 ||
                groups * 5 + 3 > std::numeric_limits<std::size_t>::max()) {
                throw std::bad_alloc();
            }
            std::unique_ptr<char[]> text(new char[groups * 5 + 3]);
            base64::encoder coder(CHUNK_SIZE);
            char* out = text.get();
            uint64_t remaining = length;
            const char* in = bytes;
            while (remaining > 0) {
                const int chunk = remaining < static_cast<uint64_t>(CHUNK_SIZE)
                                      ? static_cast<int>(remaining)
                                      : CHUNK_SIZE;
                out += coder.encode(in, chunk, out);
                in += chunk;
                remaining -= static_cast<uint64_t>(chunk);
            }
            out += coder.encode_end(out);
            *out = '\0';
            *payload = std::move(text);
        }
    }
    if (encoding != nullptr) {
        *encoding = api::BASE64;
    }
}

uint64_t PayloadCodec::GetPayloadSize(const char* payload, api::EncodingFormat encoding) {
    if (payload == nullptr || encoding != api::BASE64) {
        return 1;
    }
    return GetDecodedLength(payload) + 1;
}

void PayloadCodec::GetPayload(const char* payload, api::EncodingFormat encoding, char* buffer) {
    if (buffer == nullptr) {
        return;
    }
    if (payload == nullptr || encoding != api::BASE64) {
        buffer[0] = '\0';
        return;
    }
    // The decoder writes its bytes straight into the caller's buffer: it never writes beyond
    // the byte after the last one decoded, which is where the terminator goes.
    base64::decoder coder(CHUNK_SIZE);
    char* out = buffer;
    const char* in = payload;
    for (;;) {
        const void* end = std::memchr(in, '\0', CHUNK_SIZE);
        const int chunk =
            end != nullptr ? static_cast<int>(static_cast<const char*>(end) - in) : CHUNK_SIZE;
        out += coder.decode(in, chunk, out);
        if (end != nullptr) {
            break;
        }
        in += chunk;
    }
    *out = '\0';
}

void PayloadCodec::WritePayloadElements(XmlSink& sink, const char* payload,
                                        api::EncodingFormat encoding) {
    // Base64 text goes in as it is; only markup characters of a text read from elsewhere are
    // escaped. White space needs no care: the decoder skips it, so the line feed of an empty
    // payload stays a line feed.
    sink.Element("payload", payload, XmlSink::Escaping::PAYLOAD);
    sink.Element("payloadEncoding", EncodingText(encoding));
}

void PayloadCodec::ReadPayloadElements(const rapidxml::xml_node<>& data, OwnedText& payload,
                                       api::EncodingFormat& encoding) {
    const rapidxml::xml_node<>* payloadNode = data.first_node("payload");
    const rapidxml::xml_node<>* encodingNode = data.first_node("payloadEncoding");
    const char* value = payloadNode != nullptr ? payloadNode->value() : nullptr;
    // White space alone reads as no text, however it was written: written plainly the parser
    // drops it, and written as character references it would otherwise come back changed the
    // next time (the decoder skips it either way).
    if (value != nullptr && value[std::strspn(value, " \t\r\n")] == '\0') {
        value = "";
    }
    OwnedText text(value);
    payload.SwapWith(text);
    encoding = encodingNode != nullptr
                   ? TesralMessageCommon::StringToEncodingFormat(encodingNode->value())
                   : api::BASE64;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
