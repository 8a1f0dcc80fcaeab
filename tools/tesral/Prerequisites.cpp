/*
 * Settles which session bus this process uses and checks that the bus address and the service
 * library are there. ChooseBus passes its choice on only through the environment, which
 * CheckBusAddress reads, so it has to run before Check. A failed check throws UNAVAILABLE; what
 * was found goes to the verbose log.
 */
#include "Prerequisites.h"

#include <VxServiceManagerAPI.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "ToolError.h"
#include "Verbose.h"

namespace tesral_tool {

namespace {

// A variable set to nothing counts as unset, so an empty one falls through to the next source.
const char* NonEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

// The service library connects to the address in DBUS_SESSION_BUS_ADDRESS and, without one,
// to the bus socket in XDG_RUNTIME_DIR, as every session bus client does.
void CheckBusAddress() {
    // An explicit address is only reported, not tried, and XDG_RUNTIME_DIR is then not looked at.
    if (const char* address = NonEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        Verbose::Say(std::string("session bus at ") + address);
        return;
    }
    const char* runtime = NonEmpty("XDG_RUNTIME_DIR");
    if (runtime == nullptr) {
        throw ToolError(UNAVAILABLE,
                        "no session bus address: none of --address, TESRAL_BUS_ADDRESS, "
                        "DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR is set");
    }
    const std::string socket = std::string(runtime) + "/bus";
    struct stat status;
    if (stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        throw ToolError(UNAVAILABLE,
                        "no session bus address: DBUS_SESSION_BUS_ADDRESS is not set "
                        "and there is no " +
                            socket);
    }
    Verbose::Say("session bus at " + socket);
}

}  // namespace

void Prerequisites::ChooseBus(const std::string& address) {
    std::string chosen = address;
    const char* from = "--address";
    if (chosen.empty()) {
        if (const char* variable = NonEmpty("TESRAL_BUS_ADDRESS")) {
            chosen = variable;
            from = "TESRAL_BUS_ADDRESS";
        }
    }
    if (chosen.empty()) return;
    // The service library connects to the session bus the environment names.
    setenv("DBUS_SESSION_BUS_ADDRESS", chosen.c_str(), 1);
    // A process started by a bus can inherit that bus's address here; left set, it could lead a
    // client there instead of to the chosen bus.
    unsetenv("DBUS_STARTER_ADDRESS");
    Verbose::Say(std::string("bus from ") + from);
}

std::string Prerequisites::DescribeServiceLibrary() {
    std::string path = zarn::servicemgr::api::GetLibraryPath();
    if (std::filesystem::path(path).is_absolute()) return path;
    // The error code keeps current_path from throwing; on failure the directory is merely blank in
    // the message.
    std::error_code ignored;
    return path + " (relative to " + std::filesystem::current_path(ignored).string() + ")";
}

void Prerequisites::Check() {
    CheckBusAddress();
    if (!zarn::servicemgr::api::isServiceManagerInstalled()) {
        throw ToolError(UNAVAILABLE, "service library not found at " + DescribeServiceLibrary());
    }
    Verbose::Say("service library " + DescribeServiceLibrary());
}

}  // namespace tesral_tool
