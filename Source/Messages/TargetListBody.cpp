/*
 * Writes a list of target specifiers as body text and reads it back, gathering entries in a local
 * list so that a failure midway leaves the caller's list alone.
 */
#include "TargetListBody.h"

#include <rapidxml/rapidxml.hpp>

#include "ParsedXml.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

void TargetListBody::Write(XmlSink& sink, const Entries& entries) {
    sink.Markup("<data><result>");
    for (uint64_t i = 0; i < entries.Count(); ++i) {
        sink.Element("targetSpecifier", entries.At(i));
    }
    sink.Markup("</result></data>");
}

bool TargetListBody::Read(const char* text, std::vector<std::string>& entries) {
    ParsedXml parsed(text);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    rapidxml::xml_node<>* resultNode = root->first_node("result");
    if (resultNode == nullptr) {
        return false;
    }
    std::vector<std::string> read;
    for (rapidxml::xml_node<>* entry = resultNode->first_node("targetSpecifier"); entry != nullptr;
         entry = entry->next_sibling("targetSpecifier")) {
        // An element without text still adds an empty string, so positions match the elements.
        read.emplace_back(entry->value(), entry->value_size());
    }
    // A result element without entries gets here too, which empties the caller's list.
    entries.swap(read);
    return true;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
