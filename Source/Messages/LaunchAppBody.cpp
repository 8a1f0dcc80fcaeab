/*
 * Writes and reads the four values of a launch message as child elements of one data element.
 * Write puts them in a fixed order, but Read looks each one up by name, so their order in a
 * received body does not matter.
 */
#include "LaunchAppBody.h"

#include <rapidxml/rapidxml.hpp>

#include "ParsedXml.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

void LaunchAppBody::Write(XmlSink& sink, const char* targetSpecifier, const char* cmdLine,
                          bool focus, bool result) {
    sink.Markup("<data>");
    sink.Element("targetSpecifier", targetSpecifier);
    sink.Element("cmdLine", cmdLine);
    sink.Element("focus", XmlSink::FlagText(focus));
    sink.Element("result", XmlSink::FlagText(result));
    sink.Markup("</data>");
}

bool LaunchAppBody::Read(const char* text, OwnedText& targetSpecifier, OwnedText& cmdLine,
                         bool& focus, bool& result) {
    ParsedXml parsed(text);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    rapidxml::xml_node<>* specifierNode = root->first_node("targetSpecifier");
    rapidxml::xml_node<>* cmdLineNode = root->first_node("cmdLine");
    rapidxml::xml_node<>* focusNode = root->first_node("focus");
    rapidxml::xml_node<>* resultNode = root->first_node("result");
    // Command line and focus may be absent and get defaults below, so they are not tested here.
    if (specifierNode == nullptr || resultNode == nullptr) {
        return false;
    }
    OwnedText specifierText(specifierNode->value());
    // A missing command line means none, not "keep the old one".
    OwnedText cmdLineText(cmdLineNode != nullptr ? cmdLineNode->value() : nullptr);
    // Both text copies exist by now, so a failed allocation cannot leave the outputs half
    // replaced.
    targetSpecifier.SwapWith(specifierText);
    cmdLine.SwapWith(cmdLineText);
    // The null test must come first, as focus is optional; the result node was already checked
    // above.
    focus = focusNode != nullptr && XmlSink::IsTrue(focusNode->value());
    result = XmlSink::IsTrue(resultNode->value());
    return true;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
