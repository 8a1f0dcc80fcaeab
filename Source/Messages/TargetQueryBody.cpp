#include "TargetQueryBody.h"

#include <rapidxml/rapidxml.hpp>
#include <vector>

#include "ParsedXml.h"
#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace impl {

namespace {

const char BODY_START[] = "<data><targetSpecifier>";
const char SPECIFIER_END[] = "</targetSpecifier><result>";
const char BODY_END[] = "</result></data>";
// The fixed tags and the terminator.
const uint64_t FIXED_SIZE = sizeof(BODY_START) + sizeof(SPECIFIER_END) + sizeof(BODY_END) - 2;

}  // namespace

uint64_t TargetQueryBody::GetSize(const char* targetSpecifier, const char* result) {
    return FIXED_SIZE + TesralMessageCommon::GetEscapedLength(targetSpecifier) +
           TesralMessageCommon::GetEscapedLength(result);
}

void TargetQueryBody::Write(char* buffer, const char* targetSpecifier, const char* result) {
    if (buffer == nullptr) {
        return;
    }
    std::string body;
    body.reserve(GetSize(targetSpecifier, result));
    body += BODY_START;
    TesralMessageCommon::AppendEscaped(body, targetSpecifier);
    body += SPECIFIER_END;
    TesralMessageCommon::AppendEscaped(body, result);
    body += BODY_END;
    TesralMessageCommon::CopyOut(buffer, body);
}

bool TargetQueryBody::Read(const char* data, OwnedText& targetSpecifier, std::string& result) {
    ParsedXml parsed(data);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    rapidxml::xml_node<>* specifierNode = root->first_node("targetSpecifier");
    rapidxml::xml_node<>* resultNode = root->first_node("result");
    if (specifierNode == nullptr || resultNode == nullptr) {
        return false;
    }
    std::string resultText(resultNode->value(), resultNode->value_size());
    TesralMessageCommon::SetString(specifierNode->value(), targetSpecifier.Address());
    result.swap(resultText);
    return true;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
