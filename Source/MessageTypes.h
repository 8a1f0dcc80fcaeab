// The one registry of the message types that the library knows, one row per type: its kind, its
// type string (or, for the two payload families, the prefix their type strings begin with), its
// class, whether it is one exact type or a family, the path it takes on the bus, the function of
// the router's RequestAnswerer that answers it, and the verb of the tesral command that sends it
// (null where there is none). Everything that depends on a type is derived from these rows: the
// factory (MessageUtil::CreateMessageByType), the router's answers, the service library's path
// for an event, and the command's verbs. A new request type is one class, one row and one answer
// function.
//
// The list is an X-macro, so that each user expands only the columns it knows: the class and
// answer columns are names, resolved only where they are expanded. Header-only and free of
// dependencies (constexpr data and lookups over C++17 string_view), so that code which does not
// link the library, such as the service library and the command, can include it as it is.
// Read-only; any thread.
#ifndef TESRAL_MESSAGE_TYPES_H
#define TESRAL_MESSAGE_TYPES_H

#include <cstddef>
#include <string_view>

// X(kind, type string, class, EXACT or FAMILY, path, answer, verb), in the order in which a type
// is tested: the first row that matches decides (the suite family comes before the host family,
// so "tesral.SuiteMessage.tesral.HostMessage.x" is a suite type).
#define TESRAL_MESSAGE_TYPES(X)                                                                  \
    X(GET_END_POINTS, GET_END_POINTS_TYPE, impl::GetEndPointsMessage, EXACT, ROUTER, EndPoints,  \
      "endpoints")                                                                               \
    X(GET_APP_PATH, GET_APP_PATH_TYPE, api::GetAppPathMessage, EXACT, ROUTER, AppPath, "path")   \
    X(GET_TARGET_SPECIFIERS, GET_TARGET_SPECIFIERS_TYPE, api::GetTargetSpecifiersMessage, EXACT, \
      ROUTER, Specifiers, "specifiers")                                                          \
    X(IS_APP_INSTALLED, IS_APP_INSTALLED_TYPE, api::IsAppInstalledMessage, EXACT, ROUTER,        \
      Installed, "installed")                                                                    \
    X(IS_APP_RUNNING, IS_APP_RUNNING_TYPE, api::IsAppRunningMessage, EXACT, ROUTER, Running,     \
      "running")                                                                                 \
    X(LAUNCH_APP, LAUNCH_APP_TYPE, api::LaunchAppMessage, EXACT, ROUTER, Launch, "launch")       \
    X(ERROR_MESSAGE, ERROR_MESSAGE_TYPE, api::ErrorMessage, EXACT, BROADCAST, NotARequest,       \
      nullptr)                                                                                   \
    X(SUITE_MESSAGE, SUITE_MESSAGE_TYPE_PREFIX, api::SuiteMessage, FAMILY, DESTINATIONS,         \
      NotARequest, "send suite")                                                                 \
    X(HOST_MESSAGE, HOST_MESSAGE_TYPE_PREFIX, api::HostMessage, FAMILY, BROADCAST, NotARequest,  \
      "send host")

namespace orvix {
namespace tesral {
namespace impl {

#define TESRAL_MESSAGE_KIND(kind, type, Class, match, path, answer, verb) kind,
enum class MessageKind { TESRAL_MESSAGE_TYPES(TESRAL_MESSAGE_KIND) };
#undef TESRAL_MESSAGE_KIND

// One exact type string, or a family: every type string that begins with the row's text.
enum class MessageMatch { EXACT, FAMILY };

// Where an event of the type goes on the bus.
enum class MessagePath {
    // A request: to the router, which answers its sender alone; never forwarded, since every
    // dispatcher takes an incoming answer of these types as its own.
    ROUTER,
    // To the destinations its body names, or to every other participant when it names none.
    DESTINATIONS,
    // To every other participant of the service.
    BROADCAST
};

struct MessageTypeInfo {
    const char* type;  // the exact type string, or the prefix of a family
    MessageKind kind;
    MessageMatch match;
    MessagePath path;
    const char* verb;  // the tesral command's verb, or null

    constexpr bool IsFamily() const { return match == MessageMatch::FAMILY; }
    // Answered by the router to its sender, never forwarded to other participants.
    constexpr bool IsRequest() const { return path == MessagePath::ROUTER; }
};

inline constexpr char GET_END_POINTS_TYPE[] = "tesral.GetEndPoints";
inline constexpr char GET_APP_PATH_TYPE[] = "tesral.GetAppPath";
inline constexpr char GET_TARGET_SPECIFIERS_TYPE[] = "tesral.GetTargetSpecifiers";
inline constexpr char IS_APP_INSTALLED_TYPE[] = "tesral.IsAppInstalled";
inline constexpr char IS_APP_RUNNING_TYPE[] = "tesral.IsAppRunning";
inline constexpr char LAUNCH_APP_TYPE[] = "tesral.LaunchApp";
inline constexpr char ERROR_MESSAGE_TYPE[] = "tesral.ErrorMessage";
inline constexpr char SUITE_MESSAGE_TYPE_PREFIX[] = "tesral.SuiteMessage.";
inline constexpr char HOST_MESSAGE_TYPE_PREFIX[] = "tesral.HostMessage.";

#define TESRAL_MESSAGE_TYPE_INFO(kind, type, Class, match, path, answer, verb) \
    {type, MessageKind::kind, MessageMatch::match, MessagePath::path, verb},
inline constexpr MessageTypeInfo MESSAGE_TYPES[] = {TESRAL_MESSAGE_TYPES(TESRAL_MESSAGE_TYPE_INFO)};
#undef TESRAL_MESSAGE_TYPE_INFO
inline constexpr std::size_t MESSAGE_TYPE_COUNT = sizeof(MESSAGE_TYPES) / sizeof(MESSAGE_TYPES[0]);

// Exact, case-sensitive comparison; a family's prefix alone counts as one of its types.
constexpr bool MatchesMessageType(const MessageTypeInfo& info, std::string_view type) {
    const std::string_view known(info.type);
    return info.IsFamily() ? type.substr(0, known.size()) == known : type == known;
}

// The row that decides for a type string, or null for a type that the library does not know.
constexpr const MessageTypeInfo* FindMessageType(std::string_view type) {
    for (const MessageTypeInfo& info : MESSAGE_TYPES) {
        if (MatchesMessageType(info, type)) {
            return &info;
        }
    }
    return nullptr;
}

// The row of a kind; every kind has one, at its own place.
constexpr const MessageTypeInfo& MessageTypeOf(MessageKind kind) {
    return MESSAGE_TYPES[static_cast<std::size_t>(kind)];
}

// Where an event of this type goes; a type that the library does not know is passed on to
// every other participant, whose dispatchers drop it.
constexpr MessagePath PathOf(std::string_view type) {
    // Without comparing addresses, which some compilers (with sanitizers) do not fold.
    for (const MessageTypeInfo& info : MESSAGE_TYPES) {
        if (MatchesMessageType(info, type)) {
            return info.path;
        }
    }
    return MessagePath::BROADCAST;
}

constexpr bool IsRequestType(std::string_view type) {
    return PathOf(type) == MessagePath::ROUTER;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_MESSAGE_TYPES_H
