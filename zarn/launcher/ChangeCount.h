// A count of the changes to one socket directory, shared by every participant of the bus
// through a small mapped file there (".changes", which no sender takes for a socket). Each
// participant bumps it after it adds or removes a socket, so a sender reads one word before a
// send and asks the kernel for the directory's changes only when the word moved; asking the
// watch itself costs a system call each time, about a tenth of a small send. A participant that
// never bumps it (an older build) is still seen, a little later, through the watch, which the
// delivery thread reads whenever it has something.
//
// Owns its mapping; move-only. Any thread may call it: the word is only ever read and added to
// atomically.
#ifndef ZARN_LAUNCHER_CHANGECOUNT_H
#define ZARN_LAUNCHER_CHANGECOUNT_H

#include <cstdint>
#include <string>

namespace zarn {
namespace launcher {

class ChangeCount {
public:
    // The count of `dir`, its file made when missing. An empty count when the file cannot be
    // made or mapped, or is not a plain file of this user: then every question says "moved".
    static ChangeCount Open(const std::string& dir);

    ChangeCount() = default;
    ~ChangeCount();
    ChangeCount(ChangeCount&& other) noexcept;
    ChangeCount& operator=(ChangeCount&& other) noexcept;
    ChangeCount(const ChangeCount&) = delete;
    ChangeCount& operator=(const ChangeCount&) = delete;

    bool Valid() const { return m_word != nullptr; }
    // Tells every participant that the directory changed.
    void Bump();
    // Whether the count differs from `seen`, which then takes its value; always true for an
    // empty count.
    bool Moved(uint64_t& seen) const;

private:
    explicit ChangeCount(uint64_t* word) : m_word(word) {}

    uint64_t* m_word = nullptr;  // at the start of a shared mapping of one page
};

}  // namespace launcher
}  // namespace zarn

#endif  // ZARN_LAUNCHER_CHANGECOUNT_H
