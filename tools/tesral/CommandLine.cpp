/*
 * Turns argv into an Invocation with CLI11, driven by a constant table of verbs. Parse sets up the
 * common options, then AddVerbs makes a subcommand for each row, whose argument function binds
 * options and positionals to fields of the Invocation. Validators check the texts while CLI11
 * parses them, and some rewrite them first. Choosing a verb that can run stores a pointer to its
 * row in invocation.verb, so a true result leaves both the verb and its arguments in the
 * Invocation. The CLI11 app and the references it holds end with the call to Parse.
 */
#include "CommandLine.h"

#include <MessageTypes.h>
#include <TesralMessageLib.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Commands.h"
#include "ToolError.h"

namespace tesral_tool {

namespace {

using orvix::tesral::api::HostMessage;
using orvix::tesral::api::SuiteMessage;
using orvix::tesral::api::TesralMessage;

const char* const FOOTER =
    "Exit status: 0 yes or done, 1 no, 2 usage error, 3 no session bus, no service library,\n"
    "no router or no answer within the timeout, 4 refused (too large, a reserved or invalid\n"
    "application id or type, refused by the bus). See tesral(1).";

// A message type may be given without its family's prefix; a type of another family is a
// mistake worth stopping, not a name to prefix.
CLI::Validator TypeIn(const char* prefix) {
    // A CLI11 validator gets the text by reference and may change it; an empty result accepts it,
    // any other result is the error shown. The lambda keeps the pointer, not a copy, so prefix
    // must outlive the validator, as the TYPE_PREFIX constants do.
    return CLI::Validator(
        [prefix](std::string& type) -> std::string {
            const size_t prefixLength = std::strlen(prefix);
            // With "tesral.HostMessage." as prefix, "Ping" becomes "tesral.HostMessage.Ping", a
            // full name stays as it is, and "tesral.SuiteMessage.Ping" is refused. A text shorter
            // than the prefix simply compares unequal.
            if (type.compare(0, prefixLength, prefix) != 0) {
                if (type.compare(0, std::strlen(TesralMessage::TYPE_PREFIX),
                                 TesralMessage::TYPE_PREFIX) == 0) {
                    return std::string("a type of this kind begins with ") + prefix;
                }
                type = prefix + type;
            }
            // By now the text begins with the prefix, so equal length means that nothing follows
            // it. Both an empty argument and the bare prefix end here.
            if (type.size() == prefixLength) return "the type needs a name after " + type;
            return {};
        },
        "");
}

// Above 0, and small enough for the clock to count.
const CLI::Validator SECONDS(
    [](std::string& text) -> std::string {
        double seconds = 0;
        // The range is tested as a negated "inside" so that a NaN, for which every comparison is
        // false, is refused along with 0 and negative numbers.
        if (!CLI::detail::lexical_cast(text, seconds) || !(seconds > 0 && seconds <= 1e6)) {
            return "the timeout is a number of seconds above 0 (and at most 1000000)";
        }
        return {};
    },
    "");

const CLI::Validator NOT_EMPTY(
    [](std::string& value) -> std::string {
        return value.empty() ? "an empty value deletes the entry: use 'tesral pref delete'"
                             : std::string();
    },
    "");

void AddPayloadOptions(CLI::App& send, Invocation& invocation) {
    CLI::Option* text =
        send.add_option("--payload", invocation.payload, "the payload, as this text")
            ->type_name("TEXT");
    // The check shows that the file exists at parse time, no more; it can still be gone when it is
    // read. The emptied description keeps the validator from adding its own text to the help.
    CLI::Option* file = send.add_option("--payload-file", invocation.payloadFile,
                                        "the payload, the bytes of this file")
                            ->type_name("FILE")
                            ->check(CLI::ExistingFile.description(""));
    CLI::Option* input =
        send.add_flag("--stdin", invocation.payloadFromStdin, "the payload, read from stdin");
    // CLI11 applies an exclusion in both directions, so these two lines cover all three pairs.
    // None of the options is required, so a command line without a payload passes.
    text->excludes(file)->excludes(input);
    file->excludes(input);
}

// At least 1: a count of 0 would never stop, which is what leaving --count out does.
const CLI::Validator COUNT(
    [](std::string& text) -> std::string {
        uint64_t count = 0;
        // The digits are checked before the conversion, so "-1", "+5" and "0x10" are refused
        // whatever the conversion would make of them; "0" converts and is then refused by value.
        if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
            !CLI::detail::lexical_cast(text, count) || count == 0) {
            return "the count is a whole number of messages, at least 1";
        }
        return {};
    },
    "");

void JsonOption(CLI::App& verb, Invocation& invocation) {
    verb.add_flag("--json", invocation.json, "print JSON instead of text");
}

// Fills the same field as JsonOption; the help text is what differs.
void EndpointsOptions(CLI::App& endpoints, Invocation& invocation) {
    endpoints.add_flag("--json", invocation.json, "print one JSON document");
}

void WaitArguments(CLI::App& wait, Invocation& invocation) {
    // The empty type name keeps CLI11 from printing a type beside the positional's name in the
    // help.
    wait.add_option("APPID", invocation.waitAppId, "the application id to wait for")
        ->type_name("")
        ->required();
    JsonOption(wait, invocation);
}

void HostMessageArguments(CLI::App& host, Invocation& invocation) {
    // TypeIn has to be attached with transform: CLI11 stores a validator's rewritten text for a
    // transform, while check would leave the short name in invocation.type.
    host.add_option("TYPE", invocation.type, "type, with or without tesral.HostMessage.")
        ->required()
        ->type_name("")
        ->transform(TypeIn(HostMessage::TYPE_PREFIX));
    AddPayloadOptions(host, invocation);
}

void SuiteMessageArguments(CLI::App& suite, Invocation& invocation) {
    suite.add_option("TYPE", invocation.type, "type, with or without tesral.SuiteMessage.")
        ->required()
        ->type_name("")
        ->transform(TypeIn(SuiteMessage::TYPE_PREFIX));
    // Without allow_extra_args(false), a list option takes every value that follows, so "--to 5
    // Ping" would swallow the type as a second destination. With it each --to takes one value, and
    // several destinations need several --to.
    suite
        .add_option("--to", invocation.destinations,
                    "destination endpoint id (repeatable; none: every other participant)")
        ->type_name("ENDPOINT_ID")
        ->allow_extra_args(false);
    AddPayloadOptions(suite, invocation);
}

// --all leaves no trace in the Invocation: it sets TESRAL_MONITOR for the whole process and
// replaces a value already there.
void MonitorOptions(CLI::App& monitor, Invocation& invocation) {
    monitor
        .add_option("--type", invocation.type,
                    "show only types beginning with PREFIX (tesral. optional)")
        ->type_name("PREFIX")
        ->transform(CLI::Validator(
            [](std::string& prefix) {
                // Every type the library delivers begins with it.
                if (prefix.compare(0, std::strlen(TesralMessage::TYPE_PREFIX),
                                   TesralMessage::TYPE_PREFIX) != 0) {
                    // "HostMessage.Pi" becomes "tesral.HostMessage.Pi". A cut-off "tesr" does not
                    // count as the prefix and becomes "tesral.tesr".
                    prefix = TesralMessage::TYPE_PREFIX + prefix;
                }
                return std::string();
            },
            ""));
    monitor.add_option("--count", invocation.count, "stop after N messages shown")
        ->type_name("N")
        ->check(COUNT);
    CLI::Option* json = monitor.add_flag("--json", invocation.json, "one JSON object per line");
    CLI::Option* xml =
        monitor.add_flag("--xml", invocation.xml, "the whole envelope of each message");
    json->excludes(xml);
    // Read by the service library when it connects, which comes after the parse.
    monitor.add_flag_callback(
        "--all", [] { setenv("TESRAL_MONITOR", "all", 1); },
        "every host and suite message of the suite, addressed ones included (same user only)");
}

// Each question is about one application.
void SpecifierArgument(CLI::App& question, Invocation& invocation) {
    question.add_option("SPECIFIER", invocation.specifier, "target specifier, e.g. quibbet-2.1")
        ->type_name("")
        ->required();
    JsonOption(question, invocation);
}

void LaunchArguments(CLI::App& launch, Invocation& invocation) {
    // The specifier must be added first, because CLI11 fills positionals in the order they were
    // added: "quibbet-2.1 -- -a b" gives the first word to SPECIFIER and the rest to ARGUMENTS.
    // The "--" keeps "-a" from being read as an option of tesral.
    SpecifierArgument(launch, invocation);
    launch.add_flag("--focus", invocation.focus, "bring the application to the front");
    launch.add_option("ARGUMENTS", invocation.arguments, "its command-line arguments, after --")
        ->type_name("");
}

// A preference is stored under a pair of texts.
void PreferenceKey(CLI::App& command, Invocation& invocation) {
    command.add_option("TEXT1", invocation.text1, "first text of the key")
        ->type_name("")
        ->required();
    command.add_option("TEXT2", invocation.text2, "second text of the key")
        ->type_name("")
        ->required();
}

void PreferenceKeyJson(CLI::App& get, Invocation& invocation) {
    PreferenceKey(get, invocation);
    JsonOption(get, invocation);
}

void PreferenceKeyAndValue(CLI::App& set, Invocation& invocation) {
    // The key comes before the value for the same reason of order: in "pref set a b c" the value
    // is c.
    PreferenceKey(set, invocation);
    set.add_option("VALUE", invocation.value, "the value to store")
        ->type_name("")
        ->required()
        ->check(NOT_EMPTY);
}

constexpr unsigned BUS = Verb::BUS;
constexpr unsigned PAYLOAD = Verb::PAYLOAD;
constexpr unsigned NOTHING = Verb::NOTHING;

// Every verb, in the order of the help; a group comes before its verbs.
using orvix::tesral::impl::MessageKind;

// A message type's verb is the one its row in the registry names.
constexpr const char* VerbOf(MessageKind kind) {
    // VERBS is constexpr, so its calls are evaluated while compiling, where reaching the throw is
    // not a constant expression.
    const char* verb = orvix::tesral::impl::MessageTypeOf(kind).verb;
    // Ends the build when the row names none.
    return verb != nullptr ? verb : throw "the registry names no verb for this type";
}

// Every verb, in the order of the help; a group comes before its verbs.
constexpr Verb VERBS[] = {
    {VerbOf(MessageKind::GET_END_POINTS), "list the endpoints connected to the bus", BUS,
     EndpointsOptions, &Commands::Endpoints},
    {"send", "send a host or a suite message", NOTHING, nullptr, nullptr},
    {VerbOf(MessageKind::HOST_MESSAGE), "send a host message to every participant", PAYLOAD | BUS,
     HostMessageArguments, &Commands::SendHost},
    {VerbOf(MessageKind::SUITE_MESSAGE),
     "send a suite message from this endpoint to some or every participant", PAYLOAD | BUS,
     SuiteMessageArguments, &Commands::SendSuite},
    {"monitor", "join the bus and print every message received", BUS, MonitorOptions,
     &Commands::Monitor},
    {VerbOf(MessageKind::IS_APP_RUNNING), "ask whether an application is running", BUS,
     SpecifierArgument, &Commands::Running},
    {VerbOf(MessageKind::IS_APP_INSTALLED), "ask whether an application is installed", BUS,
     SpecifierArgument, &Commands::Installed},
    {VerbOf(MessageKind::GET_APP_PATH), "ask where an application is installed", BUS,
     SpecifierArgument, &Commands::Path},
    {VerbOf(MessageKind::GET_TARGET_SPECIFIERS),
     "list the target specifiers of the installed applications", BUS, JsonOption,
     &Commands::Specifiers},
    {VerbOf(MessageKind::LAUNCH_APP), "ask the bus to launch an application", BUS, LaunchArguments,
     &Commands::Launch},
    {"wait", "wait until a participant with this application id is on the bus", BUS, WaitArguments,
     &Commands::Wait},
    {"pref", "read, store or delete a stored preference", NOTHING, nullptr, nullptr},
    {"pref get", "print the value alone", NOTHING, PreferenceKeyJson, &Commands::GetPreference},
    {"pref set", "store a value", NOTHING, PreferenceKeyAndValue, &Commands::StorePreference},
    {"pref delete", "delete the entry", NOTHING, PreferenceKey, &Commands::DeletePreference},
};

// One subcommand per row, under its group's; choosing a verb records its row.
void AddVerbs(CLI::App& app, Invocation& invocation) {
    for (const Verb& verb : VERBS) {
        const std::string words = verb.words;
        // Walks down the groups: for "pref get" the space at 4 makes "pref" the parent and moves
        // start to 5, leaving "get" as the new name. A single word skips the loop and goes
        // directly under the app.
        CLI::App* parent = &app;
        size_t start = 0;
        for (size_t space; (space = words.find(' ', start)) != std::string::npos;
             start = space + 1) {
            // get_subcommand throws for a name not yet added, which is why a group's row must
            // precede its verbs.
            parent = parent->get_subcommand(words.substr(start, space - start));
        }
        CLI::App* command = parent->add_subcommand(words.substr(start), verb.description);
        if (verb.arguments != nullptr) verb.arguments(*command, invocation);
        // A row without a run function is a group. It demands exactly one verb below it, so
        // "tesral pref" alone is a usage error.
        if (verb.run == nullptr) {
            command->require_subcommand(1);
        } else {
            // The captured reference names the table row itself, which has static storage, so the
            // pointer stays valid after the app is destroyed.
            command->callback([&invocation, &verb] { invocation.verb = &verb; });
        }
    }
}

// Called by app.exit for real errors, whose text goes to stderr; help and version requests do not
// pass through here.
std::string FailureMessage(const CLI::App*, const CLI::Error& error) {
    return "tesral: " + std::string(error.what()) +
           "\nRun 'tesral --help' or 'tesral COMMAND --help' for more information.\n";
}

}  // namespace

// status is written only when the result is false. The Invocation may then be partly filled and is
// not meant to be run.
bool CommandLine::Parse(int argc, char** argv, Invocation& invocation, int& status) {
    CLI::App app("Sees and pokes the suite's message bus from a shell.", "tesral");
    app.fallthrough();  // the common options may also follow the command
    // At most one: a missing command is reported below, after CLI11 has had its say about
    // words it does not know, which is the likelier mistake.
    app.require_subcommand(0, 1);
    app.footer(FOOTER);
    app.failure_message(FailureMessage);
    app.set_version_flag("--version", std::string("tesral ") + TESRAL_TOOL_VERSION);
    // capture_default_str reads the field at this moment, so the help shows the value the caller's
    // Invocation came in with.
    app.add_option("--app-id", invocation.appId, "application id this process joins with")
        ->type_name("ID")
        ->capture_default_str()
        ->check([](const std::string& id) {
            return id.empty() ? std::string("the application id is empty") : std::string();
        });
    app.add_option("--timeout", invocation.timeoutSeconds,
                   "seconds to wait for the bus before giving up with status 3")
        ->type_name("SECONDS")
        ->capture_default_str()
        ->check(SECONDS);
    app.add_option("--address", invocation.address,
                   "the bus to use (a D-Bus address); default: TESRAL_BUS_ADDRESS, then the "
                   "session bus")
        ->type_name("ADDRESS");
    app.add_flag("-v,--verbose", invocation.verbose,
                 "show what the library and this command do, on stderr");

    // Must follow the app-wide settings above: a CLI11 subcommand copies fallthrough and the
    // footer from its parent when it is created, so later changes would not reach the verbs.
    AddVerbs(app, invocation);

    // The help and version exceptions derive from ParseError, so their handlers have to come
    // first; otherwise a request for help would end with the usage status.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        status = app.exit(e);
        return false;
    } catch (const CLI::CallForAllHelp& e) {
        status = app.exit(e);
        return false;
    } catch (const CLI::CallForVersion& e) {
        status = app.exit(e);
        return false;
    } catch (const CLI::ParseError& e) {
        // The return value is dropped on purpose, since CLI11 has a different code for each kind
        // of error and this command promises one status for them all.
        app.exit(e);
        status = USAGE;
        return false;
    }
    // Reached by "tesral" alone or with nothing but common options, which CLI11 accepts because
    // the minimum set above is 0.
    if (app.get_subcommands().empty()) {
        app.exit(CLI::RequiredError("a command"));
        status = USAGE;
        return false;
    }
    // A command was chosen, and a group without a verb would have failed above, so invocation.verb
    // points to a row that has a run function.
    return true;
}

}  // namespace tesral_tool
