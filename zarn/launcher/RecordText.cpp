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
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy != nullptr) {
        memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

void RecordText::Release(const char*& text) {
    free(const_cast<char*>(text));
    text = nullptr;
}

}  // namespace launcher
}  // namespace zarn
