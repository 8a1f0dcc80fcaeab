// The <data> body shared by the three questions about one application (installed, running,
// path): a target specifier and a result, both escaped text values. The boolean questions write
// their result as "true" or "false"; the path question writes the path.
#ifndef TESRAL_TARGET_QUERY_BODY_H
#define TESRAL_TARGET_QUERY_BODY_H

#include <cstdint>
#include <string>

#include "OwnedText.h"

namespace orvix {
namespace tesral {
namespace impl {

class TargetQueryBody {
public:
    // Length of the body plus its terminator; null texts count as empty.
    static uint64_t GetSize(const char* targetSpecifier, const char* result);
    // Writes the body and its terminator; a null buffer is ignored.
    static void Write(char* buffer, const char* targetSpecifier, const char* result);
    // Reads a body. False, with both outputs untouched, when the text does not parse or lacks
    // <data>, <targetSpecifier> or <result>; otherwise the specifier copy and the exact bytes of
    // the result's element text.
    static bool Read(const char* data, OwnedText& targetSpecifier, std::string& result);

    // The boolean form of a result, and its reading: only the exact bytes "true" are true.
    static const char* BoolText(bool value) { return value ? "true" : "false"; }
    static bool IsTrue(const std::string& text) { return text == "true"; }
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_TARGET_QUERY_BODY_H
