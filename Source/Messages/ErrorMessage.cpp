#include <TesralMessageLib.h>

#include <rapidxml/rapidxml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "MessageTypes.h"
#include "OwnedText.h"
#include "ParsedXml.h"
#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::OwnedText;
using impl::TesralMessageCommon;

const char* const ErrorMessage::TYPE = impl::ERROR_MESSAGE_TYPE;

namespace {

const char BODY_START[] = "<data><error>";
const char ERROR_END[] = "</error>";
const char BODY_END[] = "</data>";
// The fixed tags and the terminator.
const uint64_t FIXED_SIZE = sizeof(BODY_START) + sizeof(ERROR_END) + sizeof(BODY_END) - 2;

}  // namespace

ErrorMessage::ErrorMessage() : m_error(nullptr), m_fault(nullptr) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

ErrorMessage::ErrorMessage(const ErrorMessage& other)
    : TesralMessage(other), m_error(nullptr), m_fault(nullptr) {
    OwnedText error(other.m_error);
    OwnedText fault(other.m_fault);
    error.SwapWith(m_error);
    fault.SwapWith(m_fault);
}

ErrorMessage& ErrorMessage::operator=(const ErrorMessage& other) {
    if (this != &other) {
        ErrorMessage copy(other);
        std::swap(m_error, copy.m_error);
        std::swap(m_fault, copy.m_fault);
    }
    return *this;
}

ErrorMessage::~ErrorMessage() {
    delete[] m_error;
    delete[] m_fault;
}

ErrorMessage* ErrorMessage::Clone() const {
    return new ErrorMessage(*this);
}

uint64_t ErrorMessage::GetErrorSize() const {
    return TesralMessageCommon::GetStringSize(m_error, true);
}

void ErrorMessage::GetError(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_error);
}

uint64_t ErrorMessage::GetFaultSize() const {
    return TesralMessageCommon::GetStringSize(m_fault, true);
}

void ErrorMessage::GetFault(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_fault);
}

uint64_t ErrorMessage::GetDataSize() const {
    // The fault is XML by design and goes in unchanged; only the error text is escaped.
    return FIXED_SIZE + TesralMessageCommon::GetEscapedLength(m_error) +
           TesralMessageCommon::GetStringSize(m_fault, false);
}

void ErrorMessage::GetData(char* buffer) const {
    if (buffer == nullptr) {
        return;
    }
    std::string body;
    body.reserve(GetDataSize());
    body += BODY_START;
    TesralMessageCommon::AppendEscaped(body, m_error);
    body += ERROR_END;
    if (m_fault != nullptr) {
        body += m_fault;
    }
    body += BODY_END;
    TesralMessageCommon::CopyOut(buffer, body);
}

void ErrorMessage::SetData(const char* data) {
    impl::ParsedXml parsed(data);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return;
    }
    rapidxml::xml_node<>* errorNode = root->first_node("error");
    rapidxml::xml_node<>* faultNode = root->first_node("fault");
    if (errorNode == nullptr || faultNode == nullptr) {
        return;
    }
    // Both texts are built before either field changes, so they are replaced together or not at
    // all.
    OwnedText error(errorNode->value());
    OwnedText fault(TesralMessageCommon::PrintXml(*faultNode).c_str());
    error.SwapWith(m_error);
    fault.SwapWith(m_fault);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
