#include <TesralMessageLib.h>

#include <memory>
#include <string>
#include <vector>

#include "MessageTypes.h"
#include "TargetListBody.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::TargetListBody;
using impl::TesralMessageCommon;

const char* const GetTargetSpecifiersMessage::TYPE = impl::GET_TARGET_SPECIFIERS_TYPE;

namespace {

using TextList = std::unique_ptr<std::unique_ptr<char[]>[]>;

// Copies of the entries, or null for none. Each copy is owned as soon as it is made, so a
// failure part way releases whatever was built.
TextList CopyList(const TargetListBody::Entries& entries) {
    if (entries.Count() == 0) {
        return nullptr;
    }
    TextList list(new std::unique_ptr<char[]>[entries.Count()]);
    for (uint64_t i = 0; i < entries.Count(); ++i) {
        list[i] = TesralMessageCommon::CopyString(entries.At(i));
    }
    return list;
}

}  // namespace

GetTargetSpecifiersMessage::GetTargetSpecifiersMessage() : m_result(), m_resultCount(0) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

GetTargetSpecifiersMessage::GetTargetSpecifiersMessage(const GetTargetSpecifiersMessage& other)
    : TesralMessage(other),
      m_result(CopyList(TargetListBody::Entries(other.m_result.get(), other.m_resultCount))),
      m_resultCount(other.m_resultCount) {}

// Replaces the list only, as the other message classes replace only their own fields. The copy
// is complete before the old list goes, so a failure changes nothing.
GetTargetSpecifiersMessage& GetTargetSpecifiersMessage::operator=(
    const GetTargetSpecifiersMessage& other) {
    if (this != &other) {
        m_result = CopyList(TargetListBody::Entries(other.m_result.get(), other.m_resultCount));
        m_resultCount = other.m_resultCount;
    }
    return *this;
}

GetTargetSpecifiersMessage::~GetTargetSpecifiersMessage() = default;

GetTargetSpecifiersMessage* GetTargetSpecifiersMessage::Clone() const {
    return new GetTargetSpecifiersMessage(*this);
}

uint64_t GetTargetSpecifiersMessage::GetResultCount() const {
    return m_resultCount;
}

uint64_t GetTargetSpecifiersMessage::GetResultSize(uint64_t index) const {
    if (index >= m_resultCount) {
        return 0;
    }
    return TesralMessageCommon::GetStringSize(m_result[index].get(), true);
}

void GetTargetSpecifiersMessage::GetResult(uint64_t index, char* buffer) const {
    if (index >= m_resultCount) {
        return;
    }
    TesralMessageCommon::GetString(buffer, m_result[index].get());
}

uint64_t GetTargetSpecifiersMessage::GetDataSize() const {
    return impl::XmlSize([this](impl::XmlSink& sink) {
        TargetListBody::Write(sink, TargetListBody::Entries(m_result.get(), m_resultCount));
    });
}

void GetTargetSpecifiersMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        TargetListBody::Write(sink, TargetListBody::Entries(m_result.get(), m_resultCount));
    });
}

void GetTargetSpecifiersMessage::SetData(const char* data) {
    std::vector<std::string> entries;
    if (!TargetListBody::Read(data, entries)) {
        return;
    }
    // The new list is complete before the old one is released.
    m_result = CopyList(TargetListBody::Entries(entries));
    m_resultCount = entries.size();
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
