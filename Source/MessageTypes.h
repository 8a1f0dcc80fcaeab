// The one table of the message types that the library knows: each type string (or, for the two
// payload families, the prefix that their type strings begin with), the kind of message it makes,
// and whether it is a request that the answering side of the bus answers to its sender alone.
//
// Header-only and free of dependencies (constexpr data and lookups over C++17 string_view), so
// that code which does not link the library, such as the service library, can include it as it
// is. The library keys its factory (MessageUtil::CreateMessageByType) by the same entries, and
// the class constants (ErrorMessage::TYPE and the others) are these texts. Read-only; any thread.
#ifndef TESRAL_MESSAGE_TYPES_H
#define TESRAL_MESSAGE_TYPES_H

#include <cstddef>
#include <string_view>

namespace orvix {
namespace tesral {
namespace impl {

enum class MessageKind {
    GET_END_POINTS,
    GET_APP_PATH,
    GET_TARGET_SPECIFIERS,
    IS_APP_INSTALLED,
    IS_APP_RUNNING,
    LAUNCH_APP,
    ERROR_MESSAGE,
    SUITE_MESSAGE,
    HOST_MESSAGE
};

struct MessageTypeInfo {
    const char* type;  // the exact type string, or the prefix of a family
    MessageKind kind;
    bool isPrefix;   // a family: every type string that begins with `type`
    bool isRequest;  // answered by the bus to its sender, never forwarded to other participants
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

// In the order in which a type is tested: the first entry that matches decides (the suite family
// comes before the host family, so "tesral.SuiteMessage.tesral.HostMessage.x" is a suite type).
inline constexpr MessageTypeInfo MESSAGE_TYPES[] = {
    {GET_END_POINTS_TYPE, MessageKind::GET_END_POINTS, false, true},
    {GET_APP_PATH_TYPE, MessageKind::GET_APP_PATH, false, true},
    {GET_TARGET_SPECIFIERS_TYPE, MessageKind::GET_TARGET_SPECIFIERS, false, true},
    {IS_APP_INSTALLED_TYPE, MessageKind::IS_APP_INSTALLED, false, true},
    {IS_APP_RUNNING_TYPE, MessageKind::IS_APP_RUNNING, false, true},
    {LAUNCH_APP_TYPE, MessageKind::LAUNCH_APP, false, true},
    {ERROR_MESSAGE_TYPE, MessageKind::ERROR_MESSAGE, false, false},
    {SUITE_MESSAGE_TYPE_PREFIX, MessageKind::SUITE_MESSAGE, true, false},
    {HOST_MESSAGE_TYPE_PREFIX, MessageKind::HOST_MESSAGE, true, false},
};
inline constexpr std::size_t MESSAGE_TYPE_COUNT = sizeof(MESSAGE_TYPES) / sizeof(MESSAGE_TYPES[0]);

// Exact, case-sensitive comparison; a family's prefix alone counts as one of its types.
constexpr bool MatchesMessageType(const MessageTypeInfo& info, std::string_view type) {
    const std::string_view known(info.type);
    return info.isPrefix ? type.substr(0, known.size()) == known : type == known;
}

// The entry that decides for a type string, or null for a type that the library does not know.
constexpr const MessageTypeInfo* FindMessageType(std::string_view type) {
    for (const MessageTypeInfo& info : MESSAGE_TYPES) {
        if (MatchesMessageType(info, type)) {
            return &info;
        }
    }
    return nullptr;
}

constexpr bool IsRequestType(std::string_view type) {
    // Without comparing addresses, which some compilers (with sanitizers) do not fold.
    for (const MessageTypeInfo& info : MESSAGE_TYPES) {
        if (MatchesMessageType(info, type)) {
            return info.isRequest;
        }
    }
    return false;
}

}  // namespace impl
}  // namespace tesral
}  // namespace orvix

#endif  // TESRAL_MESSAGE_TYPES_H
