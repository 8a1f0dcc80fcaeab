// The walk that runs before the parser against the parser itself, on any text: it measures what
// the parser builds (nodes exactly, nesting within one level: an empty element opens none), its
// rewriting of references to NUL changes nothing else, and the end it finds for an element
// gives a text that parses to the same element.
#include <XmlPrinter.h>
#include <XmlScan.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "FuzzSupport.h"

using namespace tesral_fuzz;
using orvix::tesral::impl::XmlPrinter;
using orvix::tesral::impl::XmlScan;

namespace {

struct Tree {
    std::vector<char> buffer;
    std::unique_ptr<rapidxml::xml_document<>> document;
    bool parsed = false;
    uint64_t nodes = 0;
    uint64_t depth = 0;  // of the deepest element
    bool nul = false;    // a value holds a NUL byte
    // Each top-level element: where its "<" stands, and its print.
    std::vector<std::pair<std::size_t, std::string>> tops;
};

// Parses with the parser alone, no limit and no rewriting; the inputs are short enough for
// its recursion.
Tree Parse(const std::string& text) {
    Tree tree;
    tree.buffer.assign(text.begin(), text.end());
    tree.buffer.push_back('\0');
    tree.document = std::make_unique<rapidxml::xml_document<>>();
    std::vector<char>& buffer = tree.buffer;
    const auto& document = tree.document;
    try {
        document->parse<rapidxml::parse_no_data_nodes>(buffer.data());
    } catch (...) {
        return tree;
    }
    tree.parsed = true;
    // Iterative walk over elements and attributes.
    const rapidxml::xml_node<>* node = document->first_node();
    uint64_t depth = 1;
    while (node != nullptr) {
        ++tree.nodes;
        tree.depth = std::max(tree.depth, depth);
        tree.nul |= std::memchr(node->value(), '\0', node->value_size()) != nullptr;
        for (const rapidxml::xml_attribute<>* a = node->first_attribute(); a != nullptr;
             a = a->next_attribute()) {
            ++tree.nodes;
            tree.nul |= std::memchr(a->value(), '\0', a->value_size()) != nullptr;
        }
        if (node->first_node() != nullptr) {
            node = node->first_node();
            ++depth;
            continue;
        }
        while (node != nullptr && node->next_sibling() == nullptr) {
            node = node->parent();
            --depth;
            if (node == document.get()) {
                node = nullptr;
            }
        }
        if (node != nullptr) {
            node = node->next_sibling();
        }
    }
    if (!tree.nul) {
        for (const rapidxml::xml_node<>* top = document->first_node(); top != nullptr;
             top = top->next_sibling()) {
            tree.tops.emplace_back(static_cast<std::size_t>(top->name() - buffer.data()) - 1,
                                   XmlPrinter::Print(*top));
        }
    }
    return tree;
}

std::string Value(const rapidxml::xml_base<>& b) {
    return std::string(b.value(), b.value_size());
}

// The same elements, names and attributes in both trees; each element text the same, or, where
// the parser had dropped a first run that began with a reference to NUL for a later one, that
// first run beginning with U+FFFD.
bool SameTree(const rapidxml::xml_node<>* a, const rapidxml::xml_node<>* b) {
    for (; a != nullptr && b != nullptr; a = a->next_sibling(), b = b->next_sibling()) {
        if (std::string(a->name(), a->name_size()) != std::string(b->name(), b->name_size())) {
            return false;
        }
        if (Value(*a) != Value(*b) && Value(*b).compare(0, 3, "\xEF\xBF\xBD") != 0) {
            return false;
        }
        const rapidxml::xml_attribute<>* x = a->first_attribute();
        const rapidxml::xml_attribute<>* y = b->first_attribute();
        for (; x != nullptr && y != nullptr; x = x->next_attribute(), y = y->next_attribute()) {
            if (Value(*x) != Value(*y)) {
                return false;
            }
        }
        if (x != nullptr || y != nullptr || !SameTree(a->first_node(), b->first_node())) {
            return false;
        }
    }
    return a == nullptr && b == nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = AsText(data, size);
    const Tree original = Parse(text);
    std::string prepared = text;
    Check(XmlScan::Prepare(&prepared[0], prepared.size(), UINT64_MAX, UINT64_MAX),
          "no limit refuses nothing");
    prepared.resize(std::strlen(prepared.c_str()));
    const Tree rewritten = Parse(prepared);
    Check(original.parsed == rewritten.parsed, "rewriting changes what parses", text);
    if (!rewritten.parsed) {
        return 0;
    }
    Check(!rewritten.nul, "no value holds NUL after rewriting", text);
    if (!original.nul) {
        Check(SameTree(original.document->first_node(), rewritten.document->first_node()),
              "rewriting references to NUL changes nothing else", text);
    }
    const XmlScan::Shape shape = XmlScan::Measure(prepared.c_str());
    Check(shape.nodes == rewritten.nodes, "the walk counts the parser's nodes", text);
    Check(shape.depth <= rewritten.depth && shape.depth + 1 >= rewritten.depth,
          "the walk measures the parser's nesting", text);
    // Limits refuse exactly what passes them, the way Prepare checks them.
    const auto within = [&prepared](uint64_t maxDepth, uint64_t maxNodes) {
        std::string copy = prepared;
        return XmlScan::Prepare(&copy[0], copy.size(), maxDepth, maxNodes);
    };
    Check(within(shape.depth, shape.nodes), "a text within both limits is taken", text);
    Check(shape.depth == 0 || !within(shape.depth - 1, UINT64_MAX),
          "a text nested one level too deep is refused", text);
    Check(shape.nodes == 0 || !within(UINT64_MAX, shape.nodes - 1),
          "a text with one node too many is refused", text);
    // Each top-level element cut out of the text at the end the walk finds parses alone to the
    // same element (so a body cut out of an envelope reads as it stands there).
    for (const auto& top : rewritten.tops) {
        const char* begin = prepared.c_str() + top.first;
        const char* end = XmlScan::ElementEnd(begin);
        Check(end != nullptr, "an element of a parsed text has an end", text);
        const Tree alone = Parse(std::string(begin, end));
        Check(alone.parsed && alone.tops.size() == 1 && alone.tops[0].second == top.second,
              "an element cut out at its end parses to the same element", text);
    }
    return 0;
}
