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

const char* const IsAppRunningMessage::TYPE = impl::IS_APP_RUNNING_TYPE;

IsAppRunningMessage::IsAppRunningMessage() : m_targetSpecifier(nullptr), m_result(false) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

IsAppRunningMessage::IsAppRunningMessage(const IsAppRunningMessage& other)
    : TesralMessage(other), m_targetSpecifier(nullptr), m_result(other.m_result) {
    TesralMessageCommon::SetString(other.m_targetSpecifier, &m_targetSpecifier);
}

IsAppRunningMessage& IsAppRunningMessage::operator=(const IsAppRunningMessage& other) {
    if (this != &other) {
        IsAppRunningMessage copy(other);
        std::swap(m_targetSpecifier, copy.m_targetSpecifier);
        std::swap(m_result, copy.m_result);
    }
    return *this;
}

IsAppRunningMessage::~IsAppRunningMessage() {
    delete[] m_targetSpecifier;
}

IsAppRunningMessage* IsAppRunningMessage::Clone() const {
    return new IsAppRunningMessage(*this);
}

void IsAppRunningMessage::SetTargetSpecifier(const char* targetSpecifier) {
    TesralMessageCommon::SetString(targetSpecifier, &m_targetSpecifier);
}

uint64_t IsAppRunningMessage::GetTargetSpecifierSize() const {
    return TesralMessageCommon::GetStringSize(m_targetSpecifier, true);
}

void IsAppRunningMessage::GetTargetSpecifier(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_targetSpecifier);
}

bool IsAppRunningMessage::GetResult() const {
    return m_result;
}

uint64_t IsAppRunningMessage::GetDataSize() const {
    return impl::XmlSize(
        [this](impl::XmlSink& sink) { TargetQueryBody::Write(sink, m_targetSpecifier, m_result); });
}

void IsAppRunningMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        TargetQueryBody::Write(sink, m_targetSpecifier, m_result);
    });
}

void IsAppRunningMessage::SetData(const char* data) {
    OwnedText targetSpecifier;
    bool result = false;
    if (TargetQueryBody::Read(data, targetSpecifier, result)) {
        targetSpecifier.SwapWith(m_targetSpecifier);
        m_result = result;
    }
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
