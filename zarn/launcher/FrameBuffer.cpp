#include "FrameBuffer.h"

#include <cstring>

namespace zarn {
namespace launcher {

void FrameBuffer::MoveToFront(size_t begin, size_t end) {
    if (begin > 0 && end > begin) {
        std::memmove(m_bytes.get(), m_bytes.get() + begin, end - begin);
    }
}

void FrameBuffer::Grow(size_t size, size_t used) {
    if (size <= m_size) {
        return;
    }
    // Left unset on purpose (see the header): only what is read into it is ever looked at.
    std::unique_ptr<char[]> grown(new char[size]);
    if (used > 0) {
        std::memcpy(grown.get(), m_bytes.get(), used);
    }
    m_bytes = std::move(grown);
    m_size = size;
}

void FrameBuffer::Release() {
    m_bytes.reset();
    m_size = 0;
}

}  // namespace launcher
}  // namespace zarn
