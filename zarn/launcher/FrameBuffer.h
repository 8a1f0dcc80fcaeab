// The bytes read from one direct connection and not yet taken. Its room grows without being
// filled first: room made for a large frame costs nothing until the reads fill it, so a
// receiver that has just learnt a frame's size goes on reading at once instead of first
// touching every page of it (for a body at the limit that took longer than a sender waits for
// a quiet receiver). Owns its bytes; move-only; used by the thread that reads the connection.
#ifndef ZARN_LAUNCHER_FRAMEBUFFER_H
#define ZARN_LAUNCHER_FRAMEBUFFER_H

#include <cstddef>
#include <memory>

namespace zarn {
namespace launcher {

class FrameBuffer {
public:
    char* Data() { return m_bytes.get(); }
    size_t Size() const { return m_size; }
    // Moves the bytes from `begin` to `end` to the front; the room stays.
    void MoveToFront(size_t begin, size_t end);
    // Room for at least `size` bytes, keeping the first `used`; what lies beyond is not set.
    void Grow(size_t size, size_t used);
    // Gives all the room back.
    void Release();

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_FRAMEBUFFER_H
