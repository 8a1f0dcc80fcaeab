// Reads composed and owned texts the way a host does: ask the size, allocate, read. The buffer
// is one byte larger than announced and pre-filled, so a reader that writes more or fewer bytes
// than it announced shows up in the result.
#ifndef TESRAL_TESTS_TEXT_READING_H
#define TESRAL_TESTS_TEXT_READING_H

#include <cstdint>
#include <string>
#include <vector>

namespace tesral_test {

const char GUARD = '\x7f';

// The announced size and everything the reader wrote, terminator included.
struct ReadResult {
    uint64_t size;
    std::string bytes;  // exactly `size` bytes as written
    bool overran;       // the reader wrote past the announced size
};

template <typename SizeFn, typename ReadFn>
ReadResult Read(SizeFn size, ReadFn read) {
    const uint64_t n = size();
    std::vector<char> buffer(n + 1, GUARD);
    read(buffer.data());
    return ReadResult{n, std::string(buffer.data(), n), buffer[n] != GUARD};
}

// The text up to the announced terminator, checked to be the length plus 1.
template <typename SizeFn, typename ReadFn>
std::string ReadText(SizeFn size, ReadFn read) {
    const ReadResult r = Read(size, read);
    if (r.overran || r.size == 0 || r.bytes.back() != '\0' || r.bytes.find('\0') != r.size - 1) {
        return "<<size mismatch: announced " + std::to_string(r.size) + ", wrote " + r.bytes + ">>";
    }
    return r.bytes.substr(0, r.size - 1);
}

}  // namespace tesral_test

#define TESRAL_READ_TEXT(object, Property)                                  \
    ::tesral_test::ReadText([&] { return (object).Get##Property##Size(); }, \
                            [&](char* b) { (object).Get##Property(b); })

#define TESRAL_READ_XML(object)                                    \
    ::tesral_test::ReadText([&] { return (object).GetXmlSize(); }, \
                            [&](char* b) { (object).ToXml(b); })

#endif  // TESRAL_TESTS_TEXT_READING_H
