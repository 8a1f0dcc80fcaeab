/*
 * Keeps an error text and a fault as two owned strings and moves them to and from the message body
 * through ErrorBody. The getters are not told how large the buffer is, so a caller first asks the
 * matching size method and provides that much room. SetData replaces both strings from a received
 * body.
 */
#include <TesralMessageLib.h>

#include <utility>

#include "ErrorBody.h"
#include "MessageTypes.h"
#include "OwnedText.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::OwnedText;
using impl::TesralMessageCommon;

const char* const ErrorMessage::TYPE = impl::ERROR_MESSAGE_TYPE;

// Error and fault start null; a body can still be written from them, since ErrorBody::Write counts
// null as empty.
ErrorMessage::ErrorMessage() {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

ErrorMessage::ErrorMessage(const ErrorMessage& other)
    : TesralMessage(other),
      m_error(TesralMessageCommon::CopyString(other.m_error.get())),
      m_fault(TesralMessageCommon::CopyString(other.m_fault.get())) {}

// Copies first and then swaps, so a copy that throws leaves this message unchanged. The base part
// is not swapped: this message keeps its own type.
ErrorMessage& ErrorMessage::operator=(const ErrorMessage& other) {
    if (this != &other) {
        ErrorMessage copy(other);
        std::swap(m_error, copy.m_error);
        std::swap(m_fault, copy.m_fault);
    }
    return *this;
}

ErrorMessage::~ErrorMessage() = default;

ErrorMessage* ErrorMessage::Clone() const {
    return new ErrorMessage(*this);
}

uint64_t ErrorMessage::GetErrorSize() const {
    return TesralMessageCommon::GetStringSize(m_error.get(), true);
}

void ErrorMessage::GetError(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_error.get());
}

uint64_t ErrorMessage::GetFaultSize() const {
    return TesralMessageCommon::GetStringSize(m_fault.get(), true);
}

void ErrorMessage::GetFault(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_fault.get());
}

uint64_t ErrorMessage::GetDataSize() const {
    return impl::XmlSize([this](impl::XmlSink& sink) {
        impl::ErrorBody::Write(sink, m_error.get(), m_fault.get());
    });
}

// Must make the same Write call as GetDataSize, or the text would no longer match the size the
// caller allocated.
void ErrorMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        impl::ErrorBody::Write(sink, m_error.get(), m_fault.get());
    });
}

void ErrorMessage::SetData(const char* data) {
    // Both texts are built before either field changes, so they are replaced together or not at
    // all.
    OwnedText error;
    OwnedText fault;
    // A body that cannot be read is ignored without notice to the caller, and the old texts stay.
    if (impl::ErrorBody::Read(data, error, fault)) {
        error.SwapWith(m_error);
        fault.SwapWith(m_fault);
    }
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
