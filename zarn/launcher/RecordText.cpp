/*
 * Allocates and frees the texts of the host's records with malloc and free.
 */
#include "RecordText.h"

#include <cstdlib>
#include <cstring>

namespace zarn {
namespace launcher {

const char* RecordText::Copy(const char* text) {
    if (text == nullptr) {
        return nullptr;
    }
    return strdup(text);
}

const char* RecordText::Copy(const std::string& text) {
    return Copy(text.data(), text.size());
}

const char* RecordText::Copy(const void* bytes, size_t size) {
    char* copy = static_cast<char*>(malloc(size + 1));
    if (copy != nullptr) {
        // An empty source may come with a null pointer, which memcpy must not be given even for
        // size 0.
        if (size > 0) {
            memcpy(copy, bytes, size);
        }
        copy[size] = '\0';
    }
    return copy;
}

void RecordText::Release(const char*& text) {
    free(const_cast<char*>(text));
    // A second release of the same variable then does nothing.
    text = nullptr;
}

}  // namespace launcher
}  // namespace zarn
