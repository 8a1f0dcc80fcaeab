// What must be in place before tesral talks to the bus. The library reports none of these
// itself (a missing bus only shows as answers that never come), so they are checked first, to
// say in one line which one is missing instead of waiting out the timeout.
#ifndef TESRAL_TOOL_PREREQUISITES_H
#define TESRAL_TOOL_PREREQUISITES_H

#include <string>

namespace tesral_tool {

class Prerequisites {
public:
    // Points the library at the bus named by `address` (--address) or else by
    // TESRAL_BUS_ADDRESS, by setting DBUS_SESSION_BUS_ADDRESS for this process; without
    // either, the session bus stays the one the environment names. Called before anything
    // connects.
    static void ChooseBus(const std::string& address);
    // Throws ToolError with status 3 when there is no session bus address or the service
    // library file is missing.
    static void Check();
    // The service library's path as the library will open it, for messages.
    static std::string DescribeServiceLibrary();
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_PREREQUISITES_H
