/*
 * Carries a payload as stored text plus the encoding that tells how to interpret it. PayloadCodec
 * turns the caller's bytes into that pair and back, while HostMessageBody puts the pair into the
 * message body. The two fields depend on each other and must be replaced together.
 */
#include <TesralMessageLib.h>

#include <cstring>
#include <vector>

#include "HostMessageBody.h"
#include "MessageTypes.h"
#include "OwnedText.h"
#include "PayloadCodec.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::PayloadCodec;
using impl::TesralMessageCommon;

const char* const HostMessage::TYPE_PREFIX = impl::HOST_MESSAGE_TYPE_PREFIX;

// The type is taken as given and not compared with TYPE_PREFIX; the scope is set to HOST.
HostMessage::HostMessage(const char* type) : m_encoding(BASE64) {
    TesralMessageCommon::SetString(type, &m_type);
    m_scope = HOST;
}

HostMessage::HostMessage(const HostMessage& other)
    : TesralMessage(other), m_encoding(other.m_encoding) {
    TesralMessageCommon::SetString(other.m_payload.get(), &m_payload);
}

// The test for self-assignment keeps SetString from being given the same string as source and
// target. Type and scope stay as they are.
HostMessage& HostMessage::operator=(const HostMessage& other) {
    if (this != &other) {
        TesralMessageCommon::SetString(other.m_payload.get(), &m_payload);
        m_encoding = other.m_encoding;
    }
    return *this;
}

HostMessage::~HostMessage() = default;

HostMessage* HostMessage::Clone() const {
    return new HostMessage(*this);
}

uint64_t HostMessage::GetDataSize() const {
    return impl::XmlSize([this](impl::XmlSink& sink) {
        impl::HostMessageBody::Write(sink, m_payload.get(), m_encoding);
    });
}

void HostMessage::GetData(char* buffer) const {
    // Written in place: a payload of megabytes is copied once, not built and then copied.
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        impl::HostMessageBody::Write(sink, m_payload.get(), m_encoding);
    });
}

void HostMessage::SetData(const char* data) {
    impl::OwnedText payload;
    EncodingFormat encoding = BASE64;
    // Read succeeds for any body with a data element, so the old payload is then replaced even if
    // that element holds no payload.
    if (impl::HostMessageBody::Read(data, payload, encoding)) {
        payload.SwapWith(m_payload);
        m_encoding = encoding;
    }
}

bool HostMessage::IsHostMessage(const TesralMessage& message) {
    // Only the type string counts, whatever the class of the message.
    std::vector<char> type(message.GetTypeSize());
    message.GetType(type.data());
    // Compares just the length of the prefix. With a prefix of 5 characters, a type of 3 differs
    // at its terminator and fails, while a type equal to the bare prefix passes.
    return std::strncmp(type.data(), TYPE_PREFIX, std::strlen(TYPE_PREFIX)) == 0;
}

void HostMessage::SetPayload(const char* bytes, uint64_t length) {
    PayloadCodec::SetPayload(bytes, length, &m_payload, &m_encoding);
}

// The length ends at the first zero byte, so binary data needs the overload with a length. Null is
// passed on with length 0.
void HostMessage::SetPayload(const char* text) {
    SetPayload(text, text != nullptr ? std::strlen(text) : 0);
}

uint64_t HostMessage::GetPayloadSize() const {
    return PayloadCodec::GetPayloadSize(m_payload.get(), m_encoding);
}

void HostMessage::GetPayload(char* buffer) const {
    PayloadCodec::GetPayload(m_payload.get(), m_encoding, buffer);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
