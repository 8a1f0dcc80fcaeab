/*
 * Converts between an error text with its fault and the data body that carries them. Both WithCode
 * forms first build the fault as XML text and then hand it to Write, which escapes the error but
 * inserts the fault as it stands. Read goes the other way and prints the fault element back to
 * text, the form Write takes.
 */
#include "ErrorBody.h"

#include <rapidxml/rapidxml.hpp>

#include "ParsedXml.h"
#include "XmlPrinter.h"
#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

void ErrorBody::Write(XmlSink& sink, const char* error, const char* fault) {
    sink.Markup("<data>");
    sink.Element("error", error);
    // The fault is XML by design and goes in unchanged.
    if (fault != nullptr) {
        sink.Markup(fault);
    }
    sink.Markup("</data>");
}

std::string ErrorBody::WithCode(const std::string& error, int code) {
    const std::string fault = "<fault><code>" + std::to_string(code) + "</code></fault>";
    return XmlString([&](XmlSink& sink) { Write(sink, error.c_str(), fault.c_str()); });
}

std::string ErrorBody::WithCode(const std::string& error, int code, const std::string& request) {
    const std::string fault = XmlString([&](XmlSink& sink) {
        sink.Markup("<fault><code>");
        sink.Markup(std::to_string(code).c_str());
        sink.Markup("</code>");
        // Escaped here because Write later inserts the finished fault unchanged; a type containing
        // an ampersand would otherwise break the whole body.
        sink.Element("request", request.c_str());
        sink.Markup("</fault>");
    });
    return XmlString([&](XmlSink& sink) { Write(sink, error.c_str(), fault.c_str()); });
}

bool ErrorBody::Read(const char* text, OwnedText& error, OwnedText& fault) {
    // The nodes found below belong to this parse, so it must stay in scope until both texts have
    // been taken from them.
    ParsedXml parsed(text);
    rapidxml::xml_node<>* root = parsed.Root("data");
    if (root == nullptr) {
        return false;
    }
    rapidxml::xml_node<>* errorNode = root->first_node("error");
    rapidxml::xml_node<>* faultNode = root->first_node("fault");
    if (errorNode == nullptr || faultNode == nullptr) {
        return false;
    }
    // The print goes straight into a block of its exact size.
    const auto print = [faultNode](XmlSink& sink) { XmlPrinter::WriteElement(sink, *faultNode); };
    OwnedText printed;
    // The print runs twice, first to measure and then to fill the block, so both runs must produce
    // the same text.
    WriteXml(printed.Allocate(XmlSize(print)), print);
    OwnedText errorText(errorNode->value());
    // The outputs change only now that both new texts exist, so an earlier failure leaves them as
    // they were.
    error.SwapWith(errorText);
    fault.SwapWith(printed);
    return true;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
