// What the fuzz targets share: reading a library text the way a host does, and stopping loudly
// when a property does not hold (a finding is a crash, so that libFuzzer keeps its input).
#ifndef TESRAL_FUZZ_SUPPORT_H
#define TESRAL_FUZZ_SUPPORT_H

#include <TesralMessageLib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tesral_fuzz {

using namespace orvix::tesral::api;

[[noreturn]] inline void Fail(const char* property, const std::string& detail = "") {
    std::fprintf(stderr, "property broken: %s\n%s\n", property, detail.c_str());
    std::abort();
}

inline void Check(bool holds, const char* property, const std::string& detail = "") {
    if (!holds) {
        Fail(property, detail);
    }
}

// A composed text read by its size query and reader; the size must be the length plus 1.
template <typename Size, typename Write>
std::string ReadText(Size size, Write write, const char* what) {
    const uint64_t n = size();
    Check(n >= 1, what, "size 0");
    std::vector<char> buffer(n + 1, '\x7f');
    write(buffer.data());
    Check(buffer[n] == '\x7f', what, "wrote past its size");
    Check(buffer[n - 1] == '\0' && std::strlen(buffer.data()) == n - 1, what,
          "size is not the length plus 1");
    return std::string(buffer.data(), n - 1);
}

inline std::string Xml(const TesralMessage& m) {
    return ReadText([&] { return m.GetXmlSize(); }, [&](char* b) { m.ToXml(b); }, "GetXmlSize");
}

inline std::string Data(const TesralMessage& m) {
    return ReadText([&] { return m.GetDataSize(); }, [&](char* b) { m.GetData(b); }, "GetDataSize");
}

inline std::string EndPointXml(const EndPoint& e) {
    return ReadText([&] { return e.GetXmlSize(); }, [&](char* b) { e.ToXml(b); },
                    "EndPoint::GetXmlSize");
}

// The input as a NUL-terminated text, cut at its first NUL byte as a C caller would pass it.
inline std::string AsText(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    return bytes.substr(0, bytes.find('\0'));
}

// The input split at NUL bytes into the texts a caller would set one by one.
inline std::vector<std::string> Texts(const uint8_t* data, size_t size, size_t count) {
    std::vector<std::string> texts;
    std::string current;
    for (size_t i = 0; i < size && texts.size() + 1 < count; ++i) {
        if (data[i] == 0) {
            texts.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    texts.push_back(current);
    texts.resize(count);
    return texts;
}

}  // namespace tesral_fuzz

#endif  // TESRAL_FUZZ_SUPPORT_H
