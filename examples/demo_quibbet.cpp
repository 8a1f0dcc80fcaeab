// Example host "quibbet" (application id QUIB): finds kebolt through the endpoint directory,
// greets it with a host message, sends it a suite message addressed to its endpoint alone, asks
// the bus whether kebolt is running and where quibbet itself is installed, and waits for
// kebolt's addressed reply. Each step prints one line of the transcript.
#include <string>
#include <vector>

#include "DemoHost.h"
#include "TesralMessageLib.h"

using namespace orvix::tesral::api;

namespace {

// Receives on the delivery thread; the main thread waits for the steps it needs.
class QuibbetDemo : public tesral_demo::DemoHost {
public:
    QuibbetDemo() : DemoHost("QUIB", "quibbet") {}

private:
    void Receive(TesralMessage& message) override {
        std::string type =
            Text([&] { return message.GetTypeSize(); }, [&](char* b) { message.GetType(b); });
        if (auto* suite = dynamic_cast<SuiteMessage*>(&message)) {
            if (type == REPLY) {
                Say("suite message from " + IdOf(suite->GetSource()) + ": \"" +
                    Text([&] { return suite->GetPayloadSize(); },
                         [&](char* b) { suite->GetPayload(b); }) +
                    "\"");
                Done("reply");
            }
        } else if (auto* running = dynamic_cast<IsAppRunningMessage*>(&message)) {
            Say("is kebolt running? " + std::string(running->GetResult() ? "yes" : "no"));
            Done("running");
        } else if (auto* installed = dynamic_cast<IsAppInstalledMessage*>(&message)) {
            Say("is zuntaro installed? " + std::string(installed->GetResult() ? "yes" : "no"));
            Done("installed");
        } else if (auto* path = dynamic_cast<GetAppPathMessage*>(&message)) {
            Say("quibbet is installed at " +
                Text([&] { return path->GetResultSize(); }, [&](char* b) { path->GetResult(b); }));
            Done("path");
        }
    }

    int Converse() override {
        Say("looking for kebolt in the endpoint directory");
        EndPoint kebolt;
        if (!FindPeer(
                [&] {
                    // Answers come only when asked for, so the directory stays as it is now.
                    std::vector<EndPoint> found(
                        static_cast<size_t>(Dispatcher().GetEndPointsByAppIdCount("KEBO")));
                    if (!found.empty()) Dispatcher().GetEndPointsByAppId("KEBO", found.data());
                    return found;
                },
                &kebolt)) {
            Say("kebolt did not show up");
            return 1;
        }
        Say("found kebolt at endpoint " + IdOf(kebolt) + "; I am " +
            IdOf(Dispatcher().GetSelfEndPoint()));

        HostMessage hello(HELLO);
        hello.SetPayload("hello from quibbet");
        Dispatcher().Send(hello);
        Say("sent a host message to everyone: \"hello from quibbet\"");

        SuiteMessage note(NOTE);
        note.SetPayload("this note is for kebolt only");
        note.SetSource(Dispatcher().GetSelfEndPoint());
        note.SetDestination(kebolt);
        Dispatcher().Send(note);
        Say("sent a suite message to " + IdOf(kebolt) + " alone");

        Dispatcher().IsAppRunning("kebolt-1.0");
        Dispatcher().IsAppInstalled("zuntaro-3.0");
        Dispatcher().GetAppPath("quibbet-2.1");
        if (!WaitFor({"running", "installed", "path", "reply"})) {
            Say("some answers did not come");
            return 1;
        }
        Say("done");
        return 0;
    }
};

}  // namespace

int main() {
    QuibbetDemo demo;
    return demo.Run();
}
