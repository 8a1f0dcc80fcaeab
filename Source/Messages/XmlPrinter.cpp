#include "XmlPrinter.h"

#include "XmlSink.h"

namespace orvix {
namespace tesral {
namespace impl {

void XmlPrinter::WriteElement(XmlSink& sink, const rapidxml::xml_node<>& element) {
    // Without recursion, so that a deep element needs no more stack than a flat one.
    const rapidxml::xml_node<>* node = &element;
    const auto close = [&sink](const rapidxml::xml_node<>& n) {
        sink.Markup("</", 2);
        sink.Markup(n.name(), n.name_size());
        sink.Markup(">", 1);
    };
    for (;;) {
        sink.Markup("<", 1);
        sink.Markup(node->name(), node->name_size());
        for (const rapidxml::xml_attribute<>* attribute = node->first_attribute();
             attribute != nullptr; attribute = attribute->next_attribute()) {
            sink.Markup(" ", 1);
            sink.Markup(attribute->name(), attribute->name_size());
            sink.Markup("=", 1);
            sink.AttributeValue(attribute->value(), attribute->value_size());
        }
        const rapidxml::xml_node<>* child = node->first_node();
        if (child != nullptr) {
            // As the parser's printer does, an element with children prints only its children.
            sink.Markup(">", 1);
            node = child;
            continue;
        }
        if (node->value_size() == 0) {
            sink.Markup("/>", 2);
        } else {
            sink.Markup(">", 1);
            sink.Text(node->value(), node->value_size(), XmlSink::Escaping::PRINT);
            close(*node);
        }
        // Up to the next element to open, closing the finished ones.
        while (node != &element && node->next_sibling() == nullptr) {
            node = node->parent();
            close(*node);
        }
        if (node == &element) {
            return;
        }
        node = node->next_sibling();
    }
}

std::string XmlPrinter::Print(const rapidxml::xml_node<>& element) {
    return XmlString([&element](XmlSink& sink) { WriteElement(sink, element); });
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
