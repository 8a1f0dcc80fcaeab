// Prints one parsed element back to text, as the parser's printer does without indenting (an
// element with children prints only its children, one without content as <name/>, markup
// characters and quotes as references), through the one writer (XmlSink), which also keeps a
// value made only of white space readable, so that the print parses back to the same element.
// Readers use it to hand one element to another reader as text (an endpoint inside a list, the
// fault of an error). Static and stateless; any thread.
#ifndef TESRAL_XML_PRINTER_H
#define TESRAL_XML_PRINTER_H

#include <rapidxml/rapidxml.hpp>
#include <string>

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class XmlPrinter {
public:
    static void WriteElement(XmlSink& sink, const rapidxml::xml_node<>& element);
    static std::string Print(const rapidxml::xml_node<>& element);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_XML_PRINTER_H
