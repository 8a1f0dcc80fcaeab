#include "StreamedMessage.h"

#include <b64/encode.h>

#include <cstring>
#include <stdexcept>
#include <utility>

namespace tesral_tool {

namespace {

const char* const OPEN = "<payload>";
const char* const CLOSE = "</payload>";

}  // namespace

StreamedMessage::StreamedMessage(const orvix::tesral::api::TesralMessage& shape,
                                 std::shared_ptr<const PayloadSource> payload)
    : TesralMessage(shape), m_payload(std::move(payload)) {
    std::string body(static_cast<size_t>(shape.GetDataSize()), '\0');
    shape.GetData(&body[0]);
    body.resize(std::strlen(body.c_str()));
    // The shape's payload is empty: its element holds only what the coder writes for nothing.
    const size_t open = body.find(OPEN);
    const size_t close = open == std::string::npos ? open : body.find(CLOSE, open);
    if (close == std::string::npos) {
        throw std::logic_error("the message's body has no payload element: " + body);
    }
    m_head = body.substr(0, open + std::strlen(OPEN));
    m_tail = body.substr(close);
}

StreamedMessage* StreamedMessage::Clone() const {
    return new StreamedMessage(*this);
}

uint64_t StreamedMessage::EncodedLength(uint64_t length) {
    // libb64 writes four characters per started group of three bytes, a line feed after every
    // 18 complete groups (72 characters) and one at the end.
    const uint64_t fullGroups = length / 3;
    return fullGroups * 4 + fullGroups / 18 + (length % 3 != 0 ? 4 : 0) + 1;
}

uint64_t StreamedMessage::GetDataSize() const {
    return m_head.size() + EncodedLength(m_payload->Size()) + m_tail.size() + 1;
}

void StreamedMessage::GetData(char* buffer) const {
    if (buffer == nullptr) return;
    char* out = buffer;
    std::memcpy(out, m_head.data(), m_head.size());
    out += m_head.size();
    // The coder carries its state from piece to piece: the text is the one a single call
    // over the whole payload writes, lines included.
    base64::encoder coder;
    m_payload->ForEachPiece([&coder, &out](const char* bytes, size_t length) {
        out += coder.encode(bytes, static_cast<int>(length), out);
    });
    out += coder.encode_end(out);
    std::memcpy(out, m_tail.data(), m_tail.size());
    out += m_tail.size();
    *out = '\0';
}

void StreamedMessage::SetData(const char*) {}

}  // namespace tesral_tool
