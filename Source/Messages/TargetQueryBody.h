// The <data> body shared by the three questions about one application (installed, running,
// path): a target specifier and a result, both escaped text values. The boolean questions write
// their result as a flag; the path question writes the path. Written by the three classes and by
// the router's answers, read by their SetData and by the router. Static and stateless.
#ifndef TESRAL_TARGET_QUERY_BODY_H
#define TESRAL_TARGET_QUERY_BODY_H

#include "OwnedText.h"

namespace orvix {
namespace tesral {
namespace impl {

class XmlSink;

class TargetQueryBody {
public:
    // Null texts count as empty.
    static void Write(XmlSink& sink, const char* targetSpecifier, const char* result);
    static void Write(XmlSink& sink, const char* targetSpecifier, bool result);
    // Reads a body. False, with both outputs untouched, when the text does not parse or lacks
    // <data>, <targetSpecifier> or <result>; otherwise both element texts.
    static bool Read(const char* text, OwnedText& targetSpecifier, OwnedText& result);
    // The same for the boolean questions: only the exact bytes "true" are true.
    static bool Read(const char* text, OwnedText& targetSpecifier, bool& result);
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_TARGET_QUERY_BODY_H
