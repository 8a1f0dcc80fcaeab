// One participant of the bus for the end-to-end tests: a process with one dispatcher, driven by
// one command per line on stdin. Each command's result and each delivery is one line on stdout,
// so a test can wait for exactly the line it expects. Commands:
//   create | delete | quit | exit (at once, without deleting the dispatcher)
//   send-host <type> <size>            flood <type> <count> <size>
//   send-suite <type> <text> [<endpointId>...]      (no ids: no destinations)
//   refresh | running <specifier> | installed <specifier> | path <specifier> | specifiers
//   launch <specifier> <0|1> [<command line>]
//   pref-store <text1> <text2> [<value>] | pref-get <text1> <text2>
//   login <user> | logout
//   raw <type> text <data> | raw <type> nest <depth> | raw <type> big <bytes>
//   quiet | slow <ms> | count
//   stream <count> [<per second>]   sends "tesral.HostMessage.e2e.seq" with payloads 0, 1, ...,
//                        count-1, as fast as it can or at that rate
//   stream-for <seconds> the same stream, as fast as it can for that long
//   tally                prints what arrived of every sender's stream
//   send-suite-as <sourceId> <type> <text> [<endpointId>...]   (claims that source; "=unset"
//                        leaves the source unset, "=empty" names an empty id)
//   fork-send <type> [<times>]  a forked child sends one host message of its own, then exits;
//                        so many times in a row ("forked <status>": the first that was not 0,
//                        or "hung" for a child that had not ended 10 s after its fork)
//   bg <command>         runs the command on a thread of its own ("bg-done" once it returns)
//   directory            prints the directory as it stands, without asking the router
// Deliveries: recv-host <type> <appId> <size> <digest>, recv-suite <type> <appId> <sourceId>
// <text>, running/installed/launch <specifier> <true|false>, path <specifier> <path>, specifiers
// <list>, endpoints self=<ep> list=<ep>,<ep>..., error <error> | <fault>, recv-other <type>,
// tally <appId>=<in order>:<out of order or repeated> ... (stream messages, by sender).
// Results: pref-stored <code> [<message>], pref <code> <value>, login/logout <code>.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PayloadPattern.h"
#include "TesralMessageLib.h"
#include "TesralMessageLib.hpp"
#include "VxServiceManagerAPI.h"

using namespace orvix::tesral::api;
using zarn::servicemgr::api::EventData;
using zarn::servicemgr::api::IServiceManagerAPI;
using zarn::servicemgr::api::Status;

namespace {

const char* const SERVICE_ID = "com.orvix.zarn.TesralMessage";
const char* const STREAM_TYPE = "tesral.HostMessage.e2e.seq";

// Reads one text through the size-then-fill convention; sizes count the terminator.
template <typename Size, typename Fill>
std::string ReadText(Size size, Fill fill) {
    uint64_t n = size();
    if (n == 0) return {};
    std::vector<char> buffer(static_cast<size_t>(n));
    fill(buffer.data());
    return std::string(buffer.data(), buffer.size() - 1);
}

std::string EndPointText(const EndPoint& endPoint) {
    return ReadText([&] { return endPoint.GetIdSize(); }, [&](char* b) { endPoint.GetId(b); }) +
           "/" +
           ReadText([&] { return endPoint.GetAppIdSize(); },
                    [&](char* b) { endPoint.GetAppId(b); });
}

std::string EndPointId(const EndPoint& endPoint) {
    return ReadText([&] { return endPoint.GetIdSize(); }, [&](char* b) { endPoint.GetId(b); });
}

const char* Flag(bool value) {
    return value ? "true" : "false";
}

// The rest of a command line after its first `words` words, leading blanks dropped.
std::string Rest(const std::string& line, int words) {
    size_t pos = 0;
    for (int i = 0; i < words && pos != std::string::npos; ++i) {
        pos = line.find_first_not_of(' ', pos);
        if (pos != std::string::npos) pos = line.find(' ', pos);
    }
    if (pos == std::string::npos) return {};
    pos = line.find_first_not_of(' ', pos);
    return pos == std::string::npos ? std::string() : line.substr(pos);
}

class TestHost : public ITesralMessageListener {
public:
    explicit TestHost(std::string appId) : m_appId(std::move(appId)) {}
    ~TestHost() override { Shutdown(); }

    // Returns false when the host should exit.
    bool Execute(const std::string& line) {
        try {
            return Run(line);
        } catch (const std::exception& e) {
            Print(std::string("exception ") + e.what());
        }
        return true;
    }

    void Shutdown() {
        for (std::thread& thread : m_background) thread.join();
        m_background.clear();
        delete m_dispatcher;
        m_dispatcher = nullptr;
        m_client.reset();
    }

    void HandleMessage(TesralMessage& message) override {
        if (m_slowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_slowMs.load()));
        std::string type =
            ReadText([&] { return message.GetTypeSize(); }, [&](char* b) { message.GetType(b); });
        std::string appId =
            ReadText([&] { return message.GetAppIdSize(); }, [&](char* b) { message.GetAppId(b); });
        if (auto* host = dynamic_cast<HostMessage*>(&message)) {
            ++m_hostCount;
            std::string payload = ReadText([&] { return host->GetPayloadSize(); },
                                           [&](char* b) { host->GetPayload(b); });
            if (type == STREAM_TYPE) {
                std::lock_guard<std::mutex> lock(m_tallyMutex);
                Tally& tally = m_tallies[appId];
                if (payload == std::to_string(tally.next)) {
                    ++tally.next;
                } else {
                    ++tally.wrong;
                }
                return;
            }
            if (m_quiet) return;
            Print("recv-host " + type + " " + appId + " " + std::to_string(payload.size()) + " " +
                  tesral_e2e::Digest(payload.data(), payload.size()));
        } else if (auto* suite = dynamic_cast<SuiteMessage*>(&message)) {
            std::string payload = ReadText([&] { return suite->GetPayloadSize(); },
                                           [&](char* b) { suite->GetPayload(b); });
            Print("recv-suite " + type + " " + appId + " " + EndPointId(suite->GetSource()) + " " +
                  payload);
        } else if (auto* running = dynamic_cast<IsAppRunningMessage*>(&message)) {
            Print("running " + Specifier(*running) + " " + Flag(running->GetResult()));
        } else if (auto* installed = dynamic_cast<IsAppInstalledMessage*>(&message)) {
            Print("installed " + Specifier(*installed) + " " + Flag(installed->GetResult()));
        } else if (auto* launch = dynamic_cast<LaunchAppMessage*>(&message)) {
            Print("launch " + Specifier(*launch) + " " + Flag(launch->GetResult()));
        } else if (auto* path = dynamic_cast<GetAppPathMessage*>(&message)) {
            Print("path " + Specifier(*path) + " " +
                  ReadText([&] { return path->GetResultSize(); },
                           [&](char* b) { path->GetResult(b); }));
        } else if (auto* list = dynamic_cast<GetTargetSpecifiersMessage*>(&message)) {
            std::string line = "specifiers";
            for (uint64_t i = 0; i < list->GetResultCount(); ++i) {
                line += " " + ReadText([&] { return list->GetResultSize(i); },
                                       [&](char* b) { list->GetResult(i, b); });
            }
            Print(line);
        } else if (auto* error = dynamic_cast<ErrorMessage*>(&message)) {
            Print("error " +
                  ReadText([&] { return error->GetErrorSize(); },
                           [&](char* b) { error->GetError(b); }) +
                  " | " +
                  ReadText([&] { return error->GetFaultSize(); },
                           [&](char* b) { error->GetFault(b); }));
        } else {
            Print("recv-other " + type);
        }
    }

private:
    struct Tally {
        uint64_t next = 0;   // the next number expected: so many arrived in order
        uint64_t wrong = 0;  // arrived out of order or again
    };

    void SendSuite(const std::string& source, std::istringstream& in) {
        std::string type, text, id;
        in >> type >> text;
        // One consistent copy: a pushed list may replace the directory at any moment.
        std::vector<EndPoint> known = tesral::EndPoints(*m_dispatcher);
        std::vector<EndPoint> destinations;
        while (in >> id) {
            EndPoint destination;
            destination.SetId(id.c_str());
            destination.SetAppId("UNKNOWN");
            for (const EndPoint& candidate : known) {
                if (EndPointId(candidate) == id) destination = candidate;
            }
            destinations.push_back(destination);
        }
        SuiteMessage message(type.c_str());
        message.SetPayload(text.c_str());
        if (source.empty()) {
            message.SetSource(m_dispatcher->GetSelfEndPoint());
        } else if (source == "=unset") {
        } else if (source == "=empty") {
            EndPoint empty;
            empty.SetId("");
            empty.SetAppId(m_appId.c_str());
            message.SetSource(empty);
        } else {
            EndPoint claimed;
            claimed.SetId(source.c_str());
            claimed.SetAppId(m_appId.c_str());
            message.SetSource(claimed);
        }
        message.SetDestinations(destinations.data(), destinations.size());
        m_dispatcher->Send(message);
        Print("sent");
    }

    template <typename M>
    static std::string Specifier(const M& m) {
        return ReadText([&] { return m.GetTargetSpecifierSize(); },
                        [&](char* b) { m.GetTargetSpecifier(b); });
    }

    // One whole line per write, so that lines from the delivery thread never interleave.
    void Print(std::string line) {
        for (char& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        line += '\n';
        std::lock_guard<std::mutex> lock(m_outputMutex);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }

    static void OnRefreshed(void* context) { static_cast<TestHost*>(context)->PrintDirectory(); }

    // Runs on the delivery thread inside the answer's delivery, so no later answer can replace
    // the directory between the count and the copy.
    void PrintDirectory() {
        uint64_t count = m_dispatcher->GetEndPointsCount();
        std::vector<EndPoint> entries(static_cast<size_t>(count));
        m_dispatcher->GetEndPoints(entries.data());
        std::string line =
            "endpoints self=" + EndPointText(m_dispatcher->GetSelfEndPoint()) + " list=";
        for (size_t i = 0; i < entries.size(); ++i) {
            line += (i ? "," : "") + EndPointText(entries[i]);
        }
        Print(line);
    }

    bool NeedDispatcher() {
        if (m_dispatcher) return true;
        Print("no-dispatcher");
        return false;
    }

    IServiceManagerAPI& Client() {
        if (!m_client) m_client.reset(IServiceManagerAPI::Create());
        return *m_client;
    }

    bool Run(const std::string& line) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command.empty()) return true;
        if (command == "exit") {
            std::fflush(stdout);
            std::exit(0);  // without deleting the dispatcher
        }
        if (command == "quit") {
            Shutdown();
            Print("bye");
            return false;
        }
        if (command == "create") {
            m_dispatcher = ITesralMessageDispatcher::Create(m_appId.c_str(), this, this);
            Print(m_dispatcher ? "ready" : "create-failed");
            return true;
        }
        if (command == "delete") {
            delete m_dispatcher;
            m_dispatcher = nullptr;
            Print("deleted");
            return true;
        }
        if (command == "quiet") {
            m_quiet = true;
            Print("ok quiet");
            return true;
        }
        if (command == "slow") {
            int ms = 0;
            in >> ms;
            m_slowMs = ms;
            Print("ok slow");
            return true;
        }
        if (command == "count") {
            Print("count " + std::to_string(m_hostCount.load()));
            return true;
        }
        if (command == "tally") {
            std::string text = "tally";
            std::lock_guard<std::mutex> lock(m_tallyMutex);
            for (const auto& tally : m_tallies) {
                text += " " + tally.first + "=" + std::to_string(tally.second.next) + ":" +
                        std::to_string(tally.second.wrong);
            }
            Print(text);
            return true;
        }
        if (command == "bg") {
            std::string rest = Rest(line, 1);
            m_background.emplace_back([this, rest] {
                Execute(rest);
                Print("bg-done");
            });
            return true;
        }
        if (command == "pref-store" || command == "pref-get") {
            std::string text1, text2;
            in >> text1 >> text2;
            if (command == "pref-store") {
                Status status = Client().StorePreference(text1, text2, Rest(line, 3), false);
                Print("pref-stored " + std::to_string(status.code) +
                      (status.message.empty() ? "" : " " + status.message));
            } else {
                std::string value;
                Status status = Client().GetPreference(text1, text2, value, false);
                Print("pref " + std::to_string(status.code) + " " + value);
            }
            return true;
        }
        if (command == "login" || command == "logout") {
            std::string user, none;
            in >> user;
            Status status = command == "login" ? Client().Login(user, none, none, false)
                                               : Client().Logout(user, false);
            Print(command + " " + std::to_string(status.code));
            return true;
        }
        if (command == "raw") {
            std::string type, kind;
            in >> type >> kind;
            EventData event;
            event.type = type;
            event.appId = m_appId;
            if (kind == "nest" || kind == "big") {
                size_t n = 0;
                in >> n;
                if (kind == "nest") {
                    for (size_t i = 0; i < n; ++i) event.data += "<a>";
                } else {
                    event.data.assign(n, 'x');
                }
            } else {
                event.data = Rest(line, 3);
            }
            Status status = Client().DispatchEvent(SERVICE_ID, event);
            Print("raw-sent " + std::to_string(status.code) + " " + status.message);
            return true;
        }
        if (!NeedDispatcher()) return true;
        if (command == "send-host" || command == "flood") {
            std::string type;
            uint64_t count = 1, size = 0;
            in >> type;
            if (command == "flood") in >> count;
            in >> size;
            HostMessage message(type.c_str());
            std::string payload = tesral_e2e::MakePayload(size);
            message.SetPayload(payload.data(), payload.size());
            for (uint64_t i = 0; i < count; ++i) m_dispatcher->Send(message);
            Print(command == "flood" ? "flooded " + std::to_string(count) : std::string("sent"));
        } else if (command == "send-suite") {
            SendSuite("", in);
        } else if (command == "send-suite-as") {
            std::string source;
            in >> source;
            SendSuite(source, in);
        } else if (command == "stream") {
            uint64_t count = 0, perSecond = 0;
            in >> count >> perSecond;
            auto start = std::chrono::steady_clock::now();
            for (uint64_t i = 0; i < count; ++i) {
                if (perSecond > 0) {
                    std::this_thread::sleep_until(
                        start + std::chrono::microseconds(i * 1000000 / perSecond));
                }
                HostMessage message(STREAM_TYPE);
                message.SetPayload(std::to_string(i).c_str());
                m_dispatcher->Send(message);
            }
            Print("streamed " + std::to_string(count));
        } else if (command == "stream-for") {
            double seconds = 0;
            in >> seconds;
            auto end = std::chrono::steady_clock::now() +
                       std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
            uint64_t sent = 0;
            for (; std::chrono::steady_clock::now() < end; ++sent) {
                HostMessage message(STREAM_TYPE);
                message.SetPayload(std::to_string(sent).c_str());
                m_dispatcher->Send(message);
            }
            Print("streamed " + std::to_string(sent));
        } else if (command == "fork-send") {
            std::string type;
            int times = 1;
            in >> type >> times;
            std::string outcome = "0";
            for (int i = 0; i < times && outcome == "0"; ++i) {
                std::fflush(stdout);
                pid_t child = fork();
                if (child == 0) {
                    // The child's first call opens a connection of its own.
                    HostMessage message(type.c_str());
                    message.SetPayload("from-child");
                    m_dispatcher->Send(message);
                    _exit(0);
                }
                int status = 0;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                pid_t ended = 0;
                while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                if (ended == 0) {
                    kill(child, SIGKILL);
                    waitpid(child, &status, 0);
                    outcome = "hung";
                } else {
                    outcome = std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
                }
            }
            Print("forked " + outcome);
        } else if (command == "directory") {
            std::string text =
                "directory self=" + EndPointText(m_dispatcher->GetSelfEndPoint()) + " list=";
            std::vector<EndPoint> entries = tesral::EndPoints(*m_dispatcher);
            for (size_t i = 0; i < entries.size(); ++i) {
                text += (i ? "," : "") + EndPointText(entries[i]);
            }
            Print(text);
        } else if (command == "refresh") {
            m_dispatcher->RefreshEndPoints(&TestHost::OnRefreshed, this);
        } else if (command == "running" || command == "installed" || command == "path") {
            std::string specifier;
            in >> specifier;
            if (command == "running") m_dispatcher->IsAppRunning(specifier.c_str());
            if (command == "installed") m_dispatcher->IsAppInstalled(specifier.c_str());
            if (command == "path") m_dispatcher->GetAppPath(specifier.c_str());
        } else if (command == "specifiers") {
            m_dispatcher->GetTargetSpecifiers();
        } else if (command == "launch") {
            std::string specifier;
            int focus = 0;
            in >> specifier >> focus;
            std::string cmdLine = Rest(line, 3);
            m_dispatcher->LaunchApp(specifier.c_str(), focus != 0,
                                    cmdLine.empty() ? nullptr : cmdLine.c_str());
        } else {
            Print("unknown-command " + command);
        }
        return true;
    }

    const std::string m_appId;
    ITesralMessageDispatcher* m_dispatcher = nullptr;
    std::unique_ptr<IServiceManagerAPI> m_client;
    std::mutex m_outputMutex;
    std::atomic<uint64_t> m_hostCount{0};
    std::atomic<bool> m_quiet{false};
    std::atomic<int> m_slowMs{0};
    std::mutex m_tallyMutex;
    std::map<std::string, Tally> m_tallies;
    std::vector<std::thread> m_background;
};

}  // namespace

#if defined(__SANITIZE_THREAD__)
// fork-send's child starts the launcher's delivery thread, which ThreadSanitizer refuses by
// default after a fork of a process with threads.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "die_after_fork=0";
}
#endif

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    TestHost host(argc > 1 ? argv[1] : "");
    host.Execute("create");
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!host.Execute(line)) break;
    }
    host.Shutdown();
    return 0;
}
