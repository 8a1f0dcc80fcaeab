// Peak memory and stack that reading one message costs a host, for the shapes that cost most.
//
// Memory: each shape and path is read in a child process of its own; the child builds the text,
// resets its peak resident size (/proc/self/clear_refs), reads, and reports how far its peak rose
// above where it stood, as a ratio to the size of the text. Stack: each read runs on a thread
// whose stack is painted first, and the deepest byte it touched is reported.
//
//   bench_reading_footprint [MiB ...]     (default: 0.25 8; the first is about the largest
//                                           such text that is still read)
#include <TesralMessageLib.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PaintedStack.h"

using namespace orvix::tesral::api;

namespace {

struct Shape {
    const char* name;
    const char* type;
    // The <data> body of about `size` bytes.
    std::function<std::string(std::size_t size)> body;
};

std::string Repeat(const std::string& open, const std::string& unit, const std::string& close,
                   std::size_t size) {
    std::string text = open;
    text.reserve(size + unit.size() + close.size());
    while (text.size() + close.size() < size) {
        text += unit;
    }
    return text + close;
}

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<d>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</d>";
    }
    return text;
}

const Shape SHAPES[] = {
    {"payload (base64)", "tesral.HostMessage.bench",
     [](std::size_t size) { return Repeat("<data><payload>", "QUJD", "</payload></data>", size); }},
    {"<x/> siblings", "tesral.HostMessage.bench",
     [](std::size_t size) {
         return Repeat("<data><payload>QUJD</payload>", "<x/>", "</data>", size);
     }},
    {"<endPoint/> list", "tesral.GetEndPoints",
     [](std::size_t size) {
         return Repeat("<data><result><source/><endPoints>", "<endPoint/>",
                       "</endPoints></result></data>", size);
     }},
    {"endpoint list", "tesral.GetEndPoints",
     [](std::size_t size) {
         return Repeat("<data><result><source/><endPoints>",
                       "<endPoint><endPointId>:1.9</endPointId><appId>QUIB</appId></endPoint>",
                       "</endPoints></result></data>", size);
     }},
    {"many attributes", "tesral.HostMessage.bench",
     [](std::size_t size) {
         return Repeat("<data><payload>QUJD</payload><x", " a=''", "/></data>", size);
     }},
    // Printing the fault again writes each "&" as "&amp;": the largest growth of a kept text.
    {"fault of '&'", "tesral.ErrorMessage",
     [](std::size_t size) {
         return Repeat("<data><error>e</error><fault>", "&", "</fault></data>", size);
     }},
    {"deep subtrees", "tesral.ErrorMessage",
     [](std::size_t size) {
         return Repeat("<data><error>e</error><fault>", Nested(120), "</fault></data>", size);
     }},
    // As dense as a long text may be: one node per 16 bytes.
    {"16-byte elements", "tesral.HostMessage.bench",
     [](std::size_t size) {
         return Repeat("<data><payload>QUJD</payload>", "<x>123456789</x>", "</data>", size);
     }},
};

std::string Envelope(const Shape& shape, const std::string& body) {
    return std::string("<message><extensionId></extensionId><type>") + shape.type +
           "</type><scope>SUITE</scope><appId>A</appId>" + body + "</message>";
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return -1;
}

// Each way of reading tells whether the body was read (the message differs from a fresh one).
bool ThroughSetData(const Shape& shape, const std::string& body) {
    std::unique_ptr<TesralMessage> m(MessageUtil::CreateMessageByType(shape.type));
    const uint64_t before = m->GetDataSize();
    m->SetData(body.c_str());
    return m->GetDataSize() != before;
}

bool ThroughCreateMessage(const Shape& shape, const std::string& envelope) {
    std::unique_ptr<TesralMessage> m(MessageUtil::CreateMessage(envelope.c_str()));
    std::unique_ptr<TesralMessage> fresh(MessageUtil::CreateMessageByType(shape.type));
    return m != nullptr && m->GetDataSize() != fresh->GetDataSize();
}

struct Footprint {
    double ratio;
    double peakMiB;  // above where the process stood before reading
    bool read;
};

Footprint MeasureMemory(const Shape& shape, bool envelope, std::size_t size) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(1);
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // Both texts stay alive, and freed memory goes back to the system first, so that the
        // read cannot reuse pages that were already counted.
        const std::string body = shape.body(size);
        const std::string whole = envelope ? Envelope(shape, body) : std::string();
        const std::string& text = envelope ? whole : body;
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = StatusKiB("VmRSS:");
        const bool read =
            envelope ? ThroughCreateMessage(shape, text) : ThroughSetData(shape, text);
        const long peak = StatusKiB("VmHWM:");
        Footprint result{
            static_cast<double>(peak - before) * 1024.0 / static_cast<double>(text.size()),
            static_cast<double>(peak - before) / 1024.0, read};
        (void)!write(fds[1], &result, sizeof result);
        _exit(0);
    }
    close(fds[1]);
    Footprint result{-1, -1, false};
    (void)!read(fds[0], &result, sizeof result);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    return result;
}

const std::size_t STACK_SIZE = 4 * 1024 * 1024;

// The bytes of stack that the work touched, measured on a painted stack of its own.
std::size_t MeasureStack(const std::function<void()>& work) {
    std::size_t used = 0;
    tesral_testing::RunOnPaintedStack(STACK_SIZE, work, used);
    return used;
}

// The same thread doing nothing, so that what the thread itself needs can be taken off.
std::size_t IdleStack() {
    return MeasureStack([] {});
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(static_cast<std::size_t>(std::atof(argv[i]) * 1024 * 1024));
    }
    if (sizes.empty()) {
        sizes.push_back(256 * 1024);
        sizes.push_back(8 * 1024 * 1024);
    }

    std::printf("Peak memory while reading, as a ratio to the size of the text\n");
    std::printf("%-18s %6s | %8s %8s %8s | %8s %8s %8s\n", "shape", "MiB", "SetData", "peak MiB",
                "read", "Create", "peak MiB", "read");
    for (std::size_t size : sizes) {
        for (const Shape& shape : SHAPES) {
            const Footprint data = MeasureMemory(shape, false, size);
            const Footprint whole = MeasureMemory(shape, true, size);
            std::printf("%-18s %6.2f | %7.2fx %8.1f %8s | %7.2fx %8.1f %8s\n", shape.name,
                        static_cast<double>(size) / (1024 * 1024), data.ratio, data.peakMiB,
                        data.read ? "yes" : "refused", whole.ratio, whole.peakMiB,
                        whole.read ? "yes" : "refused");
        }
    }

    std::printf("\nStack that CreateMessage needs (KiB), beyond an idle thread's\n");
    const std::size_t idle = IdleStack();
    const struct {
        const char* name;
        std::string envelope;
    } stackCases[] = {
        {"trivial host message", Envelope(SHAPES[0], "<data><payload>QUJD</payload></data>")},
        // Nested as deep as a reader accepts: 128 levels today (<message>, <data> and <fault>
        // are three of them), 256 before the limit was lowered.
        {"fault at depth 128",
         Envelope(SHAPES[6], "<data><error>e</error><fault>" + Nested(125) + "</fault></data>")},
        {"fault at depth 256 (refused now)",
         Envelope(SHAPES[6], "<data><error>e</error><fault>" + Nested(253) + "</fault></data>")},
        {"1 MiB endpoint list", Envelope(SHAPES[3], SHAPES[3].body(1024 * 1024))},
    };
    for (const auto& c : stackCases) {
        const std::size_t used = MeasureStack([&c] {
            std::unique_ptr<TesralMessage> m(MessageUtil::CreateMessage(c.envelope.c_str()));
        });
        std::printf("%-34s %8.1f\n", c.name, static_cast<double>(used - idle) / 1024.0);
    }
    return 0;
}
