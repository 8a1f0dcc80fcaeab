// The one move-only RAII family for the C handles of the launcher and the router: sd-bus and
// sd-event objects, GLib objects and file descriptors. A UniqueHandle owns one handle and
// releases it exactly once; Traits say what the empty handle is and how to release one.
// Like the objects they hold, handles are not thread-safe: their owner guards them.
#ifndef ZARN_BUS_UNIQUE_HANDLE_H
#define ZARN_BUS_UNIQUE_HANDLE_H

#include <unistd.h>

#include <utility>

namespace zarn {

template <typename Traits>
class UniqueHandle {
public:
    using Value = typename Traits::Value;

    UniqueHandle() = default;
    // Takes over a handle the caller already owns.
    explicit UniqueHandle(Value handle) : m_handle(handle) {}
    ~UniqueHandle() { Reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    Value Get() const { return m_handle; }
    // For the C calls that hand out a new handle through an out parameter.
    Value* Out() {
        Reset();
        return &m_handle;
    }
    // Gives the handle up without releasing it.
    Value Release() {
        Value handle = m_handle;
        m_handle = Traits::Null();
        return handle;
    }
    void Reset(Value handle = Traits::Null()) {
        if (m_handle != Traits::Null()) {
            Traits::Free(m_handle);
        }
        m_handle = handle;
    }
    explicit operator bool() const { return m_handle != Traits::Null(); }

private:
    Value m_handle = Traits::Null();
};

// A pointer to an object released by one C function (its result, if any, is not needed).
template <typename T, auto Unref>
struct PointerTraits {
    using Value = T*;
    static constexpr T* Null() { return nullptr; }
    static void Free(T* object) { Unref(object); }
};

struct FdTraits {
    using Value = int;
    static constexpr int Null() { return -1; }
    static void Free(int fd) { ::close(fd); }
};

// One reference to a C object, or one block a C library allocated, dropped by Unref:
// UniqueRef<sd_bus_message, sd_bus_message_unref>, UniqueRef<char, g_free>.
template <typename T, auto Unref>
using UniqueRef = UniqueHandle<PointerTraits<T, Unref>>;

using UniqueFd = UniqueHandle<FdTraits>;

}  // namespace zarn

#endif  // ZARN_BUS_UNIQUE_HANDLE_H
