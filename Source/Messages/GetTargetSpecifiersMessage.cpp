#include <TesralMessageLib.h>

#include <memory>
#include <rapidxml/rapidxml.hpp>
#include <string>
#include <utility>
#include <vector>

#include "MessageTypes.h"
#include "ParsedXml.h"
#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace api {

using impl::TesralMessageCommon;

const char* const GetTargetSpecifiersMessage::TYPE = impl::GET_TARGET_SPECIFIERS_TYPE;

namespace {

const char BODY_START[] = "<data><result>";
const char ENTRY_START[] = "<targetSpecifier>";
const char ENTRY_END[] = "</targetSpecifier>";
const char BODY_END[] = "</result></data>";
// The fixed tags and the terminator, and the tags around one entry.
const uint64_t FIXED_SIZE = sizeof(BODY_START) + sizeof(BODY_END) - 1;
const uint64_t ENTRY_TAGS_LENGTH = sizeof(ENTRY_START) + sizeof(ENTRY_END) - 2;

void ReleaseList(char** list, uint64_t count) {
    if (list == nullptr) {
        return;
    }
    for (uint64_t i = 0; i < count; ++i) {
        delete[] list[i];
    }
    delete[] list;
}

// A list of copies of the texts (each non-null), or null for none. If a copy fails, whatever
// was built is released before the failure goes on.
char** CopyList(const char* const* texts, uint64_t count) {
    if (count == 0) {
        return nullptr;
    }
    char** list = new char*[count]();
    try {
        for (uint64_t i = 0; i < count; ++i) {
            TesralMessageCommon::SetString(texts[i], &list[i]);
        }
    } catch (...) {
        ReleaseList(list, count);
        throw;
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
    uint64_t size = FIXED_SIZE;
    for (uint64_t i = 0; i < m_resultCount; ++i) {
        size += ENTRY_TAGS_LENGTH + TesralMessageCommon::GetEscapedLength(m_result[i]);
    }
    return size;
}

void GetTargetSpecifiersMessage::GetData(char* buffer) const {
    if (buffer == nullptr) {
        return;
    }
    std::string body;
    body.reserve(GetDataSize());
    body += BODY_START;
    for (uint64_t i = 0; i < m_resultCount; ++i) {
        body += ENTRY_START;
        TesralMessageCommon::AppendEscaped(body, m_result[i]);
        body += ENTRY_END;
    }
    body += BODY_END;
    TesralMessageCommon::CopyOut(buffer, body);
}

void GetTargetSpecifiersMessage::SetData(const char* data) {
    impl::ParsedXml parsed(data);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return;
    }
    rapidxml::xml_node<>* resultNode = root->first_node("result");
    if (resultNode == nullptr) {
        return;
    }
    std::vector<const char*> values;
    for (rapidxml::xml_node<>* entry = resultNode->first_node("targetSpecifier"); entry != nullptr;
         entry = entry->next_sibling("targetSpecifier")) {
        values.push_back(entry->value());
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
