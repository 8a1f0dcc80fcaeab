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

const char* const IsAppInstalledMessage::TYPE = impl::IS_APP_INSTALLED_TYPE;

IsAppInstalledMessage::IsAppInstalledMessage() : m_targetSpecifier(nullptr), m_result(false) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

IsAppInstalledMessage::IsAppInstalledMessage(const IsAppInstalledMessage& other)
    : TesralMessage(other), m_targetSpecifier(nullptr), m_result(other.m_result) {
    TesralMessageCommon::SetString(other.m_targetSpecifier, &m_targetSpecifier);
}

IsAppInstalledMessage& IsAppInstalledMessage::operator=(const IsAppInstalledMessage& other) {
    if (this != &other) {
        IsAppInstalledMessage copy(other);
        std::swap(m_targetSpecifier, copy.m_targetSpecifier);
        std::swap(m_result, copy.m_result);
    }
    return *this;
}

IsAppInstalledMessage::~IsAppInstalledMessage() {
    delete[] m_targetSpecifier;
}

IsAppInstalledMessage* IsAppInstalledMessage::Clone() const {
    return new IsAppInstalledMessage(*this);
}

void IsAppInstalledMessage::SetTargetSpecifier(const char* targetSpecifier) {
    TesralMessageCommon::SetString(targetSpecifier, &m_targetSpecifier);
}

uint64_t IsAppInstalledMessage::GetTargetSpecifierSize() const {
    return TesralMessageCommon::GetStringSize(m_targetSpecifier, true);
}

void IsAppInstalledMessage::GetTargetSpecifier(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_targetSpecifier);
}

bool IsAppInstalledMessage::GetResult() const {
    return m_result;
}

uint64_t IsAppInstalledMessage::GetDataSize() const {
    return impl::XmlSize(
        [this](impl::XmlSink& sink) { TargetQueryBody::Write(sink, m_targetSpecifier, m_result); });
}

void IsAppInstalledMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        TargetQueryBody::Write(sink, m_targetSpecifier, m_result);
    });
}

void IsAppInstalledMessage::SetData(const char* data) {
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
