/*
 * Holds a target specifier and a result text, and passes both through TargetQueryBody to form or
 * read the message body. The asker sets the specifier; the result has no setter here and comes in
 * through SetData or by copying another message. Each text is fetched in two steps, size first and
 * then the text into a buffer of that size.
 */
#include <TesralMessageLib.h>

#include <utility>

#include "MessageTypes.h"
#include "OwnedText.h"
#include "TargetQueryBody.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::OwnedText;
using impl::TargetQueryBody;
using impl::TesralMessageCommon;

const char* const GetAppPathMessage::TYPE = impl::GET_APP_PATH_TYPE;

GetAppPathMessage::GetAppPathMessage() {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

GetAppPathMessage::GetAppPathMessage(const GetAppPathMessage& other)
    : TesralMessage(other),
      m_result(TesralMessageCommon::CopyString(other.m_result.get())),
      m_targetSpecifier(TesralMessageCommon::CopyString(other.m_targetSpecifier.get())) {}

// Needs no test for self-assignment, because both copies are complete before the old texts are
// released. The base part, including the type, is not assigned.
GetAppPathMessage& GetAppPathMessage::operator=(const GetAppPathMessage& other) {
    // Both copies are made before either field changes, so a failure changes nothing.
    std::unique_ptr<char[]> result = TesralMessageCommon::CopyString(other.m_result.get());
    std::unique_ptr<char[]> targetSpecifier =
        TesralMessageCommon::CopyString(other.m_targetSpecifier.get());
    // Moving a unique_ptr cannot throw, so from here on both fields are sure to be replaced.
    m_result = std::move(result);
    m_targetSpecifier = std::move(targetSpecifier);
    return *this;
}

GetAppPathMessage::~GetAppPathMessage() = default;

GetAppPathMessage* GetAppPathMessage::Clone() const {
    return new GetAppPathMessage(*this);
}

// Leaves the result alone, so a message used again still carries the result of its last answer,
// and GetData writes it too.
void GetAppPathMessage::SetTargetSpecifier(const char* targetSpecifier) {
    TesralMessageCommon::SetString(targetSpecifier, &m_targetSpecifier);
}

uint64_t GetAppPathMessage::GetTargetSpecifierSize() const {
    return TesralMessageCommon::GetStringSize(m_targetSpecifier.get(), true);
}

void GetAppPathMessage::GetTargetSpecifier(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_targetSpecifier.get());
}

uint64_t GetAppPathMessage::GetResultSize() const {
    return TesralMessageCommon::GetStringSize(m_result.get(), true);
}

void GetAppPathMessage::GetResult(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_result.get());
}

uint64_t GetAppPathMessage::GetDataSize() const {
    return impl::XmlSize([this](impl::XmlSink& sink) {
        TargetQueryBody::Write(sink, m_targetSpecifier.get(), m_result.get());
    });
}

// The specifier goes before the result, here and in GetDataSize. Both are plain text pointers, so
// the compiler would not notice if they were exchanged.
void GetAppPathMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        TargetQueryBody::Write(sink, m_targetSpecifier.get(), m_result.get());
    });
}

void GetAppPathMessage::SetData(const char* data) {
    OwnedText targetSpecifier;
    OwnedText result;
    // Both fields are replaced together or, when the body cannot be read, not at all. The
    // arguments follow the order used for Write.
    if (TargetQueryBody::Read(data, targetSpecifier, result)) {
        targetSpecifier.SwapWith(m_targetSpecifier);
        result.SwapWith(m_result);
    }
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
