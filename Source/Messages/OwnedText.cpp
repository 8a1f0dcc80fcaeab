/*
 * Copies, allocates and trades text blocks that one owner holds at a time.
 */
#include "OwnedText.h"

#include "TesralMessageCommon.h"

namespace orvix {
namespace tesral {
namespace impl {

OwnedText::OwnedText(const char* text) : m_text(TesralMessageCommon::CopyString(text)) {}

char* OwnedText::Allocate(std::size_t size) {
    m_text.reset(new char[size]);
    return m_text.get();
}

void OwnedText::SwapWith(char*& field) noexcept {
    // Released first, since reset would otherwise delete the block the field receives.
    char* held = m_text.release();
    m_text.reset(field);
    field = held;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix
