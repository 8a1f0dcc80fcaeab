// Example host "kebolt" (application id KEBO): finds quibbet through the endpoint directory,
// asks the bus whether quibbet is running and where kebolt itself is installed, waits for
// quibbet's greeting and its addressed note, and answers the note with a suite message to the
// note's source alone. Each step prints one line of the transcript.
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

// Receives on the delivery thread; the main thread waits for the steps it needs and does the
// sending.
class KeboltDemo : public ITesralMessageListener {
public:
    int Run() {
        m_dispatcher = ITesralMessageDispatcher::Create("KEBO", this, this);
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
                    std::lock_guard<std::mutex> lock(m_mutex);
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
        } else if (auto* error = dynamic_cast<ErrorMessage*>(&message)) {
            Say("the bus reported an error: " +
                Text([&] { return error->GetErrorSize(); }, [&](char* b) { error->GetError(b); }));
        }
    }

private:
    int Converse() {
        Say("looking for quibbet in the endpoint directory");
        EndPoint quibbet;
        if (!FindQuibbet(&quibbet)) {
            Say("quibbet did not show up");
            return 1;
        }
        Say("found quibbet at endpoint " + IdOf(quibbet));

        m_dispatcher->IsAppRunning("quibbet-2.1");
        m_dispatcher->GetAppPath("kebolt-1.0");
        if (!WaitFor({"running", "path", "hello", "note"})) {
            Say("quibbet's messages did not all come");
            return 1;
        }

        SuiteMessage reply(REPLY);
        reply.SetPayload("got your note, quibbet; kebolt here");
        reply.SetSource(m_dispatcher->GetSelfEndPoint());
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            reply.SetDestination(m_noteSource);
        }
        m_dispatcher->Send(reply);
        Say("answered the note with a suite message to its source alone");
        Say("done");
        return 0;
    }

    static void OnRefreshed(void* self) { static_cast<KeboltDemo*>(self)->Done("refresh"); }

    bool FindQuibbet(EndPoint* quibbet) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            Forget("refresh");
            m_dispatcher->RefreshEndPoints(&KeboltDemo::OnRefreshed, this);
            if (!WaitFor({"refresh"})) continue;
            // A target specifier finds every application id of that application.
            std::vector<EndPoint> found(
                static_cast<size_t>(m_dispatcher->GetEndPointsBySpecifierCount("quibbet-2.1")));
            if (!found.empty()) {
                m_dispatcher->GetEndPointsBySpecifier("quibbet-2.1", found.data());
                *quibbet = found.front();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return false;
    }

    void Say(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::printf("kebolt  | %s\n", line.c_str());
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
    EndPoint m_noteSource;
};

}  // namespace

int main() {
    KeboltDemo demo;
    return demo.Run();
}
