// A text under construction for an owned text field of a message. It holds its own copy until it
// is swapped into the field, and releases whatever it holds when it goes out of scope, so a reader
// can build every replacement first and then exchange them all without any step that can fail.
#ifndef TESRAL_OWNED_TEXT_H
#define TESRAL_OWNED_TEXT_H

#include <cstddef>
#include <memory>

namespace orvix {
namespace tesral {
namespace impl {

class OwnedText {
public:
    OwnedText() = default;
    // A copy of the NUL-terminated text; null gives an unset text.
    explicit OwnedText(const char* text);

    const char* Get() const { return m_text.get(); }
    // Replaces the held text by a block of `size` bytes for a writer to fill; returns it.
    char* Allocate(std::size_t size);
    // Exchanges the held text with the field; the field's old text is released with this object.
    void SwapWith(std::unique_ptr<char[]>& field) noexcept { m_text.swap(field); }
    void SwapWith(OwnedText& other) noexcept { m_text.swap(other.m_text); }
    // The same for the base message's fields, which stay plain pointers for derived classes.
    void SwapWith(char*& field) noexcept;

private:
    std::unique_ptr<char[]> m_text;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_OWNED_TEXT_H
