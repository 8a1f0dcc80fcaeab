#include "OwnedText.h"

#include <utility>

#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace impl {

OwnedText::OwnedText(const char* text) {
    TesralMessageCommon::SetString(text, &m_text);
}

OwnedText::~OwnedText() {
    delete[] m_text;
}

void OwnedText::SwapWith(char*& field) noexcept {
    std::swap(m_text, field);
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
