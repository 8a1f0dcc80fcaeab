/*
 * Wraps the body that a concrete message class produces in the common envelope of type, scope and
 * application id. The size query and the writer run the same envelope function, so the two agree
 * as long as the message is not changed between the calls.
 */
#include <TesralMessageLib.h>

#include "OwnedText.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::TesralMessageCommon;

namespace {

void WriteEnvelope(impl::XmlSink& sink, const TesralMessage& message, const char* type,
                   MessageScope scope, const char* appId) {
    sink.Markup("<message><extensionId></extensionId>");
    sink.Element("type", type);
    sink.Markup("<scope>");
    // Any scope other than HOST is written as SUITE.
    sink.Markup(scope == HOST ? "HOST" : "SUITE");
    sink.Markup("</scope>");
    sink.Element("appId", appId);
    // The body is written by the class straight into place and taken up to its first NUL byte.
    sink.EmbedText(message.GetDataSize(), [&message](char* at) { message.GetData(at); });
    sink.Markup("</message>");
}

}  // namespace

const char* const TesralMessage::TYPE_PREFIX = "tesral.";

// The type starts as the bare prefix; a derived constructor then replaces it with its full type
// text through SetString.
TesralMessage::TesralMessage() : m_scope(SUITE), m_type(nullptr), m_appId(nullptr) {
    TesralMessageCommon::SetString(TYPE_PREFIX, &m_type);
}

TesralMessage::TesralMessage(const TesralMessage& other)
    : m_scope(other.m_scope), m_type(nullptr), m_appId(nullptr) {
    // The fields stay plain pointers for derived classes; both copies are owned until both exist.
    impl::OwnedText type(other.m_type);
    // If this second copy throws, the destructor of the unfinished object does not run, so the
    // local owner is what frees the first. The swaps then leave the locals holding null.
    impl::OwnedText appId(other.m_appId);
    type.SwapWith(m_type);
    appId.SwapWith(m_appId);
}

// Both blocks come from new[], hence delete[]; a null application id is fine here.
TesralMessage::~TesralMessage() {
    delete[] m_type;
    delete[] m_appId;
}

void TesralMessage::GetAppId(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_appId);
}

uint64_t TesralMessage::GetXmlSize() const {
    return impl::XmlSize(
        [this](impl::XmlSink& sink) { WriteEnvelope(sink, *this, m_type, m_scope, m_appId); });
}

void TesralMessage::ToXml(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        WriteEnvelope(sink, *this, m_type, m_scope, m_appId);
    });
}

MessageScope TesralMessage::GetScope() const {
    return m_scope;
}

// Counts the terminator, so the result is the buffer size GetType needs: 8 for the bare "tesral.",
// 1 for null.
uint64_t TesralMessage::GetTypeSize() const {
    return TesralMessageCommon::GetStringSize(m_type, true);
}

void TesralMessage::GetType(char* buffer) const {
    TesralMessageCommon::GetString(buffer, m_type);
}

uint64_t TesralMessage::GetAppIdSize() const {
    return TesralMessageCommon::GetStringSize(m_appId, true);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
