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

int Commands::Run() {
    const Command command = m_invocation.command;
    if (command == Command::SEND_HOST || command == Command::SEND_SUITE) {
        // Before the clock starts: a payload typed on a terminal takes as long as it takes.
        try {
            m_payload = ReadPayload();
        } catch (const ToolError& error) {
            std::fprintf(stderr, "tesral: %s\n", error.what());
            return error.Status();
        }
    }
    if (command == Command::MONITOR) return Monitor();

    Watchdog watchdog(m_invocation.timeoutSeconds);
    // Outlives the failure report below, so that leaving the bus never delays it.
    std::unique_ptr<BusClient> client;
    try {
        switch (command) {
            case Command::PREF_GET:
            case Command::PREF_SET:
            case Command::PREF_DELETE:
                return Preference(watchdog);
            default:
                break;
        }
        client = std::make_unique<BusClient>(m_invocation.appId);
        switch (command) {
            case Command::ENDPOINTS:
                return Endpoints(watchdog, *client);
            case Command::SEND_HOST:
            case Command::SEND_SUITE:
                return Send(watchdog, *client);
            case Command::SPECIFIERS:
                return Specifiers(watchdog, *client);
            default:
                return Question(watchdog, *client);
        }
    } catch (const ToolError& error) {
        return Fail(watchdog, error.Status(), error.what());
    } catch (const std::exception& error) {
        // The library raises only when the service library cannot be used.
        return Fail(watchdog, UNAVAILABLE, error.what());
    }
}

int Commands::Endpoints(Watchdog& watchdog, BusClient& client) {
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
            watchdog, DONE,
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
    return Finish(watchdog, DONE, output);
}

int Commands::Send(Watchdog& watchdog, BusClient& client) {
    // The library tells nothing about a send; an answered refresh shows that the router is
    // there, and gives the source endpoint.
    const Directory directory = client.Refresh();
    const std::string& type = m_invocation.type;
    if (m_invocation.command == Command::SEND_HOST) {
        HostMessage message(type.c_str());
        message.SetPayload(m_payload.data(), m_payload.size());
        client.Send(message);
    } else {
        std::vector<EndPoint> destinations;
        for (const std::string& id : m_invocation.destinations) {
            auto found =
                std::find_if(directory.entries.begin(), directory.entries.end(),
                             [&](const EndPoint& entry) { return tesral::Id(entry) == id; });
            if (found == directory.entries.end()) {
                return Fail(watchdog, NO,
                            "no endpoint " + id + " on the bus (see tesral endpoints)");
            }
            destinations.push_back(*found);
        }
        SuiteMessage message(type.c_str());
        message.SetPayload(m_payload.data(), m_payload.size());
        message.SetSource(directory.self);
        message.SetDestinations(destinations.data(), destinations.size());
        client.Send(message);
    }
    Verbose::Say("sent " + type + " with " + std::to_string(m_payload.size()) + " payload bytes");
    return Finish(watchdog, DONE, "");
}

int Commands::Question(Watchdog& watchdog, BusClient& client) {
    const std::string& specifier = m_invocation.specifier;
    const char* name = specifier.c_str();
    ITesralMessageDispatcher& dispatcher = client.Dispatcher();
    switch (m_invocation.command) {
        case Command::RUNNING: {
            dispatcher.IsAppRunning(name);
            const bool yes = AwaitAnswer<IsAppRunningMessage>(client, specifier)->GetResult();
            return Finish(watchdog, yes ? DONE : NO, yes ? "running\n" : "not running\n");
        }
        case Command::INSTALLED: {
            dispatcher.IsAppInstalled(name);
            const bool yes = AwaitAnswer<IsAppInstalledMessage>(client, specifier)->GetResult();
            return Finish(watchdog, yes ? DONE : NO, yes ? "installed\n" : "not installed\n");
        }
        case Command::PATH: {
            dispatcher.GetAppPath(name);
            const auto answer = AwaitAnswer<GetAppPathMessage>(client, specifier);
            const std::string path = tesral::Text(*answer, &GetAppPathMessage::GetResultSize,
                                                  &GetAppPathMessage::GetResult);
            if (path.empty()) return Fail(watchdog, NO, "no path for " + specifier);
            return Finish(watchdog, DONE, path + "\n");
        }
        default: {
            const std::string line = CommandLineOf(m_invocation.arguments);
            Verbose::Say("command line: " + line);
            dispatcher.LaunchApp(name, m_invocation.focus, line.empty() ? nullptr : line.c_str());
            const bool yes = AwaitAnswer<LaunchAppMessage>(client, specifier)->GetResult();
            return Finish(watchdog, yes ? DONE : NO, yes ? "launched\n" : "not launched\n");
        }
    }
}

int Commands::Specifiers(Watchdog& watchdog, BusClient& client) {
    std::string output;
    for (const std::string& specifier : AskSpecifiers(client)) output += specifier + "\n";
    return Finish(watchdog, DONE, output);
}

int Commands::Preference(Watchdog& watchdog) {
    Prerequisites::Check();
    std::unique_ptr<IServiceManagerAPI> preferences(IServiceManagerAPI::Create());
    const std::string& text1 = m_invocation.text1;
    const std::string& text2 = m_invocation.text2;
    std::string value;
    Status status;
    switch (m_invocation.command) {
        case Command::PREF_GET:
            status = preferences->GetPreference(text1, text2, value, false);
            break;
        case Command::PREF_SET:
            status = preferences->StorePreference(text1, text2, m_invocation.value, false);
            break;
        default:  // an empty value deletes
            status = preferences->StorePreference(text1, text2, std::string(), false);
            break;
    }
    // The service library's own failures (no bus, no router, no answer) have negative codes;
    // positive ones are the router's answer, such as an entry that does not exist.
    if (status.code < 0) return Fail(watchdog, UNAVAILABLE, status.message);
    if (status.code > 0) {
        return Fail(watchdog, NO,
                    status.message.empty() ? "refused with code " + std::to_string(status.code)
                                           : status.message);
    }
    return Finish(watchdog, DONE, m_invocation.command == Command::PREF_GET ? value + "\n" : "");
}

int Commands::Monitor() {
    const MessagePrinter printer(m_invocation.json  ? MessagePrinter::Format::JSON
                                 : m_invocation.xml ? MessagePrinter::Format::XML
                                                    : MessagePrinter::Format::LINE);
    // Declared before the client, so that it outlives it: leaving the bus is bounded too.
    auto watchdog = std::make_unique<Watchdog>(m_invocation.timeoutSeconds);
    std::unique_ptr<BusClient> client;
    try {
        client = std::make_unique<BusClient>(m_invocation.appId);
        const Directory directory = client->Refresh();
        std::fprintf(stderr, "tesral: listening as %s (%s)\n", tesral::Id(directory.self).c_str(),
                     m_invocation.appId.c_str());
    } catch (const ToolError& error) {
        return Fail(*watchdog, error.Status(), error.what());
    } catch (const std::exception& error) {
        return Fail(*watchdog, UNAVAILABLE, error.what());
    }
    // Only joining and leaving are bounded; messages come when they come.
    watchdog.reset();

    int status = DONE;
    std::string failure;
    const std::string& prefix = m_invocation.type;
    for (uint64_t shown = 0; m_invocation.count == 0 || shown < m_invocation.count;) {
        Received received;
        try {
            received = client->Next();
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
    watchdog = std::make_unique<Watchdog>(m_invocation.timeoutSeconds);
    return failure.empty() ? Finish(*watchdog, status, "") : Fail(*watchdog, status, failure);
}

}  // namespace tesral_tool
