// Texts of the records handed to the host. Each one is a malloc'd copy that the matching Free
// function of the library releases, so that host and library never depend on one another's
// allocator state beyond malloc/free.
#ifndef ZARN_LAUNCHER_RECORDTEXT_H
#define ZARN_LAUNCHER_RECORDTEXT_H

#include <cstddef>
#include <string>

namespace zarn {
namespace launcher {

class RecordText {
public:
    RecordText() = delete;

    // A malloc'd copy; null when memory runs out (a null text reads as empty).
    static const char* Copy(const char* text);
    static const char* Copy(const std::string& text);
    // A malloc'd, NUL-terminated copy of `size` bytes; null when memory runs out.
    static const char* Copy(const void* bytes, size_t size);
    // Frees a text made by Copy (null is fine) and clears the pointer.
    static void Release(const char*& text);
    // What the host passed; a null text reads as empty.
    static const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_RECORDTEXT_H
