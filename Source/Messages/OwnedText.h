// A text under construction for an owned text field of a message. It holds its own copy until it
// is swapped into the field, and releases whatever it holds when it goes out of scope, so a reader
// can build every replacement first and then exchange them all without any step that can fail.
#ifndef TESRAL_OWNED_TEXT_H
#define TESRAL_OWNED_TEXT_H

namespace orvix {
namespace tesral {
namespace impl {

class OwnedText {
public:
    OwnedText() = default;
    // A copy of the NUL-terminated text; null gives an unset text.
    explicit OwnedText(const char* text);
    OwnedText(const OwnedText&) = delete;
    OwnedText& operator=(const OwnedText&) = delete;
    ~OwnedText();

    // The owning pointer, for helpers that fill an owned text in place.
    char** Address() { return &m_text; }
    const char* Get() const { return m_text; }
    // Exchanges the held text with the field; the field's old text is released with this object.
    void SwapWith(char*& field) noexcept;

private:
    char* m_text = nullptr;
};

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_OWNED_TEXT_H
