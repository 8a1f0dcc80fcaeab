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

const char* const LaunchAppMessage::TYPE = impl::LAUNCH_APP_TYPE;

namespace {

const char BODY_START[] = "<data><targetSpecifier>";
const char SPECIFIER_END[] = "</targetSpecifier><cmdLine>";
const char CMD_LINE_END[] = "</cmdLine><focus>";
const char FOCUS_END[] = "</focus><result>";
const char BODY_END[] = "</result></data>";
// The fixed tags and the terminator.
const uint64_t FIXED_SIZE = sizeof(BODY_START) + sizeof(SPECIFIER_END) + sizeof(CMD_LINE_END) +
                            sizeof(FOCUS_END) + sizeof(BODY_END) - 4;

const char* FlagText(bool flag) {
    return flag ? "true" : "false";
}

uint64_t FlagLength(bool flag) {
    return flag ? 4 : 5;
}

// Only the exact bytes "true" count as set.
bool ReadFlag(const rapidxml::xml_node<>* node) {
    return node != nullptr && std::string(node->value(), node->value_size()) == "true";
}

}  // namespace

LaunchAppMessage::LaunchAppMessage()
    : m_targetSpecifier(nullptr), m_cmdLine(nullptr), m_focus(false), m_result(false) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

LaunchAppMessage::LaunchAppMessage(const LaunchAppMessage& other)
    : TesralMessage(other),
      m_targetSpecifier(nullptr),
      m_cmdLine(nullptr),
      m_focus(other.m_focus),
      m_result(other.m_result) {
    OwnedText targetSpecifier(other.m_targetSpecifier);
    OwnedText cmdLine(other.m_cmdLine);
    targetSpecifier.SwapWith(m_targetSpecifier);
    cmdLine.SwapWith(m_cmdLine);
}

LaunchAppMessage& LaunchAppMessage::operator=(const LaunchAppMessage& other) {
    if (this != &other) {
        LaunchAppMessage copy(other);
        std::swap(m_targetSpecifier, copy.m_targetSpecifier);
        std::swap(m_cmdLine, copy.m_cmdLine);
        std::swap(m_focus, copy.m_focus);
        std::swap(m_result, copy.m_result);
    }
    return *this;
}

LaunchAppMessage::~LaunchAppMessage() {
    delete[] m_targetSpecifier;
    delete[] m_cmdLine;
}

LaunchAppMessage* LaunchAppMessage::Clone() const {
    return new LaunchAppMessage(*this);
}

void LaunchAppMessage::SetTargetSpecifier(const char* targetSpecifier) {
    TesralMessageCommon::SetString(targetSpecifier, &m_targetSpecifier);
}

uint64_t LaunchAppMessage::GetTargetSpecifierSize() const {
    return TesralMessageCommon::GetStringSize(m_targetSpecifier, true);
}

void LaunchAppMessage::GetTargetSpecifier(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_targetSpecifier);
}

void LaunchAppMessage::SetCmdLine(const char* cmdLine) {
    TesralMessageCommon::SetString(cmdLine, &m_cmdLine);
}

uint64_t LaunchAppMessage::GetCmdLineSize() const {
    return TesralMessageCommon::GetStringSize(m_cmdLine, true);
}

void LaunchAppMessage::GetCmdLine(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_cmdLine);
}

void LaunchAppMessage::SetFocus(bool focus) {
    m_focus = focus;
}

bool LaunchAppMessage::GetFocus() const {
    return m_focus;
}

bool LaunchAppMessage::GetResult() const {
    return m_result;
}

uint64_t LaunchAppMessage::GetDataSize() const {
    return FIXED_SIZE + TesralMessageCommon::GetEscapedLength(m_targetSpecifier) +
           TesralMessageCommon::GetEscapedLength(m_cmdLine) + FlagLength(m_focus) +
           FlagLength(m_result);
}

void LaunchAppMessage::GetData(char* buffer) const {
    if (buffer == nullptr) {
        return;
    }
    std::string body;
    body.reserve(GetDataSize());
    body += BODY_START;
    TesralMessageCommon::AppendEscaped(body, m_targetSpecifier);
    body += SPECIFIER_END;
    TesralMessageCommon::AppendEscaped(body, m_cmdLine);
    body += CMD_LINE_END;
    body += FlagText(m_focus);
    body += FOCUS_END;
    body += FlagText(m_result);
    body += BODY_END;
    TesralMessageCommon::CopyOut(buffer, body);
}

void LaunchAppMessage::SetData(const char* data) {
    impl::ParsedXml parsed(data);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return;
    }
    rapidxml::xml_node<>* specifierNode = root->first_node("targetSpecifier");
    if (specifierNode == nullptr) {
        return;
    }
    rapidxml::xml_node<>* cmdLineNode = root->first_node("cmdLine");
    rapidxml::xml_node<>* focusNode = root->first_node("focus");
    rapidxml::xml_node<>* resultNode = root->first_node("result");
    if (resultNode == nullptr) {
        return;
    }
    OwnedText targetSpecifier(specifierNode->value());
    // A missing command line means none, not "keep the old one".
    OwnedText cmdLine(cmdLineNode != nullptr ? cmdLineNode->value() : nullptr);
    const bool focus = ReadFlag(focusNode);
    const bool result = ReadFlag(resultNode);
    targetSpecifier.SwapWith(m_targetSpecifier);
    cmdLine.SwapWith(m_cmdLine);
    m_focus = focus;
    m_result = result;
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
