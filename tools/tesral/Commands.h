// Carries out one parsed command line against the bus and returns its exit status; failures
// leave as ToolError. Each command runs on the calling thread under a Watchdog of the
// invocation's timeout (monitor only while it joins), prints its whole answer in one write,
// and leaves the bus before returning.
#ifndef TESRAL_TOOL_COMMANDS_H
#define TESRAL_TOOL_COMMANDS_H

#include <string>

#include "BusClient.h"
#include "Invocation.h"
#include "Watchdog.h"

namespace tesral_tool {

class Commands {
public:
    explicit Commands(const Invocation& invocation) : m_invocation(invocation) {}

    int Run();

private:
    int Endpoints(Watchdog& watchdog, BusClient& client);
    int Send(Watchdog& watchdog, BusClient& client);
    int Monitor();
    int Question(Watchdog& watchdog, BusClient& client);
    int Specifiers(Watchdog& watchdog, BusClient& client);
    int Preference(Watchdog& watchdog);

    std::string ReadPayload() const;
    // Marks the answer as in, then writes `output` to stdout in one piece.
    static int Finish(Watchdog& watchdog, int status, const std::string& output);
    // The same for a failure: its one line goes to stderr.
    static int Fail(Watchdog& watchdog, int status, const std::string& message);

    const Invocation& m_invocation;
    std::string m_payload;
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_COMMANDS_H
