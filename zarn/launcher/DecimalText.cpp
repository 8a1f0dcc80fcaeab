/*
 * Vets the first character, then strtoull's error and stopping point.
 */
#include "DecimalText.h"

#include <cerrno>
#include <cstdlib>

namespace zarn {
namespace launcher {

bool DecimalText::Read(const char* text, unsigned long long& value) {
    if (text == nullptr || text[0] < '0' || text[0] > '9') {
        return false;
    }
    char* end = nullptr;
    // strtoull never clears errno, so a stale error would reject a good number.
    errno = 0;
    const unsigned long long read = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    value = read;
    return true;
}

}  // namespace launcher
}  // namespace zarn
