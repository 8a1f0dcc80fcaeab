// Owns one reference to an sd-bus object (bus, message or slot) and drops it when destroyed.
// Move-only, so that every reference is dropped exactly once. Like the object it refers to, an
// SdRef is not thread-safe: the Launcher's mutex guards every one that belongs to a connection.
#ifndef ZARN_LAUNCHER_SDREF_H
#define ZARN_LAUNCHER_SDREF_H

#include <utility>

namespace zarn {
namespace launcher {

template <typename T, T* (*Unref)(T*)>
class SdRef {
public:
    SdRef() = default;
    // Takes over a reference the caller already holds.
    explicit SdRef(T* object) : m_object(object) {}
    ~SdRef() { Reset(); }

    SdRef(SdRef&& other) noexcept : m_object(other.m_object) { other.m_object = nullptr; }
    SdRef& operator=(SdRef&& other) noexcept {
        if (this != &other) {
            Reset();
            m_object = other.m_object;
            other.m_object = nullptr;
        }
        return *this;
    }
    SdRef(const SdRef&) = delete;
    SdRef& operator=(const SdRef&) = delete;

    T* Get() const { return m_object; }
    // For the sd-bus calls that hand out a new reference through a T** parameter.
    T** Out() {
        Reset();
        return &m_object;
    }
    void Reset() {
        if (m_object != nullptr) {
            Unref(m_object);
            m_object = nullptr;
        }
    }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_SDREF_H
