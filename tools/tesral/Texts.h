// Reads the library's texts into std::string: every text is read by asking its size (length
// plus 1), allocating that much and filling it, and this is the one place that does it.
// Stateless; any thread may call.
#ifndef TESRAL_TOOL_TEXTS_H
#define TESRAL_TOOL_TEXTS_H

#include <TesralMessageLib.h>

#include <string>
#include <vector>

namespace tesral_tool {

class Texts {
public:
    // size() is the length plus 1; fill(buffer) writes that many bytes, the last a NUL. The
    // result keeps every byte before the NUL, NUL bytes included (payloads may hold them).
    template <typename Size, typename Fill>
    static std::string Read(Size size, Fill fill) {
        const uint64_t n = size();
        if (n == 0) return {};
        std::vector<char> buffer(static_cast<size_t>(n));
        fill(buffer.data());
        return std::string(buffer.data(), buffer.size() - 1);
    }

    static std::string Type(const orvix::tesral::api::TesralMessage& message);
    static std::string AppId(const orvix::tesral::api::TesralMessage& message);
    // The <data> body.
    static std::string Data(const orvix::tesral::api::TesralMessage& message);
    // The whole envelope.
    static std::string Xml(const orvix::tesral::api::TesralMessage& message);

    static std::string Id(const orvix::tesral::api::EndPoint& endPoint);
    static std::string AppId(const orvix::tesral::api::EndPoint& endPoint);

    // The payload bytes of a host or suite message.
    template <typename Message>
    static std::string Payload(const Message& message) {
        return Read([&] { return message.GetPayloadSize(); },
                    [&](char* b) { message.GetPayload(b); });
    }

    // The target specifier that a question or its answer names.
    template <typename Message>
    static std::string TargetSpecifier(const Message& message) {
        return Read([&] { return message.GetTargetSpecifierSize(); },
                    [&](char* b) { message.GetTargetSpecifier(b); });
    }
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_TEXTS_H
