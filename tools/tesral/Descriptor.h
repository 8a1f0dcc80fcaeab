// An open file descriptor, closed when its owner goes: move-only, so that whoever holds the
// payload file (PayloadReader while it checks it, PayloadSource while the send lasts) closes
// it on every way out. Used on the command's thread.
#ifndef TESRAL_TOOL_DESCRIPTOR_H
#define TESRAL_TOOL_DESCRIPTOR_H

#include <unistd.h>

#include <utility>

namespace tesral_tool {

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            Reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void Reset() {
        if (m_fd >= 0) close(std::exchange(m_fd, -1));
    }

private:
    int m_fd = -1;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_DESCRIPTOR_H
