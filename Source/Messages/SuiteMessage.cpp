/*
 * Implements a message that holds an encoded payload, one source endpoint and an array of
 * destinations, and converts them to and from one body text. The payload stays in its encoded form
 * and is decoded when a caller asks for the bytes. Callers ask for a size first, then pass a
 * buffer of that size to the matching getter. SuiteMessageBody does the writing and reading of the
 * body for GetDataSize, GetData and SetData.
 */
#include <TesralMessageLib.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "MessageTypes.h"
#include "OwnedText.h"
#include "PayloadCodec.h"
#include "SuiteMessageBody.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::PayloadCodec;
using impl::SuiteMessageBody;
using impl::TesralMessageCommon;

const char* const SuiteMessage::TYPE_PREFIX = impl::SUITE_MESSAGE_TYPE_PREFIX;

SuiteMessage::SuiteMessage(const char* type) : m_encoding(BASE64), m_destinationCount(0) {
    TesralMessageCommon::SetString(type, &m_type);
}

SuiteMessage::SuiteMessage(const SuiteMessage& other)
    : TesralMessage(other),
      m_encoding(other.m_encoding),
      m_source(other.m_source),
      m_destinationCount(0) {
    TesralMessageCommon::SetString(other.m_payload.get(), &m_payload);
    TesralMessageCommon::SetEndPoints(other.m_destinations.get(), other.m_destinationCount,
                                      &m_destinations);
    // The count follows the array that was really stored, so a null array never goes with a count
    // above zero.
    m_destinationCount = m_destinations != nullptr ? other.m_destinationCount : 0;
}

SuiteMessage& SuiteMessage::operator=(const SuiteMessage& other) {
    if (this != &other) {
        // Building the copy does the allocating, so a failure here leaves this object unchanged;
        // the old blocks are released with the copy.
        SuiteMessage copy(other);
        // The endpoint assignment is the only step that can fail; it goes first.
        m_source = copy.m_source;
        std::swap(m_destinations, copy.m_destinations);
        std::swap(m_destinationCount, copy.m_destinationCount);
        std::swap(m_payload, copy.m_payload);
        std::swap(m_encoding, copy.m_encoding);
    }
    return *this;
}

SuiteMessage::~SuiteMessage() = default;

SuiteMessage* SuiteMessage::Clone() const {
    return new SuiteMessage(*this);
}

bool SuiteMessage::IsSuiteMessage(const TesralMessage& message) {
    std::vector<char> type(message.GetTypeSize());
    message.GetType(type.data());
    // Only the leading characters are compared, with case, so the bare prefix matches too, and a
    // shorter type fails at its terminator.
    return std::strncmp(type.data(), TYPE_PREFIX, std::strlen(TYPE_PREFIX)) == 0;
}

void SuiteMessage::SetPayload(const char* bytes, uint64_t length) {
    PayloadCodec::SetPayload(bytes, length, &m_payload, &m_encoding);
}

void SuiteMessage::SetPayload(const char* text) {
    // Null unsets the payload, while an empty text sets one of zero bytes. The terminator is not
    // encoded.
    SetPayload(text, text != nullptr ? std::strlen(text) : 0);
}

uint64_t SuiteMessage::GetPayloadSize() const {
    // For the payload abcd the held text has six alphabet characters, as padding is not counted,
    // which gives 3 + 1 bytes plus the terminator, so 5.
    return PayloadCodec::GetPayloadSize(m_payload.get(), m_encoding);
}

void SuiteMessage::GetPayload(char* buffer) const {
    PayloadCodec::GetPayload(m_payload.get(), m_encoding, buffer);
}

void SuiteMessage::SetSource(const EndPoint& source) {
    m_source = source;
}

EndPoint SuiteMessage::GetSource() const {
    return m_source;
}

void SuiteMessage::SetDestinations(const EndPoint* destinations, uint64_t count) {
    TesralMessageCommon::SetEndPoints(destinations, count, &m_destinations);
    m_destinationCount = m_destinations != nullptr ? count : 0;
}

void SuiteMessage::SetDestination(const EndPoint& destination) {
    SetDestinations(&destination, 1);
}

uint64_t SuiteMessage::GetDestinationCount() const {
    return m_destinationCount;
}

void SuiteMessage::GetDestinations(EndPoint* destinations) const {
    TesralMessageCommon::GetEndPoints(destinations, m_destinations.get(), m_destinationCount);
}

uint64_t SuiteMessage::GetDataSize() const {
    // Must make the same Write call as GetData, or the size would not fit the text.
    return impl::XmlSize([this](impl::XmlSink& sink) {
        SuiteMessageBody::Write(sink, m_payload.get(), m_encoding, m_source, m_destinations.get(),
                                m_destinationCount);
    });
}

void SuiteMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        SuiteMessageBody::Write(sink, m_payload.get(), m_encoding, m_source, m_destinations.get(),
                                m_destinationCount);
    });
}

void SuiteMessage::SetData(const char* data) {
    // Once the body is there, every part is replaced, by its default when its element is
    // missing. All of them are read before any field changes.
    SuiteMessageBody::Fields fields;
    if (!SuiteMessageBody::Read(data, fields)) {
        return;
    }
    // The endpoint copy comes before the moves and the swap, which cannot throw, so a failure
    // leaves the message as it was.
    m_source = fields.source;
    m_destinations = std::move(fields.destinations);
    m_destinationCount = fields.destinationCount;
    fields.payload.SwapWith(m_payload);
    m_encoding = fields.encoding;
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
