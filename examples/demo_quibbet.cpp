// Example host "quibbet" (application id QUIB): finds kebolt through the endpoint directory,
// greets it with a host message, sends it a suite message addressed to its endpoint alone, asks
// the bus whether kebolt is running and where quibbet itself is installed, and waits for
// kebolt's addressed reply. Each step prints one line of the transcript.
#include <string>
#include <vector>

#include "DemoHost.h"

namespace {

using tesral::EndPoint;

// Receives on the delivery thread; the main thread waits for the steps it needs.
class QuibbetDemo : public tesral_demo::DemoHost {
public:
    QuibbetDemo() : DemoHost("QUIB", "quibbet") {}

private:
    void Receive(tesral::TesralMessage& message) override {
        auto* suite = dynamic_cast<tesral::SuiteMessage*>(&message);
        if (suite != nullptr && tesral::Type(*suite) == REPLY) {
            Say("suite message from " + tesral::Id(suite->GetSource()) + ": \"" +
                tesral::Payload(*suite) + "\"");
            Done("reply");
        }
    }

    int Converse() override {
        Say("looking for kebolt in the endpoint directory");
        EndPoint kebolt;
        if (!FindPeer(
                [&] {
                    std::vector<EndPoint> found;
                    for (const EndPoint& entry : Dispatcher().EndPoints()) {
                        if (tesral::AppId(entry) == "KEBO") found.push_back(entry);
                    }
                    return found;
                },
                &kebolt)) {
            Say("kebolt did not show up");
            return 1;
        }
        const EndPoint self = Dispatcher().Raw().GetSelfEndPoint();
        Say("found kebolt at endpoint " + tesral::Id(kebolt) + "; I am " + tesral::Id(self));

        tesral::HostMessage hello(HELLO);
        hello.SetPayload("hello from quibbet");
        Dispatcher().Send(hello);
        Say("sent a host message to everyone: \"hello from quibbet\"");

        tesral::SuiteMessage note(NOTE);
        note.SetPayload("this note is for kebolt only");
        note.SetSource(self);
        note.SetDestination(kebolt);
        Dispatcher().Send(note);
        Say("sent a suite message to " + tesral::Id(kebolt) + " alone");

        Dispatcher().IsAppRunning("kebolt-1.0",
                                  Report<tesral::IsAppRunningMessage>(
                                      "running", [](const tesral::IsAppRunningMessage& a) {
                                          return std::string("is kebolt running? ") +
                                                 (a.GetResult() ? "yes" : "no");
                                      }));
        Dispatcher().IsAppInstalled("zuntaro-3.0",
                                    Report<tesral::IsAppInstalledMessage>(
                                        "installed", [](const tesral::IsAppInstalledMessage& a) {
                                            return std::string("is zuntaro installed? ") +
                                                   (a.GetResult() ? "yes" : "no");
                                        }));
        Dispatcher().GetAppPath(
            "quibbet-2.1",
            Report<tesral::GetAppPathMessage>("path", [](const tesral::GetAppPathMessage& a) {
                return "quibbet is installed at " +
                       tesral::Text(a, &tesral::GetAppPathMessage::GetResultSize,
                                    &tesral::GetAppPathMessage::GetResult);
            }));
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
