// A message to send whose payload goes into its body straight from a PayloadSource, encoded
// piece by piece, so that sending holds the body once and the payload not at all. The body is
// the library's own: it is taken from `shape`, the same message with an empty payload, and only
// the payload element's text is written here, with the library's base64 coder as the library
// uses it. Only for sending: SetData leaves the message as it is. Clones share the source.
// Used on the command's thread.
#ifndef TESRAL_TOOL_STREAMED_MESSAGE_H
#define TESRAL_TOOL_STREAMED_MESSAGE_H

#include <TesralMessageLib.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "PayloadSource.h"

namespace tesral_tool {

class StreamedMessage : public orvix::tesral::api::TesralMessage {
public:
    // Throws std::logic_error if `shape` writes no payload element.
    StreamedMessage(const orvix::tesral::api::TesralMessage& shape,
                    std::shared_ptr<const PayloadSource> payload);

    StreamedMessage* Clone() const override;
    uint64_t GetDataSize() const override;
    void GetData(char* buffer) const override;
    void SetData(const char* data) override;

    // How many characters the coder writes for `length` bytes.
    static uint64_t EncodedLength(uint64_t length);

private:
    std::string m_head;  // the body up to the payload's text
    std::string m_tail;  // and from its end on
    std::shared_ptr<const PayloadSource> m_payload;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_STREAMED_MESSAGE_H
