/*
 * Holds what a launch request asks for, namely target specifier, command line and focus flag,
 * together with the result flag of its answer. The asker fills the first three through setters;
 * the result has none here and arrives through SetData or by copying. LaunchAppBody converts all
 * four values, so a request also carries the current result flag. Texts are read by asking for the
 * size, then passing a buffer of that size.
 */
#include <TesralMessageLib.h>

#include <utility>

#include "LaunchAppBody.h"
#include "MessageTypes.h"
#include "OwnedText.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::OwnedText;
using impl::TesralMessageCommon;

const char* const LaunchAppMessage::TYPE = impl::LAUNCH_APP_TYPE;

// Both texts start null, which LaunchAppBody::Write counts as empty.
LaunchAppMessage::LaunchAppMessage() : m_focus(false), m_result(false) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

LaunchAppMessage::LaunchAppMessage(const LaunchAppMessage& other)
    : TesralMessage(other),
      m_targetSpecifier(TesralMessageCommon::CopyString(other.m_targetSpecifier.get())),
      m_cmdLine(TesralMessageCommon::CopyString(other.m_cmdLine.get())),
      m_focus(other.m_focus),
      m_result(other.m_result) {}

// Only the copy can fail, and it is made before any field changes. The swaps cover this class's
// four fields; the base part of the copy is dropped, so the type stays.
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

LaunchAppMessage::~LaunchAppMessage() = default;

// Allocated with new and handed to the caller; its texts are copies of its own.
LaunchAppMessage* LaunchAppMessage::Clone() const {
    return new LaunchAppMessage(*this);
}

void LaunchAppMessage::SetTargetSpecifier(const char* targetSpecifier) {
    TesralMessageCommon::SetString(targetSpecifier, &m_targetSpecifier);
}

uint64_t LaunchAppMessage::GetTargetSpecifierSize() const {
    return TesralMessageCommon::GetStringSize(m_targetSpecifier.get(), true);
}

void LaunchAppMessage::GetTargetSpecifier(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_targetSpecifier.get());
}

void LaunchAppMessage::SetCmdLine(const char* cmdLine) {
    TesralMessageCommon::SetString(cmdLine, &m_cmdLine);
}

uint64_t LaunchAppMessage::GetCmdLineSize() const {
    return TesralMessageCommon::GetStringSize(m_cmdLine.get(), true);
}

void LaunchAppMessage::GetCmdLine(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_cmdLine.get());
}

void LaunchAppMessage::SetFocus(bool focus) {
    m_focus = focus;
}

bool LaunchAppMessage::GetFocus() const {
    return m_focus;
}

// False can mean a refused launch or simply that no answer has been read yet, since the
// constructor also starts with false.
bool LaunchAppMessage::GetResult() const {
    return m_result;
}

uint64_t LaunchAppMessage::GetDataSize() const {
    return impl::XmlSize([this](impl::XmlSink& sink) {
        impl::LaunchAppBody::Write(sink, m_targetSpecifier.get(), m_cmdLine.get(), m_focus,
                                   m_result);
    });
}

// Focus comes before result, as in GetDataSize. Both are bool, so exchanging them would compile
// and go unnoticed.
void LaunchAppMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        impl::LaunchAppBody::Write(sink, m_targetSpecifier.get(), m_cmdLine.get(), m_focus,
                                   m_result);
    });
}

void LaunchAppMessage::SetData(const char* data) {
    OwnedText targetSpecifier;
    OwnedText cmdLine;
    bool focus = false;
    bool result = false;
    // All four fields change together, or none when the body cannot be read. An answer therefore
    // also replaces the specifier, command line and focus set earlier, and one without a command
    // line clears the old one.
    if (impl::LaunchAppBody::Read(data, targetSpecifier, cmdLine, focus, result)) {
        targetSpecifier.SwapWith(m_targetSpecifier);
        cmdLine.SwapWith(m_cmdLine);
        m_focus = focus;
        m_result = result;
    }
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
