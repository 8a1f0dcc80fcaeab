// A payload sent from a file or from memory piece by piece: the body is the one the library
// writes for the same message, byte for byte, and a file that changes under the send stops it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <TesralMessageLib.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "PayloadSource.h"
#include "StreamedMessage.h"
#include "ToolError.h"

namespace tesral_tool {
namespace {

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::HostMessage;
using orvix::tesral::api::SuiteMessage;
using orvix::tesral::api::TesralMessage;

// The filler is not zero, so a terminator that one message writes and the other leaves out shows
// up as a difference.
std::string Body(const TesralMessage& message) {
    std::string body(static_cast<size_t>(message.GetDataSize()), '\x7f');
    message.GetData(&body[0]);
    return body;  // the terminator and every byte after it included: nothing may differ
}

// The i / 7 term keeps the pattern from repeating every 256 bytes; it repeats after 1792, which
// does not divide 1 MiB. A piece read twice or from a neighbouring piece's offset therefore
// differs from the right one.
std::string Bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

class TempFile {
public:
    // The name is a writable array because mkstemp replaces the X characters in place. The stream
    // is a temporary that closes at the end of its statement, so the bytes are in the file before
    // a test measures it. EXPECT is used because ASSERT cannot return from a constructor.
    explicit TempFile(const std::string& bytes) {
        char name[] = "/tmp/tesral-streamed-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        close(fd);
        m_path = name;
        std::ofstream(m_path, std::ios::binary) << bytes;
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A piece of 1 MiB is 19418 lines of 54 bytes and 4 bytes more, so the larger sizes make a line
// straddle two pieces, where state has to carry over.
TEST(StreamedMessage, TheBodyIsTheLibrarysOwnForEverySizeAroundALineEndAndAcrossPieces) {
    EndPoint destination;
    destination.SetId(":1.7");
    destination.SetAppId("QUIB");
    EndPoint source;
    source.SetId(":1.4");
    source.SetAppId("KEBO");
    // Around one group, one line (54 bytes) and the file's reading piece (1 MiB).
    for (size_t size :
         {0u, 1u, 2u, 3u, 53u, 54u, 55u, 1000u, 1024u * 1024u + 2u, 3u * 1024u * 1024u + 1u}) {
        SCOPED_TRACE(size);
        const std::string bytes = Bytes(size);
        const TempFile file(bytes);
        HostMessage host("tesral.HostMessage.e2e.x");
        host.SetPayload(bytes.data(), bytes.size());
        SuiteMessage suite("tesral.SuiteMessage.e2e.x");
        suite.SetPayload(bytes.data(), bytes.size());
        suite.SetSource(source);
        suite.SetDestinations(&destination, 1);
        for (const TesralMessage* real : {static_cast<const TesralMessage*>(&host),
                                          static_cast<const TesralMessage*>(&suite)}) {
            // The shape is a copy of the real message with its payload emptied, so type, source
            // and destinations agree and a difference can only come from how the payload is
            // streamed.
            std::unique_ptr<TesralMessage> shape(real->Clone());
            if (auto* h = dynamic_cast<HostMessage*>(shape.get())) h->SetPayload("", 0);
            if (auto* s = dynamic_cast<SuiteMessage*>(shape.get())) s->SetPayload("", 0);
            for (bool fromFile : {false, true}) {
                SCOPED_TRACE(fromFile ? "file" : "text");
                auto payload = std::make_shared<const PayloadSource>(
                    fromFile ? PayloadSource::FromFile(file.Path())
                             : PayloadSource::FromText(bytes));
                const StreamedMessage streamed(*shape, payload);
                // Sizes are checked first and stop the test, since the bodies are buffers of
                // exactly these sizes.
                ASSERT_EQ(streamed.GetDataSize(), real->GetDataSize());
                // Compared inside EXPECT_TRUE so that a failure does not print megabytes of body.
                EXPECT_TRUE(Body(streamed) == Body(*real));
                // The clone has to produce the full body as well, not the empty payload of the
                // shape.
                std::unique_ptr<TesralMessage> clone(streamed.Clone());
                EXPECT_TRUE(Body(*clone) == Body(*real));
                EXPECT_EQ(clone->GetTypeSize(), real->GetTypeSize());
            }
        }
    }
}

TEST(StreamedMessage, AFileThatShrankAfterItWasMeasuredStopsTheSendInsteadOfSendingItShort) {
    const TempFile file(Bytes(5000));
    HostMessage shape("tesral.HostMessage.e2e.x");
    shape.SetPayload("", 0);
    const StreamedMessage streamed(
        shape, std::make_shared<const PayloadSource>(PayloadSource::FromFile(file.Path())));
    // The order matters: the source has measured 5000 bytes by now, and only then does the file
    // drop to 100.
    ASSERT_EQ(truncate(file.Path().c_str(), 100), 0);
    // The buffer has the size promised before the shrink, so the read comes up short while there
    // is still room to fill.
    std::string body(static_cast<size_t>(streamed.GetDataSize()), '\0');
    try {
        streamed.GetData(&body[0]);
        FAIL() << "a body was written from a shorter file";
    } catch (const ToolError& error) {
        // Status and wording are both checked, so a ToolError raised for another reason does not
        // pass as this one.
        EXPECT_EQ(error.Status(), USAGE);
        EXPECT_NE(std::string(error.what()).find("became shorter"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace tesral_tool
