// A walk over a text the way the XML parser walks it, without recursion and without building
// anything: markup that cannot hold elements (comments, CDATA, processing instructions, DOCTYPE,
// quoted attribute values) is skipped by the parser's own rules, and every other "<" opens,
// closes or self-closes an element. The walk stops at the first place where the parser would
// throw, as the parser never gets further. It is lenient where the parser is strict (closing
// tags are found by their ">", a closing tag at the top level counts as nothing), so what it
// measures is never less than what the parser builds.
//
// ParseXml runs it before the parser: to refuse texts that nest too deep for the parser's
// recursion or hold more nodes than a message can, and to rewrite every character reference to
// NUL into U+FFFD. A text of plain markup (no attributes, comments, CDATA, declarations or
// processing instructions, as every text the library writes) is measured to the same result a
// block of bytes at a time instead. Static and stateless; any thread.
#ifndef TESRAL_XML_SCAN_H
#define TESRAL_XML_SCAN_H

#include <cstddef>
#include <cstdint>

namespace orvix {
namespace tesral {
namespace impl {

class XmlScan {
public:
    struct Shape {
        uint64_t depth = 0;  // deepest nesting of elements with content (not of <x/>)
        uint64_t nodes = 0;  // elements and attributes
    };

    // Measures the whole text. Where the parser takes it: its nodes exactly, and its nesting
    // within one level (an empty element opens none). Where it does not: never less than it
    // builds before it gives up.
    static Shape Measure(const char* text);

    // Prepares a text for the parser, in place: every character reference that the parser would
    // decode to NUL (in character data and attribute values: "&#0;", "&#x0;", the empty "&#;"
    // and "&#x;", and any number whose digits wrap around to 0) is replaced by the bytes of
    // U+FFFD, so the text can only get shorter. False, as soon as it is known, when the text
    // nests deeper than maxDepth or holds more than maxNodes elements and attributes; the text
    // is then left half rewritten and must not be parsed. `length` is the text's, strlen(text).
    static bool Prepare(char* text, std::size_t length, uint64_t maxDepth, uint64_t maxNodes);

    // The end of the element whose start tag begins at `element` (its "<"): just after the ">"
    // of its closing tag, or of its "/>". Null when the text ends first. For texts that parse.
    static const char* ElementEnd(const char* element);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_XML_SCAN_H
