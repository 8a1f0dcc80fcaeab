/*
 * Writes and reads the data body that pairs a target specifier with a result. Both directions have
 * a text form and a boolean form, and the boolean one converts the flag and leaves the XML to the
 * text one.
 */
#include "TargetQueryBody.h"

#include <rapidxml/rapidxml.hpp>

#include "ParsedXml.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

void TargetQueryBody::Write(XmlSink& sink, const char* targetSpecifier, const char* result) {
    sink.Markup("<data>");
    sink.Element("targetSpecifier", targetSpecifier);
    sink.Element("result", result);
    sink.Markup("</data>");
}

void TargetQueryBody::Write(XmlSink& sink, const char* targetSpecifier, bool result) {
    Write(sink, targetSpecifier, XmlSink::FlagText(result));
}

bool TargetQueryBody::Read(const char* text, OwnedText& targetSpecifier, OwnedText& result) {
    ParsedXml parsed(text);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    rapidxml::xml_node<>* specifierNode = root->first_node("targetSpecifier");
    rapidxml::xml_node<>* resultNode = root->first_node("result");
    if (specifierNode == nullptr || resultNode == nullptr) {
        return false;
    }
    // Both texts are built before either output is swapped, so the outputs change together or not
    // at all.
    OwnedText specifierText(specifierNode->value());
    OwnedText resultText(resultNode->value());
    targetSpecifier.SwapWith(specifierText);
    result.SwapWith(resultText);
    return true;
}

bool TargetQueryBody::Read(const char* text, OwnedText& targetSpecifier, bool& result) {
    OwnedText resultText;
    if (!Read(text, targetSpecifier, resultText)) {
        return false;
    }
    // Reached only after a successful read, so a failure keeps the caller's flag. A result of
    // "yes" still returns true here, with the flag set to false.
    result = XmlSink::IsTrue(resultText.Get());
    return true;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
