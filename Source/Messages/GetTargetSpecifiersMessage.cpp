#include <TesralMessageLib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "MessageTypes.h"
#include "TargetListBody.h"
#include "TesralMessageCommon.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::TesralMessageCommon;

const char* const GetTargetSpecifiersMessage::TYPE = impl::GET_TARGET_SPECIFIERS_TYPE;

namespace {

void ReleaseList(char** list, uint64_t count) {
    if (list == nullptr) {
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        delete[] list[i];
    }
    delete[] list;
}

// A list of copies of the texts (each non-null), or null for none. The copies are owned until
// the list is complete, so a failure releases whatever was built.
char** CopyList(const char* const* texts, uint64_t count) {
    if (count == 0) {
        return nullptr;
    }
    std::unique_ptr<std::unique_ptr<char[]>[]> copies(new std::unique_ptr<char[]>[count]);
    for (uint64_t i = 0; i < count; ++i) {
        copies[i] = TesralMessageCommon::CopyString(texts[i]);
    }
    char** list = new char*[count];
    for (uint64_t i = 0; i < count; ++i) {
        list[i] = copies[i].release();
    }
    return list;
}

}  // namespace

GetTargetSpecifiersMessage::GetTargetSpecifiersMessage() : m_result(nullptr), m_resultCount(0) {
    TesralMessageCommon::SetString(TYPE, &m_type);
}

GetTargetSpecifiersMessage::GetTargetSpecifiersMessage(const GetTargetSpecifiersMessage& other)
    : TesralMessage(other),
      m_result(CopyList(other.m_result, other.m_resultCount)),
      m_resultCount(other.m_resultCount) {}

GetTargetSpecifiersMessage& GetTargetSpecifiersMessage::operator=(
    const GetTargetSpecifiersMessage& other) {
    if (this != &other) {
        GetTargetSpecifiersMessage copy(other);
        std::swap(m_result, copy.m_result);
        std::swap(m_resultCount, copy.m_resultCount);
    }
    return *this;
}

GetTargetSpecifiersMessage::~GetTargetSpecifiersMessage() {
    ReleaseList(m_result, m_resultCount);
}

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
    return TesralMessageCommon::GetStringSize(m_result[index], true);
}

void GetTargetSpecifiersMessage::GetResult(uint64_t index, char* buffer) const {
    if (index >= m_resultCount) {
        return;
    }
    TesralMessageCommon::GetString(buffer, m_result[index]);
}

uint64_t GetTargetSpecifiersMessage::GetDataSize() const {
    return impl::XmlSize([this](impl::XmlSink& sink) {
        impl::TargetListBody::Write(sink, m_result, m_resultCount);
    });
}

void GetTargetSpecifiersMessage::GetData(char* buffer) const {
    impl::WriteXml(buffer, [this](impl::XmlSink& sink) {
        impl::TargetListBody::Write(sink, m_result, m_resultCount);
    });
}

void GetTargetSpecifiersMessage::SetData(const char* data) {
    std::vector<std::string> entries;
    if (!impl::TargetListBody::Read(data, entries)) {
        return;
    }
    std::vector<const char*> values;
    values.reserve(entries.size());
    for (const std::string& entry : entries) {
        values.push_back(entry.c_str());
    }
    // The new list is complete before the old one is released.
    char** list = CopyList(values.data(), values.size());
    std::swap(m_result, list);
    const uint64_t oldCount = m_resultCount;
    m_resultCount = values.size();
    ReleaseList(list, oldCount);
}

}  // namespace api
}  // namespace tesral
}  // namespace orvix
