// Example host "kebolt" (application id KEBO): finds quibbet through the endpoint directory,
// asks the bus whether quibbet is running and where kebolt itself is installed, waits for
// quibbet's greeting and its addressed note, and answers the note with a suite message to the
// note's source alone. Each step prints one line of the transcript.
#include <mutex>
#include <string>
#include <vector>

#include "DemoHost.h"

namespace {

using tesral::EndPoint;

// Receives on the delivery thread; the main thread waits for the steps it needs and does the
// sending.
class KeboltDemo : public tesral_demo::DemoHost {
public:
    KeboltDemo() : DemoHost("KEBO", "kebolt") {}

private:
    void Receive(tesral::TesralMessage& message) override {
        const std::string type = tesral::Type(message);
        const std::string from = tesral::AppId(message);
        if (auto* host = dynamic_cast<tesral::HostMessage*>(&message)) {
            if (type == HELLO) {
                Say("host message from " + from + ": \"" + tesral::Payload(*host) + "\"");
                Done("hello");
            }
        } else if (auto* suite = dynamic_cast<tesral::SuiteMessage*>(&message)) {
            if (type == NOTE) {
                Say("suite message from " + tesral::Id(suite->GetSource()) + " (" + from + "): \"" +
                    tesral::Payload(*suite) + "\"");
                {
                    std::lock_guard<std::mutex> lock(m_noteMutex);
                    m_noteSource = suite->GetSource();
                }
                Done("note");
            }
        }
    }

    int Converse() override {
        Say("looking for quibbet in the endpoint directory");
        EndPoint quibbet;
        if (!FindPeer(
                [&] {
                    // A target specifier finds every application id of that application. The
                    // directory changes only with the answers this host asks for, so the count
                    // and the copy see the same one.
                    auto& raw = Dispatcher().Raw();
                    std::vector<EndPoint> found(
                        static_cast<size_t>(raw.GetEndPointsBySpecifierCount("quibbet-2.1")));
                    if (!found.empty()) raw.GetEndPointsBySpecifier("quibbet-2.1", found.data());
                    return found;
                },
                &quibbet)) {
            Say("quibbet did not show up");
            return 1;
        }
        Say("found quibbet at endpoint " + tesral::Id(quibbet));

        Dispatcher().IsAppRunning("quibbet-2.1",
                                  Report<tesral::IsAppRunningMessage>(
                                      "running", [](const tesral::IsAppRunningMessage& a) {
                                          return std::string("is quibbet running? ") +
                                                 (a.GetResult() ? "yes" : "no");
                                      }));
        Dispatcher().GetAppPath(
            "kebolt-1.0",
            Report<tesral::GetAppPathMessage>("path", [](const tesral::GetAppPathMessage& a) {
                return "kebolt is installed at " +
                       tesral::Text(a, &tesral::GetAppPathMessage::GetResultSize,
                                    &tesral::GetAppPathMessage::GetResult);
            }));
        if (!WaitFor({"running", "path", "hello", "note"})) {
            Say("quibbet's messages did not all come");
            return 1;
        }

        tesral::SuiteMessage reply(REPLY);
        reply.SetPayload("got your note, quibbet; kebolt here");
        reply.SetSource(Dispatcher().Raw().GetSelfEndPoint());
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
