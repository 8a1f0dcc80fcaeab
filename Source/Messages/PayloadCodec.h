// The payload fields shared by the payload families (host and suite messages): the payload held
// in its encoded text form and its encoding. Encoding and decoding go through libb64's block
// operations over the in-memory bytes, 1024 bytes at a time, which writes exactly the text that
// its stream form writes: standard base64, a line feed after every 72 characters and one at the
// end. Static and stateless; any thread may call it on texts that no other thread changes.
#ifndef TESRAL_PAYLOAD_CODEC_H
#define TESRAL_PAYLOAD_CODEC_H

#include <TesralMessageLib.h>

#include <cstdint>
#include <memory>
#include <rapidxml/rapidxml.hpp>

#include "OwnedText.h"

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class PayloadCodec {
public:
    // The number of input bytes handed to the libb64 coder per block.
    static const int CHUNK_SIZE = 1024;

    // Encodes `length` bytes (null bytes => payload unset) and stores the text in *payload as an
    // owned block, replacing the old one only once the new one is complete; sets *encoding
    // to BASE64 in both cases.
    static void SetPayload(const char* bytes, uint64_t length, std::unique_ptr<char[]>* payload,
                           api::EncodingFormat* encoding);
    // Number of decoded bytes plus 1; 1 unless the payload is set and BASE64. Counts the base64
    // characters instead of decoding, which gives the same number.
    static uint64_t GetPayloadSize(const char* payload, api::EncodingFormat encoding);
    // Writes the decoded bytes and a NUL byte (exactly GetPayloadSize() bytes) into the buffer,
    // or a single NUL byte unless the payload is set and BASE64. A null buffer is ignored.
    static void GetPayload(const char* payload, api::EncodingFormat encoding, char* buffer);
    // Writes "<payload>P</payload><payloadEncoding>E</payloadEncoding>".
    static void WritePayloadElements(XmlSink& sink, const char* payload,
                                     api::EncodingFormat encoding);
    // Reads the <payload> and <payloadEncoding> children of a <data> element: a missing
    // <payloadEncoding> gives BASE64, a missing <payload> an unset payload, an empty one the
    // empty text. The text is kept as it is, without decoding it.
    static void ReadPayloadElements(const rapidxml::xml_node<>& data, OwnedText& payload,
                                    api::EncodingFormat& encoding);

    // The length of the text that libb64 writes for `length` input bytes.
    static uint64_t GetEncodedLength(uint64_t length);
    // The number of bytes that libb64 decodes from a text: the characters of the base64
    // alphabet count, everything else is skipped.
    static uint64_t GetDecodedLength(const char* text);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_PAYLOAD_CODEC_H
