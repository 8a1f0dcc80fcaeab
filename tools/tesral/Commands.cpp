/*
 * Takes a parsed command from its first checks to its exit status. Run refuses unusable texts and
 * opens the payload before it starts the clock and joins the bus, then calls the verb's function
 * through a member pointer. Verbs that question the bus send a request and wait for the message
 * that answers it, while the preference verbs make one call on the service library instead.
 * Results leave through Finish and failures through Fail, and both stop the session's watchdog
 * before they write. Errors thrown inside a verb come back to Run, which turns them into a status
 * and one line on stderr.
 */
#include "Commands.h"

#include <VxServiceManagerAPI.h>
#include <glib.h>
#include <unistd.h>

#include <TesralMessageLib.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "MessagePrinter.h"
#include "PayloadReader.h"
#include "PayloadSource.h"
#include "Prerequisites.h"
#include "RouterDirectory.h"
#include "StreamedMessage.h"
#include "TerminalText.h"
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
    // Both tests must hold: an answer of another type for this specifier, or of this type for
    // another specifier, does not end the wait.
    Received received = client.WaitFor([&](const TesralMessage& message) {
        const auto* answer = dynamic_cast<const Answer*>(&message);
        return answer != nullptr && tesral::Text(*answer, &Answer::GetTargetSpecifierSize,
                                                 &Answer::GetTargetSpecifier) == specifier;
    });
    // The predicate has already proved the dynamic type, so a static_cast is enough. Releasing
    // first moves ownership to the typed pointer, and the message is freed once.
    return std::unique_ptr<Answer>(static_cast<Answer*>(received.message.release()));
}

// Unlike AwaitAnswer this has no specifier to compare, so the first message of the list type ends
// the wait.
std::vector<std::string> AskSpecifiers(BusClient& client) {
    client.Dispatcher().GetTargetSpecifiers();
    Received received = client.WaitFor([](const TesralMessage& message) {
        return dynamic_cast<const GetTargetSpecifiersMessage*>(&message) != nullptr;
    });
    // This is a reference into received, which must stay alive until the loop has copied every
    // text.
    const auto& list = static_cast<const GetTargetSpecifiersMessage&>(*received.message);
    std::vector<std::string> specifiers;
    for (uint64_t i = 0; i < list.GetResultCount(); ++i) {
        // The buffer is one byte longer than the reported size and filled with zeros, so the text
        // ends in a zero even if the size does not count one. A reported size of 5 gives 6 bytes.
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
    // Runs parallel to directory.entries: names[i] belongs to entries[i], and an empty string
    // means that no name was found yet.
    std::vector<std::string> names(directory.entries.size());
    for (const std::string& specifier : specifiers) {
        // Keeps what stands before the first dash: "abc-1" gives "abc". Without a dash find
        // returns npos and the whole text is kept; a text that begins with a dash gives an empty
        // name and is skipped.
        const std::string name = specifier.substr(0, specifier.find('-'));
        if (name.empty()) continue;
        // The count sizes the array that the next call fills, so both calls must be given the same
        // specifier.
        std::vector<EndPoint> matches(
            static_cast<size_t>(dispatcher.GetEndPointsBySpecifierCount(specifier.c_str())));
        dispatcher.GetEndPointsBySpecifier(specifier.c_str(), matches.data());
        for (const EndPoint& match : matches) {
            for (size_t i = 0; i < names.size(); ++i) {
                // The first specifier that matches an entry names it; later matches leave the name
                // alone. The order of the specifiers therefore decides when several fit.
                if (names[i].empty() && directory.entries[i] == match) names[i] = name;
            }
        }
    }
    return names;
}

// Width is counted in bytes. The comparison comes before the subtraction because sizes are
// unsigned: a text longer than the width would otherwise wrap to a huge count. "ab" at width 5
// gets three spaces, and a longer text is returned unchanged.
std::string Padded(const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// The router splits a launch command line by the shell's rules; quoting each argument for them
// hands every argument over exactly as given.
std::string CommandLineOf(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        // GLib allocates the quoted text, so it is copied into the line before g_free. The
        // arguments "a b" and "c" become 'a b' 'c'. An empty argument becomes a pair of quotes, so
        // the line is empty only when there are no arguments at all.
        gchar* quoted = g_shell_quote(argument.c_str());
        line += (line.empty() ? "" : " ") + std::string(quoted);
        g_free(quoted);
    }
    return line;
}

// The service id every host of the suite joins; the router lists its participants under it.
const char* const SERVICE_ID = "com.orvix.zarn.TesralMessage";
// The application id of the router's own answers, which no participant may use.
const char* const ROUTER_APP_ID = "zarn-router";
// The longest text the router accepts in a call.
const size_t MAX_TEXT_BYTES = 4096;
// A router this young may not have heard from every participant yet: launchers register
// again as soon as they see a new router, within a few milliseconds.
const double ROUTER_SETTLE_SECONDS = 1.0;

// A text the bus refuses to carry: not UTF-8, with control characters, or too long.
std::string TextProblem(const std::string& text) {
    // The result is the rest of a sentence whose subject the caller supplies, as in "the message
    // type is not UTF-8"; an empty result means no problem. The limit counts bytes, not
    // characters: 4096 pass and 4097 do not.
    if (text.size() > MAX_TEXT_BYTES) {
        return "is " + std::to_string(text.size()) + " bytes long; the router takes at most " +
               std::to_string(MAX_TEXT_BYTES);
    }
    // With an explicit length GLib also rejects a zero byte inside the text, so such a text is
    // reported here and not as a control character.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return "is not UTF-8";
    }
    if (TerminalText::HasControl(text)) return "holds control characters";
    return {};
}

// Plain output that a terminal shows: every text that came from the bus is made safe.
std::string Shown(const std::string& text) {
    return TerminalText::Plain(text);
}

// A single value that a script reads with $(...) keeps its bytes; on a terminal it is made
// safe like everything else.
std::string Value(const std::string& text) {
    return isatty(STDOUT_FILENO) ? TerminalText::Plain(text) : text;
}

// A negative indent puts the document on one line; zero or more spreads it over several. The
// replace handler matters because the default one throws on invalid UTF-8, which would turn an
// answer into a failure.
std::string Dumped(const nlohmann::ordered_json& document, int indent = -1) {
    // Texts from the bus need not be UTF-8; they are shown with replacement characters.
    return document.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// A separator is added only once something has been joined, so the result does not begin with one.
std::string Joined(const std::vector<std::string>& texts, const char* separator) {
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : separator) + text;
    return joined;
}

// The service library's client, for the preference verbs, which need no participant.
std::unique_ptr<IServiceManagerAPI> Preferences() {
    // The check runs before the library is asked for a client. The callers use the returned
    // pointer as a temporary, so the client lasts for one statement and is gone before the status
    // is reported.
    Prerequisites::Check();
    return std::unique_ptr<IServiceManagerAPI>(IServiceManagerAPI::Create());
}

}  // namespace

// The watchdog learns of the result before the write, since a slow reader of stdout can block it.
// The flush sends the answer out before Run returns and the session starts to leave the bus.
int Commands::Finish(Watchdog& watchdog, int status, const std::string& output) {
    watchdog.Answered(status);
    if (!output.empty()) {
        std::fwrite(output.data(), 1, output.size(), stdout);
        std::fflush(stdout);
    }
    return status;
}

// Adds the program's prefix and the line end, so messages are passed without either. The text is
// written as given; a caller that puts in an id or a specifier passes it through Shown first.
int Commands::Fail(Watchdog& watchdog, int status, const std::string& message) {
    watchdog.Answered(status);
    const std::string line = "tesral: " + message + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return status;
}

// Standard input wins over a file, and a file over the text of the command line. When none was
// given the text is empty, which yields an empty payload.
PayloadSource Commands::ReadPayload() const {
    if (m_invocation.payloadFromStdin) return PayloadSource::FromStdin();
    if (!m_invocation.payloadFile.empty()) return PayloadSource::FromFile(m_invocation.payloadFile);
    return PayloadSource::FromText(m_invocation.payload);
}

// A running watchdog is returned as it is, with the time it has left; only a missing one is
// replaced, and that one gets the full timeout. The session keeps ownership, so the reference is
// good as long as the session is.
Watchdog& Commands::Rearmed(Session& session) const {
    if (!session.watchdog)
        session.watchdog = std::make_unique<Watchdog>(m_invocation.timeoutSeconds);
    return *session.watchdog;
}

void Commands::CheckRefusals() const {
    // What the bus would refuse is refused here, before anything is sent, with the reason.
    if (m_invocation.appId == ROUTER_APP_ID) {
        throw ToolError(REFUSED, std::string("the application id ") + ROUTER_APP_ID +
                                     " is the router's own; choose another with --app-id");
    }
    const std::string appIdProblem = TextProblem(m_invocation.appId);
    if (!appIdProblem.empty()) throw ToolError(REFUSED, "the application id " + appIdProblem);
    // Only verbs that carry a payload send the type as a message type. For monitor the same field
    // is a prefix to compare with.
    if ((m_invocation.verb->needs & Verb::PAYLOAD) != 0) {
        const std::string typeProblem = TextProblem(m_invocation.type);
        if (!typeProblem.empty()) throw ToolError(REFUSED, "the message type " + typeProblem);
    }
}

int Commands::Run() {
    const Verb& verb = *m_invocation.verb;
    try {
        CheckRefusals();
        // Runs before the watchdog exists, so reading a payload from standard input does not use
        // up the verb's timeout. The payload is shared because the streamed message is built with
        // it later while this object keeps it too.
        if ((verb.needs & Verb::PAYLOAD) != 0) {
            m_payload = std::make_shared<const PayloadSource>(ReadPayload());
        }
    } catch (const ToolError& error) {
        // There is no watchdog to stop yet, so the error is printed here and not through Fail.
        std::fprintf(stderr, "tesral: %s\n", error.what());
        return error.Status();
    }
    // Declared outside the try block so that the handlers below can still reach the clock, and so
    // that the bus is left only after they have reported.
    Session session;
    session.watchdog = std::make_unique<Watchdog>(m_invocation.timeoutSeconds);
    try {
        // For other verbs the client pointer stays null, so a verb function that calls Client()
        // must have BUS among its needs.
        if ((verb.needs & Verb::BUS) != 0) {
            session.client = std::make_unique<BusClient>(m_invocation.appId);
        }
        return (this->*verb.run)(session);
    } catch (const ToolError& error) {
        // ToolError brings its own exit status and needs a handler ahead of the general one. Both
        // go through Rearmed because monitor drops its watchdog while it listens, and Fail needs
        // one.
        return Fail(Rearmed(session), error.Status(), error.what());
    } catch (const std::exception& error) {
        // The library raises only when the service library cannot be used.
        return Fail(Rearmed(session), UNAVAILABLE, error.what());
    }
}

// Joins three sources: the bus's endpoint list decides which rows exist, the router's participants
// add process details and specifiers, and the library's table fills in a specifier where the
// router gave none.
int Commands::Endpoints(Session& session) {
    BusClient& client = session.Client();
    Directory directory = client.Refresh();
    // Just after a router restart the others have not all registered again: a young router
    // is given the moment they take, or the list is said to be partial.
    bool partial = false;
    const double age = RouterDirectory::RouterAgeSeconds();
    // A negative age skips the wait and leaves the list marked as complete.
    if (age >= 0 && age < ROUTER_SETTLE_SECONDS) {
        // At an age of 0.3 s the wait is 0.7 s. With a timeout of 5 s that is below the half of
        // 2.5 s, so it sleeps and asks again; with a timeout of 1 s the half is 0.5 s, and the
        // list is marked partial instead. The other half is left for the requests that follow.
        const double wait = ROUTER_SETTLE_SECONDS - age;
        if (wait < m_invocation.timeoutSeconds / 2) {
            Verbose::Say("the router started " + std::to_string(age) + " s ago; waiting for " +
                         "every participant to register again");
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            directory = client.Refresh();
        } else {
            partial = true;
        }
    }
    // Must come after the last refresh: the names are matched to the entries by index, so a list
    // fetched later would put them on the wrong rows.
    const std::vector<std::string> names =
        SpecifierNames(client.Dispatcher(), directory, AskSpecifiers(client));
    const std::map<std::string, RouterDirectory::Participant> known =
        RouterDirectory::Participants(SERVICE_ID);

    struct Row {
        std::string id, appId, processName;
        long pid = 0;
        std::vector<std::string> specifiers;
        bool self = false;
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < directory.entries.size(); ++i) {
        const EndPoint& entry = directory.entries[i];
        Row row;
        row.id = tesral::Id(entry);
        row.appId = tesral::AppId(entry);
        row.self = entry == directory.self;
        // The map is keyed by the same id text that the row shows. An endpoint the router does not
        // list keeps pid 0 and an empty process name, which both outputs treat as unknown.
        const auto found = known.find(row.id);
        if (found != known.end()) {
            row.pid = found->second.pid;
            row.processName = found->second.processName;
            row.specifiers = found->second.specifiers;
        }
        // A desktop entry naming the application id says best; the library's table of
        // applications gives at least the specifier's name.
        if (row.specifiers.empty() && !names[i].empty()) row.specifiers.push_back(names[i]);
        rows.push_back(std::move(row));
    }

    if (m_invocation.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Row& row : rows) {
            // Unknown values become null, so a script does not take 0 for a process id or an empty
            // string for a name. Specifiers stay an array even when there are none.
            list.push_back(
                {{"id", row.id},
                 {"appId", row.appId},
                 {"pid", row.pid != 0 ? nlohmann::ordered_json(row.pid) : nlohmann::ordered_json()},
                 {"process", row.processName.empty() ? nlohmann::ordered_json()
                                                     : nlohmann::ordered_json(row.processName)},
                 {"specifiers", row.specifiers},
                 {"self", row.self}});
        }
        const nlohmann::ordered_json document = {
            {"self", tesral::Id(directory.self)}, {"partial", partial}, {"endpoints", list}};
        return Finish(session.Clock(), DONE, Dumped(document, 2));
    }

    // The heading has five cells and the rows below have six. The sixth marks this process and has
    // no heading, so later code checks the size before it reads line[5].
    std::vector<std::vector<std::string>> table = {
        {"ENDPOINT", "APPLICATION", "PID", "PROCESS", "SPECIFIERS"}};
    for (const Row& row : rows) {
        table.push_back({Shown(row.id), Shown(row.appId),
                         row.pid != 0 ? std::to_string(row.pid) : "-",
                         row.processName.empty() ? "-" : Shown(row.processName),
                         row.specifiers.empty() ? "-" : Shown(Joined(row.specifiers, ",")),
                         row.self ? "(this process)" : ""});
    }
    // The heading takes part in the measuring, so a column is at least as wide as its title: PID
    // needs 3, and a five-digit process id widens it to 5. The sixth cell is not measured.
    std::vector<size_t> widths(5, 0);
    for (const auto& line : table) {
        for (size_t column = 0; column < widths.size(); ++column) {
            widths[column] = std::max(widths[column], line[column].size());
        }
    }
    std::string output;
    for (const auto& line : table) {
        std::string text;
        for (size_t column = 0; column < widths.size(); ++column) {
            // The fifth column is padded only when a mark follows it, which keeps trailing spaces
            // off the other lines. In a marked row the padding lines up the mark behind the widest
            // specifier list.
            const bool last = column + 1 == widths.size() && (line.size() <= 5 || line[5].empty());
            text += last ? line[column] : Padded(line[column], widths[column]) + "  ";
        }
        if (line.size() > 5 && !line[5].empty()) text += line[5];
        output += text + "\n";
    }
    if (partial) {
        // Goes to stderr so that stdout holds nothing but the table; the JSON form says the same
        // in its "partial" member.
        std::fprintf(stderr,
                     "tesral: the router started moments ago; the list may be partial until "
                     "every participant has registered again\n");
    }
    return Finish(session.Clock(), DONE, output);
}

// The library tells nothing about a send; an answered refresh shows that the router is there,
// and gives the source endpoint.
int Commands::SendHost(Session& session) {
    session.Client().Refresh();
    // The shape carries the type and an empty payload; StreamedMessage combines it with the bytes
    // of m_payload, so they need not be copied into the library's message first.
    HostMessage shape(m_invocation.type.c_str());
    shape.SetPayload("", 0);
    return Send(session, StreamedMessage(shape, m_payload));
}

int Commands::SendSuite(Session& session) {
    // The one list serves both to resolve the destinations and to supply the source, so both come
    // from the same state of the bus.
    const Directory directory = session.Client().Refresh();
    std::vector<EndPoint> destinations;
    // Every id is resolved before anything is sent, so one unknown id stops the whole message.
    // Order and repeats are kept as given, and with no ids the destination list stays empty.
    for (const std::string& id : m_invocation.destinations) {
        auto found = std::find_if(directory.entries.begin(), directory.entries.end(),
                                  [&](const EndPoint& entry) { return tesral::Id(entry) == id; });
        if (found == directory.entries.end()) {
            return Fail(session.Clock(), NO,
                        "no endpoint " + Shown(id) + " on the bus (see tesral endpoints)");
        }
        destinations.push_back(*found);
    }
    SuiteMessage shape(m_invocation.type.c_str());
    shape.SetPayload("", 0);
    shape.SetSource(directory.self);
    shape.SetDestinations(destinations.data(), destinations.size());
    return Send(session, StreamedMessage(shape, m_payload));
}

int Commands::Send(Session& session, const TesralMessage& message) {
    const uint64_t payloadBytes = m_payload->Size();
    // GetDataSize is one larger than the body length that the limit is stated in, so a reported
    // 101 means 100 body bytes. The limit applies to the whole body and not to the payload alone,
    // and a body of exactly MAX_BODY_BYTES is still sent.
    const size_t bodyBytes = static_cast<size_t>(message.GetDataSize()) - 1;
    if (bodyBytes > PayloadReader::MAX_BODY_BYTES) {
        return Fail(session.Clock(), REFUSED,
                    "the message is too large: its body would be " + std::to_string(bodyBytes) +
                        " bytes of at most " + std::to_string(PayloadReader::MAX_BODY_BYTES) +
                        "; " + PayloadReader::DescribeLimit());
    }
    session.Client().Send(message);
    Verbose::Say("sent " + m_invocation.type + " with " + std::to_string(payloadBytes) +
                 " payload bytes");
    return Finish(session.Clock(), DONE, "");
}

// A "no" is an answer and not a failure: it goes to stdout like a "yes", and only the exit status
// differs. A specifier x that is not running gives the line "not running", or
// {"specifier":"x","running":false} as JSON, with status NO in both cases.
int Commands::Answer(Session& session, bool yes, const char* key, const char* word,
                     const char* notWord) {
    if (m_invocation.json) {
        const nlohmann::ordered_json document = {{"specifier", m_invocation.specifier}, {key, yes}};
        return Finish(session.Clock(), yes ? DONE : NO, Dumped(document));
    }
    return Finish(session.Clock(), yes ? DONE : NO, std::string(yes ? word : notWord) + "\n");
}

int Commands::Running(Session& session) {
    const std::string& specifier = m_invocation.specifier;
    session.Client().Dispatcher().IsAppRunning(specifier.c_str());
    // The answer is a temporary that lives to the end of this statement, so the result is read
    // before the message is freed.
    const bool yes = AwaitAnswer<IsAppRunningMessage>(session.Client(), specifier)->GetResult();
    return Answer(session, yes, "running", "running", "not running");
}

int Commands::Installed(Session& session) {
    const std::string& specifier = m_invocation.specifier;
    session.Client().Dispatcher().IsAppInstalled(specifier.c_str());
    const bool yes = AwaitAnswer<IsAppInstalledMessage>(session.Client(), specifier)->GetResult();
    return Answer(session, yes, "installed", "installed", "not installed");
}

int Commands::Path(Session& session) {
    const std::string& specifier = m_invocation.specifier;
    session.Client().Dispatcher().GetAppPath(specifier.c_str());
    const auto answer = AwaitAnswer<GetAppPathMessage>(session.Client(), specifier);
    // An empty path is how the answer says that there is none. It becomes null in JSON; in plain
    // form it goes to stderr as a failure, so a script that captures stdout gets nothing.
    const std::string path =
        tesral::Text(*answer, &GetAppPathMessage::GetResultSize, &GetAppPathMessage::GetResult);
    if (m_invocation.json) {
        const nlohmann::ordered_json document = {
            {"specifier", specifier},
            {"path", path.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(path)}};
        return Finish(session.Clock(), path.empty() ? NO : DONE, Dumped(document));
    }
    if (path.empty()) return Fail(session.Clock(), NO, "no path for " + Shown(specifier));
    // Uses Value where the message above uses Shown, because a script needs the exact bytes of the
    // path to open it.
    return Finish(session.Clock(), DONE, Value(path) + "\n");
}

int Commands::Launch(Session& session) {
    const std::string& specifier = m_invocation.specifier;
    const std::string line = CommandLineOf(m_invocation.arguments);
    Verbose::Say("command line: " + line);
    // A null pointer stands for no command line at all. One empty argument still passes a line,
    // since quoting makes it a pair of quotes.
    session.Client().Dispatcher().LaunchApp(specifier.c_str(), m_invocation.focus,
                                            line.empty() ? nullptr : line.c_str());
    const bool yes = AwaitAnswer<LaunchAppMessage>(session.Client(), specifier)->GetResult();
    return Answer(session, yes, "launched", "launched", "not launched");
}

int Commands::Specifiers(Session& session) {
    const std::vector<std::string> specifiers = AskSpecifiers(session.Client());
    // An empty list is a valid answer and still ends with DONE: an empty array in JSON, no output
    // at all in plain form.
    if (m_invocation.json) {
        return Finish(session.Clock(), DONE,
                      Dumped(nlohmann::ordered_json{{"specifiers", specifiers}}));
    }
    std::string output;
    for (const std::string& specifier : specifiers) output += Shown(specifier) + "\n";
    return Finish(session.Clock(), DONE, output);
}

int Commands::Wait(Session& session) {
    const auto start = std::chrono::steady_clock::now();
    // Ends just before the clock of the whole command, so that "not yet" is told apart from
    // "no answer": a refresh takes milliseconds, and the last one has a fifth of a second.
    const double margin = std::min(0.2, m_invocation.timeoutSeconds / 4);
    const auto deadline =
        start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::chrono::duration<double>(m_invocation.timeoutSeconds - margin));
    const std::string& wanted = m_invocation.waitAppId;
    for (;;) {
        const Directory directory = session.Client().Refresh();
        for (const EndPoint& entry : directory.entries) {
            // This process is listed too and may use the wanted application id itself, so its own
            // entry must not count. The first other match ends the wait.
            if (entry == directory.self || tesral::AppId(entry) != wanted) continue;
            const std::string id = tesral::Id(entry);
            if (m_invocation.json) {
                return Finish(session.Clock(), DONE,
                              Dumped(nlohmann::ordered_json{{"appId", wanted}, {"id", id}}));
            }
            return Finish(session.Clock(), DONE, Shown(id) + "\n");
        }
        // Stops when the next poll would begin at or after the deadline, so no sleep is started
        // that would run past it. As the test follows the refresh, the list is looked at once even
        // with a tiny timeout.
        if (std::chrono::steady_clock::now() + WAIT_POLL >= deadline) break;
        std::this_thread::sleep_for(WAIT_POLL);
    }
    char seconds[32];
    // %g writes 5 as "5" and 2.5 as "2.5", without the trailing zeros of std::to_string. The text
    // names the timeout the user gave, not the slightly shorter deadline.
    std::snprintf(seconds, sizeof seconds, "%g", m_invocation.timeoutSeconds);
    const std::string failure =
        "no participant " + Shown(wanted) + " joined within " + seconds + " s";
    if (m_invocation.json) {
        // In JSON mode the reason goes to stderr while stdout still gets a document with a null
        // id, so a reader can parse the output either way.
        std::fprintf(stderr, "tesral: %s\n", failure.c_str());
        return Finish(session.Clock(), NO,
                      Dumped(nlohmann::ordered_json{{"appId", wanted}, {"id", nullptr}}));
    }
    return Fail(session.Clock(), NO, failure);
}

int Commands::GetPreference(Session& session) {
    std::string value;
    const Status status =
        Preferences()->GetPreference(m_invocation.text1, m_invocation.text2, value, false);
    if (m_invocation.json) {
        const nlohmann::ordered_json document = {
            {"text1", m_invocation.text1},
            {"text2", m_invocation.text2},
            {"value", status.code == 0 ? nlohmann::ordered_json(value) : nlohmann::ordered_json()}};
        // A negative code means the question was not answered, so no document is printed. A
        // positive code is an answer: the value is null, the reason goes to stderr and the status
        // is NO.
        if (status.code < 0) return Stored(session, status, "");
        if (status.code > 0) std::fprintf(stderr, "tesral: %s\n", status.message.c_str());
        return Finish(session.Clock(), status.code == 0 ? DONE : NO, Dumped(document));
    }
    // Stored uses this text only when the code is 0, so the line built from an empty value after a
    // failure is not printed.
    return Stored(session, status, Value(value) + "\n");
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
    // The service library's own failures have negative codes: the bus or the router refused
    // (too large, a text it cannot carry, refused) or is not there (no bus, no router, no
    // answer); positive ones are the router's answer, such as an entry that does not exist.
    if (status.code < 0) {
        // These three codes are the refusals; the other negative ones count as unavailable. So -4
        // ends with REFUSED and -1 with UNAVAILABLE.
        const bool refused = status.code == -3 || status.code == -4 || status.code == -5;
        return Fail(session.Clock(), refused ? REFUSED : UNAVAILABLE, status.message);
    }
    if (status.code > 0) {
        // The code stands in when the answer brought no text: code 7 becomes "refused with code
        // 7".
        return Fail(session.Clock(), NO,
                    status.message.empty() ? "refused with code " + std::to_string(status.code)
                                           : status.message);
    }
    return Finish(session.Clock(), DONE, output);
}

int Commands::Monitor(Session& session) {
    // JSON takes precedence when both flags are set, and the one-line form is used when neither
    // is.
    const MessagePrinter printer(m_invocation.json  ? MessagePrinter::Format::JSON
                                 : m_invocation.xml ? MessagePrinter::Format::XML
                                                    : MessagePrinter::Format::LINE);
    BusClient& client = session.Client();
    const Directory directory = client.Refresh();
    // Printed on stderr, so that stdout carries only messages and can be piped into another
    // program.
    std::fprintf(stderr, "tesral: listening as %s (%s)\n", tesral::Id(directory.self).c_str(),
                 m_invocation.appId.c_str());
    // Only joining and leaving are bounded; messages come when they come.
    session.watchdog.reset();

    // Both carry the reason for stopping out of the loop, so that it is reported only after the
    // clock runs again.
    int status = DONE;
    std::string failure;
    const std::string& prefix = m_invocation.type;
    // Only messages that were shown count; those the prefix filters out do not. A count of 0 goes
    // on until Next fails or the process is stopped.
    for (uint64_t shown = 0; m_invocation.count == 0 || shown < m_invocation.count;) {
        Received received;
        try {
            received = client.Next();
        } catch (const ToolError& error) {
            status = error.Status();
            failure = error.what();
            break;
        }
        // Compares only the start of the type. The prefix "a.b" lets "a.b.c" through but not the
        // shorter "a", and an empty prefix matches everything.
        if (tesral::Type(*received.message).compare(0, prefix.size(), prefix) != 0) continue;
        const std::string text = printer.Render(received);
        std::fwrite(text.data(), 1, text.size(), stdout);
        // Without the flush a reader on a pipe would see messages only when the buffer fills.
        std::fflush(stdout);
        ++shown;
    }
    // The watchdog was dropped before the loop, so a new one is started here; it also bounds
    // leaving the bus after this function returns.
    Watchdog& leaving = Rearmed(session);
    return failure.empty() ? Finish(leaving, status, "") : Fail(leaving, status, failure);
}

}  // namespace tesral_tool
