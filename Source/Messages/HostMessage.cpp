#include <TesralMessageLib.h>

#include <cstring>
#include <vector>

#include "MessageTypes.h"
#include "ParsedXml.h"
#include "PayloadCodec.h"
#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::PayloadCodec;
using impl::TesralMessageCommon;

namespace {

const char DATA_OPEN[] = "<data>";
const char DATA_CLOSE[] = "</data>";
const std::size_t DATA_OPEN_LENGTH = sizeof DATA_OPEN - 1;
const std::size_t DATA_CLOSE_LENGTH = sizeof DATA_CLOSE - 1;
const uint64_t DATA_TAGS_LENGTH = DATA_OPEN_LENGTH + DATA_CLOSE_LENGTH;

}  // namespace

const char* const HostMessage::TYPE_PREFIX = impl::HOST_MESSAGE_TYPE_PREFIX;

HostMessage::HostMessage(const char* type) : m_payload(nullptr), m_encoding(BASE64) {
    TesralMessageCommon::SetString(type, &m_type);
    m_scope = HOST;
}

HostMessage::HostMessage(const HostMessage& other)
    : TesralMessage(other), m_payload(nullptr), m_encoding(other.m_encoding) {
    TesralMessageCommon::SetString(other.m_payload, &m_payload);
}

HostMessage& HostMessage::operator=(const HostMessage& other) {
    if (this != &other) {
        TesralMessageCommon::SetString(other.m_payload, &m_payload);
        m_encoding = other.m_encoding;
    }
    return *this;
}

HostMessage::~HostMessage() {
    delete[] m_payload;
}

HostMessage* HostMessage::Clone() const {
    return new HostMessage(*this);
}

uint64_t HostMessage::GetDataSize() const {
    return DATA_TAGS_LENGTH + PayloadCodec::GetPayloadElementsLength(m_payload, m_encoding) + 1;
}

void HostMessage::GetData(char* buffer) const {
    if (buffer == nullptr) {
        return;
    }
    // Written in place: a payload of megabytes is copied once, not built and then copied.
    char* out = buffer;
    std::memcpy(out, DATA_OPEN, DATA_OPEN_LENGTH);
    out = PayloadCodec::WritePayloadElements(out + DATA_OPEN_LENGTH, m_payload, m_encoding);
    std::memcpy(out, DATA_CLOSE, DATA_CLOSE_LENGTH + 1);
}

void HostMessage::SetData(const char* data) {
    impl::ParsedXml parsed(data);
    rapidxml::xml_node<>* body = parsed.Root("data");
    if (body == nullptr) {
        return;
    }
    PayloadCodec::ReadPayloadElements(*body, &m_payload, &m_encoding);
}

bool HostMessage::IsHostMessage(const TesralMessage& message) {
    // Only the type string counts, whatever the class of the message.
    std::vector<char> type(message.GetTypeSize());
    message.GetType(type.data());
    return std::strncmp(type.data(), TYPE_PREFIX, std::strlen(TYPE_PREFIX)) == 0;
}

void HostMessage::SetPayload(const char* bytes, uint64_t length) {
    PayloadCodec::SetPayload(bytes, length, &m_payload, &m_encoding);
}

void HostMessage::SetPayload(const char* text) {
    SetPayload(text, text != nullptr ? std::strlen(text) : 0);
}

uint64_t HostMessage::GetPayloadSize() const {
    return PayloadCodec::GetPayloadSize(m_payload, m_encoding);
}

void HostMessage::GetPayload(char* buffer) const {
    PayloadCodec::GetPayload(m_payload, m_encoding, buffer);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
