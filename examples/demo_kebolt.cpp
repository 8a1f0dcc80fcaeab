// Example host "kebolt" (application id KEBO): finds quibbet through the endpoint directory,
// asks the bus whether quibbet is running and where kebolt itself is installed, waits for
// quibbet's greeting and its addressed note, and answers the note with a suite message to the
// note's source alone. Each step prints one line of the transcript.
#include <mutex>
#include <string>
#include <vector>

#include "DemoHost.h"
#include "TesralMessageLib.h"

using namespace orvix::tesral::api;

namespace {

// Receives on the delivery thread; the main thread waits for the steps it needs and does the
// sending.
class KeboltDemo : public tesral_demo::DemoHost {
public:
    KeboltDemo() : DemoHost("KEBO", "kebolt") {}

private:
    void Receive(TesralMessage& message) override {
        std::string type =
            Text([&] { return message.GetTypeSize(); }, [&](char* b) { message.GetType(b); });
        std::string from =
            Text([&] { return message.GetAppIdSize(); }, [&](char* b) { message.GetAppId(b); });
        if (auto* host = dynamic_cast<HostMessage*>(&message)) {
            if (type == HELLO) {
                Say("host message from " + from + ": \"" +
                    Text([&] { return host->GetPayloadSize(); },
                         [&](char* b) { host->GetPayload(b); }) +
                    "\"");
                Done("hello");
            }
        } else if (auto* suite = dynamic_cast<SuiteMessage*>(&message)) {
            if (type == NOTE) {
                Say("suite message from " + IdOf(suite->GetSource()) + " (" + from + "): \"" +
                    Text([&] { return suite->GetPayloadSize(); },
                         [&](char* b) { suite->GetPayload(b); }) +
                    "\"");
                {
                    std::lock_guard<std::mutex> lock(m_noteMutex);
                    m_noteSource = suite->GetSource();
                }
                Done("note");
            }
        } else if (auto* running = dynamic_cast<IsAppRunningMessage*>(&message)) {
            Say("is quibbet running? " + std::string(running->GetResult() ? "yes" : "no"));
            Done("running");
        } else if (auto* path = dynamic_cast<GetAppPathMessage*>(&message)) {
            Say("kebolt is installed at " +
                Text([&] { return path->GetResultSize(); }, [&](char* b) { path->GetResult(b); }));
            Done("path");
        }
    }

    int Converse() override {
        Say("looking for quibbet in the endpoint directory");
        EndPoint quibbet;
        if (!FindPeer(
                [&] {
                    // A target specifier finds every application id of that application.
                    std::vector<EndPoint> found(static_cast<size_t>(
                        Dispatcher().GetEndPointsBySpecifierCount("quibbet-2.1")));
                    if (!found.empty()) {
                        Dispatcher().GetEndPointsBySpecifier("quibbet-2.1", found.data());
                    }
                    return found;
                },
                &quibbet)) {
            Say("quibbet did not show up");
            return 1;
        }
        Say("found quibbet at endpoint " + IdOf(quibbet));

        Dispatcher().IsAppRunning("quibbet-2.1");
        Dispatcher().GetAppPath("kebolt-1.0");
        if (!WaitFor({"running", "path", "hello", "note"})) {
            Say("quibbet's messages did not all come");
            return 1;
        }

        SuiteMessage reply(REPLY);
        reply.SetPayload("got your note, quibbet; kebolt here");
        reply.SetSource(Dispatcher().GetSelfEndPoint());
        {
            std::lock_guard<std::mutex> lock(m_noteMutex);
            reply.SetDestination(m_noteSource);
        }
        Dispatcher().Send(reply);
        Say("answered the note with a suite message to its source alone");
        Say("done");
        return 0;
    }

    std::mutex m_noteMutex;
    EndPoint m_noteSource;
};

}  // namespace

int main() {
    KeboltDemo demo;
    return demo.Run();
}
