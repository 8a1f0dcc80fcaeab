// Reads texts the way a host does (ask the size, allocate, read) into a buffer one byte longer
// than announced and pre-filled, so that a writer that announces one size and writes another
// shows up as a mismatch instead of passing silently.
#ifndef TESRAL_TESTS_CATALOGUE_TEXTS_H
#define TESRAL_TESTS_CATALOGUE_TEXTS_H

#include <cstdint>
#include <string>
#include <vector>

namespace catalogue_test {

// The text written, or a description of how the writer broke the size rule.
template <typename SizeFn, typename ReadFn>
std::string ReadSized(SizeFn size, ReadFn read) {
    const uint64_t n = size();
    std::vector<char> buffer(n + 1, '\x7f');
    read(buffer.data());
    const std::string written(buffer.data(), n);
    if (n == 0 || buffer[n] != '\x7f' || written.find('\0') != n - 1) {
        return "<<announced " + std::to_string(n) + " bytes, wrote \"" + written + "\">>";
    }
    return written.substr(0, n - 1);
}

template <typename Message>
std::string Body(const Message& m) {
    return ReadSized([&] { return m.GetDataSize(); }, [&](char* b) { m.GetData(b); });
}

template <typename Message>
std::string Envelope(const Message& m) {
    return ReadSized([&] { return m.GetXmlSize(); }, [&](char* b) { m.ToXml(b); });
}

template <typename Object>
std::string AppId(const Object& o) {
    return ReadSized([&] { return o.GetAppIdSize(); }, [&](char* b) { o.GetAppId(b); });
}

template <typename Object>
std::string Type(const Object& o) {
    return ReadSized([&] { return o.GetTypeSize(); }, [&](char* b) { o.GetType(b); });
}

}  // namespace catalogue_test

#define CATALOGUE_TEXT(object, Property)                                        \
    ::catalogue_test::ReadSized([&] { return (object).Get##Property##Size(); }, \
                                [&](char* b) { (object).Get##Property(b); })

#endif  // TESRAL_TESTS_CATALOGUE_TEXTS_H
