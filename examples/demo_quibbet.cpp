// Example host "quibbet" (application id QUIB): finds kebolt through the endpoint directory,
// greets it with a host message, sends it a suite message addressed to its endpoint alone, asks
// the bus whether kebolt is running and where quibbet itself is installed, and waits for
// kebolt's addressed reply. Each step prints one line of the transcript.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TesralMessageLib.h"

using namespace orvix::tesral::api;

namespace {

const char* const HELLO = "tesral.HostMessage.demo.hello";
const char* const NOTE = "tesral.SuiteMessage.demo.note";
const char* const REPLY = "tesral.SuiteMessage.demo.reply";

template <typename Size, typename Fill>
std::string Text(Size size, Fill fill) {
    std::vector<char> buffer(static_cast<size_t>(size()) + 1, '\0');
    fill(buffer.data());
    return std::string(buffer.data());
}

std::string IdOf(const EndPoint& e) {
    return Text([&] { return e.GetIdSize(); }, [&](char* b) { e.GetId(b); });
}

// Receives on the delivery thread; the main thread waits for the steps it needs.
class QuibbetDemo : public ITesralMessageListener {
public:
    int Run() {
        m_dispatcher = ITesralMessageDispatcher::Create("QUIB", this, this);
        if (!m_dispatcher) {
            Say("cannot reach the service library; is it built and installed?");
            return 1;
        }
        int code = Converse();
        delete m_dispatcher;
        return code;
    }

    void HandleMessage(TesralMessage& message) override {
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
        } else if (auto* error = dynamic_cast<ErrorMessage*>(&message)) {
            Say("the bus reported an error: " +
                Text([&] { return error->GetErrorSize(); }, [&](char* b) { error->GetError(b); }));
        }
    }

private:
    int Converse() {
        Say("looking for kebolt in the endpoint directory");
        EndPoint kebolt;
        if (!FindKebolt(&kebolt)) {
            Say("kebolt did not show up");
            return 1;
        }
        Say("found kebolt at endpoint " + IdOf(kebolt) + "; I am " +
            IdOf(m_dispatcher->GetSelfEndPoint()));

        HostMessage hello(HELLO);
        hello.SetPayload("hello from quibbet");
        m_dispatcher->Send(hello);
        Say("sent a host message to everyone: \"hello from quibbet\"");

        SuiteMessage note(NOTE);
        note.SetPayload("this note is for kebolt only");
        note.SetSource(m_dispatcher->GetSelfEndPoint());
        note.SetDestination(kebolt);
        m_dispatcher->Send(note);
        Say("sent a suite message to " + IdOf(kebolt) + " alone");

        m_dispatcher->IsAppRunning("kebolt-1.0");
        m_dispatcher->IsAppInstalled("zuntaro-3.0");
        m_dispatcher->GetAppPath("quibbet-2.1");
        if (!WaitFor({"running", "installed", "path", "reply"})) {
            Say("some answers did not come");
            return 1;
        }
        Say("done");
        return 0;
    }

    static void OnRefreshed(void* self) { static_cast<QuibbetDemo*>(self)->Done("refresh"); }

    bool FindKebolt(EndPoint* kebolt) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            Forget("refresh");
            m_dispatcher->RefreshEndPoints(&QuibbetDemo::OnRefreshed, this);
            if (!WaitFor({"refresh"})) continue;
            // Answers come only when asked for, so the directory stays as it is now.
            std::vector<EndPoint> found(
                static_cast<size_t>(m_dispatcher->GetEndPointsByAppIdCount("KEBO")));
            if (!found.empty()) {
                m_dispatcher->GetEndPointsByAppId("KEBO", found.data());
                *kebolt = found.front();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    void Say(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::printf("quibbet | %s\n", line.c_str());
        std::fflush(stdout);
    }

    void Done(const std::string& step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done.insert(step);
        m_changed.notify_all();
    }

    void Forget(const std::string& step) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done.erase(step);
    }

    bool WaitFor(const std::vector<std::string>& steps) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& step : steps) {
                if (!m_done.count(step)) return false;
            }
            return true;
        });
    }

    ITesralMessageDispatcher* m_dispatcher = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::set<std::string> m_done;
};

}  // namespace

int main() {
    QuibbetDemo demo;
    return demo.Run();
}
