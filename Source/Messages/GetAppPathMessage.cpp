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

GetAppPathMessage::GetAppPathMessage() : m_result(nullptr), m_targetSpecifier(nullptr) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

GetAppPathMessage::GetAppPathMessage(const GetAppPathMessage& other)
    : TesralMessage(other), m_result(nullptr), m_targetSpecifier(nullptr) {
    OwnedText result(other.m_result);
    OwnedText targetSpecifier(other.m_targetSpecifier);
    result.SwapWith(m_result);
    targetSpecifier.SwapWith(m_targetSpecifier);
}

GetAppPathMessage& GetAppPathMessage::operator=(const GetAppPathMessage& other) {
    if (this != &other) {
        GetAppPathMessage copy(other);
        std::swap(m_result, copy.m_result);
        std::swap(m_targetSpecifier, copy.m_targetSpecifier);
    }
    return *this;
}

GetAppPathMessage::~GetAppPathMessage() {
    delete[] m_targetSpecifier;
    delete[] m_result;
}

GetAppPathMessage* GetAppPathMessage::Clone() const {
    return new GetAppPathMessage(*this);
}

void GetAppPathMessage::SetTargetSpecifier(const char* targetSpecifier) {
    TesralMessageCommon::SetString(targetSpecifier, &m_targetSpecifier);
}

uint64_t GetAppPathMessage::GetTargetSpecifierSize() const {
    return TesralMessageCommon::GetStringSize(m_targetSpecifier, true);
}

void GetAppPathMessage::GetTargetSpecifier(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_targetSpecifier);
}

uint64_t GetAppPathMessage::GetResultSize() const {
    return TesralMessageCommon::GetStringSize(m_result, true);
}

void GetAppPathMessage::GetResult(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_result);
}

uint64_t GetAppPathMessage::GetDataSize() const {
    return impl::XmlSize(
        [this](impl::XmlSink& sink) { TargetQueryBody::Write(sink, m_targetSpecifier, m_result); });
}

void GetAppPathMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        TargetQueryBody::Write(sink, m_targetSpecifier, m_result);
    });
}

void GetAppPathMessage::SetData(const char* data) {
    OwnedText targetSpecifier;
    OwnedText result;
    if (TargetQueryBody::Read(data, targetSpecifier, result)) {
        targetSpecifier.SwapWith(m_targetSpecifier);
        result.SwapWith(m_result);
    }
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
