#include "Commands.h"

#include <VxServiceManagerAPI.h>
#include <glib.h>

#include <TesralMessageLib.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "MessagePrinter.h"
#include "Prerequisites.h"
#include "ToolError.h"
#include "Verbose.h"

namespace tesral_tool {

using orvix::tesral::api::EndPoint;
using orvix::tesral::api::GetAppPathMessage;
using orvix::tesral::api::GetTargetSpecifiersMessage;
using orvix::tesral::api::HostMessage;
using orvix::tesral::api::IsAppInstalledMessage;
using orvix::tesral::api::IsAppRunningMessage;
using orvix::tesral::api::ITesralMessageDispatcher;
using orvix::tesral::api::LaunchAppMessage;
using orvix::tesral::api::SuiteMessage;
using orvix::tesral::api::TesralMessage;
using zarn::servicemgr::api::IServiceManagerAPI;
using zarn::servicemgr::api::Status;

namespace {

// Requests carry no id: an answer is known by its type and the specifier it repeats.
template <typename Answer>
std::unique_ptr<Answer> AwaitAnswer(BusClient& client, const std::string& specifier) {
    Received received = client.WaitFor([&](const TesralMessage& message) {
        const auto* answer = dynamic_cast<const Answer*>(&message);
        return answer != nullptr && tesral::Text(*answer, &Answer::GetTargetSpecifierSize,
                                                 &Answer::GetTargetSpecifier) == specifier;
    });
    return std::unique_ptr<Answer>(static_cast<Answer*>(received.message.release()));
}

std::vector<std::string> AskSpecifiers(BusClient& client) {
    client.Dispatcher().GetTargetSpecifiers();
    Received received = client.WaitFor([](const TesralMessage& message) {
        return dynamic_cast<const GetTargetSpecifiersMessage*>(&message) != nullptr;
    });
    const auto& list = static_cast<const GetTargetSpecifiersMessage&>(*received.message);
    std::vector<std::string> specifiers;
    for (uint64_t i = 0; i < list.GetResultCount(); ++i) {
        std::vector<char> text(static_cast<size_t>(list.GetResultSize(i)) + 1, '\0');
        list.GetResult(i, text.data());
        specifiers.push_back(text.data());
    }
    return specifiers;
}

// The specifier name of each entry. The library matches endpoints to a specifier through its
// application table, which it does not publish; asking it which entries match each specifier
// the bus knows gives the table's names for every installed application.
std::vector<std::string> SpecifierNames(ITesralMessageDispatcher& dispatcher,
                                        const Directory& directory,
                                        const std::vector<std::string>& specifiers) {
    std::vector<std::string> names(directory.entries.size());
    for (const std::string& specifier : specifiers) {
        const std::string name = specifier.substr(0, specifier.find('-'));
        if (name.empty()) continue;
        std::vector<EndPoint> matches(
            static_cast<size_t>(dispatcher.GetEndPointsBySpecifierCount(specifier.c_str())));
        dispatcher.GetEndPointsBySpecifier(specifier.c_str(), matches.data());
        for (const EndPoint& match : matches) {
            for (size_t i = 0; i < names.size(); ++i) {
                if (names[i].empty() && directory.entries[i] == match) names[i] = name;
            }
        }
    }
    return names;
}

std::string Padded(const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The router splits a launch command line by the shell's rules; quoting each argument for them
// hands every argument over exactly as given.
std::string CommandLineOf(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        gchar* quoted = g_shell_quote(argument.c_str());
        line += (line.empty() ? "" : " ") + std::string(quoted);
        g_free(quoted);
    }
    return line;
}

// The service library's client, for the preference verbs, which need no participant.
std::unique_ptr<IServiceManagerAPI> Preferences() {
    Prerequisites::Check();
    return std::unique_ptr<IServiceManagerAPI>(IServiceManagerAPI::Create());
}

}  // namespace

int Commands::Finish(Watchdog& watchdog, int status, const std::string& output) {
    watchdog.Answered(status);
    if (!output.empty()) {
        std::fwrite(output.data(), 1, output.size(), stdout);
        std::fflush(stdout);
    }
    return status;
}

int Commands::Fail(Watchdog& watchdog, int status, const std::string& message) {
    watchdog.Answered(status);
    const std::string line = "tesral: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return status;
}

std::string Commands::ReadPayload() const {
    if (m_invocation.payloadFromStdin) {
        std::string bytes{std::istreambuf_iterator<char>(std::cin),
                          std::istreambuf_iterator<char>()};
        if (std::cin.bad()) throw ToolError(USAGE, "cannot read the payload from stdin");
        return bytes;
    }
    if (!m_invocation.payloadFile.empty()) {
        std::ifstream in(m_invocation.payloadFile, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in || in.bad()) throw ToolError(USAGE, "cannot read " + m_invocation.payloadFile);
        return bytes.str();
    }
    return m_invocation.payload;
}

Watchdog& Commands::Rearmed(Session& session) const {
    if (!session.watchdog)
        session.watchdog = std::make_unique<Watchdog>(m_invocation.timeoutSeconds);
    return *session.watchdog;
}

int Commands::Run() {
    const Verb& verb = *m_invocation.verb;
    if ((verb.needs & Verb::PAYLOAD) != 0) {
        try {
            m_payload = ReadPayload();
        } catch (const ToolError& error) {
            std::fprintf(stderr, "tesral: %s\n", error.what());
            return error.Status();
        }
    }
    Session session;
    session.watchdog = std::make_unique<Watchdog>(m_invocation.timeoutSeconds);
    try {
        if ((verb.needs & Verb::BUS) != 0) {
            session.client = std::make_unique<BusClient>(m_invocation.appId);
        }
        return (this->*verb.run)(session);
    } catch (const ToolError& error) {
        return Fail(Rearmed(session), error.Status(), error.what());
    } catch (const std::exception& error) {
        // The library raises only when the service library cannot be used.
        return Fail(Rearmed(session), UNAVAILABLE, error.what());
    }
}

int Commands::Endpoints(Session& session) {
    BusClient& client = session.Client();
    const Directory directory = client.Refresh();
    const std::vector<std::string> names =
        SpecifierNames(client.Dispatcher(), directory, AskSpecifiers(client));

    if (m_invocation.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (size_t i = 0; i < directory.entries.size(); ++i) {
            const EndPoint& entry = directory.entries[i];
            list.push_back({{"id", tesral::Id(entry)},
                            {"appId", tesral::AppId(entry)},
                            {"specifier", names[i].empty() ? nlohmann::ordered_json()
                                                           : nlohmann::ordered_json(names[i])},
                            {"self", entry == directory.self}});
        }
        nlohmann::ordered_json document = {{"self", tesral::Id(directory.self)},
                                           {"endpoints", list}};
        return Finish(
            session.Clock(), DONE,
            document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    }

    std::vector<std::vector<std::string>> rows = {{"ENDPOINT", "APPLICATION", "SPECIFIER"}};
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        const EndPoint& entry = directory.entries[i];
        rows.push_back({tesral::Id(entry), tesral::AppId(entry), names[i].empty() ? "-" : names[i],
                        entry == directory.self ? "(this process)" : ""});
    }
    size_t widths[3] = {0, 0, 0};
    for (const auto& row : rows) {
        for (size_t column = 0; column < 3; ++column) {
            widths[column] = std::max(widths[column], row[column].size());
        }
    }
    std::string output;
    for (const auto& row : rows) {
        std::string line =
            Padded(row[0], widths[0]) + "  " + Padded(row[1], widths[1]) + "  " +
            (row.size() > 3 && !row[3].empty() ? Padded(row[2], widths[2]) + "  " + row[3]
                                               : row[2]);
        output += line + "\n";
    }
    return Finish(session.Clock(), DONE, output);
}

// The library tells nothing about a send; an answered refresh shows that the router is there,
// and gives the source endpoint.
int Commands::SendHost(Session& session) {
    session.Client().Refresh();
    HostMessage message(m_invocation.type.c_str());
    message.SetPayload(m_payload.data(), m_payload.size());
    session.Client().Send(message);
    return Sent(session, m_invocation.type);
}

int Commands::SendSuite(Session& session) {
    const Directory directory = session.Client().Refresh();
    std::vector<EndPoint> destinations;
    for (const std::string& id : m_invocation.destinations) {
        auto found = std::find_if(directory.entries.begin(), directory.entries.end(),
                                  [&](const EndPoint& entry) { return tesral::Id(entry) == id; });
        if (found == directory.entries.end()) {
            return Fail(session.Clock(), NO,
                        "no endpoint " + id + " on the bus (see tesral endpoints)");
        }
        destinations.push_back(*found);
    }
    SuiteMessage message(m_invocation.type.c_str());
    message.SetPayload(m_payload.data(), m_payload.size());
    message.SetSource(directory.self);
    message.SetDestinations(destinations.data(), destinations.size());
    session.Client().Send(message);
    return Sent(session, m_invocation.type);
}

int Commands::Sent(Session& session, const std::string& type) {
    Verbose::Say("sent " + type + " with " + std::to_string(m_payload.size()) + " payload bytes");
    return Finish(session.Clock(), DONE, "");
}

int Commands::Running(Session& session) {
    const std::string& specifier = m_invocation.specifier;
    session.Client().Dispatcher().IsAppRunning(specifier.c_str());
    const bool yes = AwaitAnswer<IsAppRunningMessage>(session.Client(), specifier)->GetResult();
    return Finish(session.Clock(), yes ? DONE : NO, yes ? "running\n" : "not running\n");
}

int Commands::Installed(Session& session) {
    const std::string& specifier = m_invocation.specifier;
    session.Client().Dispatcher().IsAppInstalled(specifier.c_str());
    const bool yes = AwaitAnswer<IsAppInstalledMessage>(session.Client(), specifier)->GetResult();
    return Finish(session.Clock(), yes ? DONE : NO, yes ? "installed\n" : "not installed\n");
}

int Commands::Path(Session& session) {
    const std::string& specifier = m_invocation.specifier;
    session.Client().Dispatcher().GetAppPath(specifier.c_str());
    const auto answer = AwaitAnswer<GetAppPathMessage>(session.Client(), specifier);
    const std::string path =
        tesral::Text(*answer, &GetAppPathMessage::GetResultSize, &GetAppPathMessage::GetResult);
    if (path.empty()) return Fail(session.Clock(), NO, "no path for " + specifier);
    return Finish(session.Clock(), DONE, path + "\n");
}

int Commands::Launch(Session& session) {
    const std::string& specifier = m_invocation.specifier;
    const std::string line = CommandLineOf(m_invocation.arguments);
    Verbose::Say("command line: " + line);
    session.Client().Dispatcher().LaunchApp(specifier.c_str(), m_invocation.focus,
                                            line.empty() ? nullptr : line.c_str());
    const bool yes = AwaitAnswer<LaunchAppMessage>(session.Client(), specifier)->GetResult();
    return Finish(session.Clock(), yes ? DONE : NO, yes ? "launched\n" : "not launched\n");
}

int Commands::Specifiers(Session& session) {
    std::string output;
    for (const std::string& specifier : AskSpecifiers(session.Client())) {
        output += specifier + "\n";
    }
    return Finish(session.Clock(), DONE, output);
}

int Commands::GetPreference(Session& session) {
    std::string value;
    const Status status =
        Preferences()->GetPreference(m_invocation.text1, m_invocation.text2, value, false);
    return Stored(session, status, value + "\n");
}

int Commands::StorePreference(Session& session) {
    const Status status = Preferences()->StorePreference(m_invocation.text1, m_invocation.text2,
                                                         m_invocation.value, false);
    return Stored(session, status, "");
}

int Commands::DeletePreference(Session& session) {
    // An empty value deletes.
    const Status status = Preferences()->StorePreference(m_invocation.text1, m_invocation.text2,
                                                         std::string(), false);
    return Stored(session, status, "");
}

int Commands::Stored(Session& session, const Status& status, const std::string& output) {
    // The service library's own failures (no bus, no router, no answer) have negative codes;
    // positive ones are the router's answer, such as an entry that does not exist.
    if (status.code < 0) return Fail(session.Clock(), UNAVAILABLE, status.message);
    if (status.code > 0) {
        return Fail(session.Clock(), NO,
                    status.message.empty() ? "refused with code " + std::to_string(status.code)
                                           : status.message);
    }
    return Finish(session.Clock(), DONE, output);
}

int Commands::Monitor(Session& session) {
    const MessagePrinter printer(m_invocation.json  ? MessagePrinter::Format::JSON
                                 : m_invocation.xml ? MessagePrinter::Format::XML
                                                    : MessagePrinter::Format::LINE);
    BusClient& client = session.Client();
    const Directory directory = client.Refresh();
    std::fprintf(stderr, "tesral: listening as %s (%s)\n", tesral::Id(directory.self).c_str(),
                 m_invocation.appId.c_str());
    // Only joining and leaving are bounded; messages come when they come.
    session.watchdog.reset();

    int status = DONE;
    std::string failure;
    const std::string& prefix = m_invocation.type;
    for (uint64_t shown = 0; m_invocation.count == 0 || shown < m_invocation.count;) {
        Received received;
        try {
            received = client.Next();
        } catch (const ToolError& error) {
            status = error.Status();
            failure = error.what();
            break;
        }
        if (tesral::Type(*received.message).compare(0, prefix.size(), prefix) != 0) continue;
        const std::string text = printer.Render(received);
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        ++shown;
    }
    Watchdog& leaving = Rearmed(session);
    return failure.empty() ? Finish(leaving, status, "") : Fail(leaving, status, failure);
}

}  // namespace tesral_tool
