// Carries out one parsed command line against the bus and returns its exit status; failures
// leave the verbs as ToolError and end here. Each verb runs on the calling thread under a
// Watchdog of the invocation's timeout (monitor only while it joins and leaves), prints its
// whole answer in one write, and leaves the bus before returning.
#ifndef TESRAL_TOOL_COMMANDS_H
#define TESRAL_TOOL_COMMANDS_H

#include <VxServiceManagerAPI.h>

#include <chrono>
#include <memory>
#include <string>

#include "BusClient.h"
#include "Invocation.h"
#include "PayloadSource.h"
#include "Watchdog.h"

namespace tesral_tool {

// What Commands::Run prepares for one verb: the clock that bounds it and, for a verb that needs
// the bus, the client that joined it. The client is released first, so that leaving the bus is
// bounded too, and after the verb's last report, which leaving never delays.
struct Session {
    Watchdog& Clock() { return *watchdog; }
    BusClient& Client() { return *client; }

    std::unique_ptr<Watchdog> watchdog;
    std::unique_ptr<BusClient> client;
};

class Commands {
public:
    explicit Commands(const Invocation& invocation) : m_invocation(invocation) {}

    // Runs the verb the invocation chose.
    int Run();

    // The verbs' functions, as the verb table (CommandLine.cpp) names them.
    int Endpoints(Session& session);
    int SendHost(Session& session);
    int SendSuite(Session& session);
    int Monitor(Session& session);
    int Running(Session& session);
    int Installed(Session& session);
    int Path(Session& session);
    int Specifiers(Session& session);
    int Launch(Session& session);
    int GetPreference(Session& session);
    int StorePreference(Session& session);
    int DeletePreference(Session& session);
    int Wait(Session& session);

private:
    // How often wait asks for the endpoint list.
    static constexpr std::chrono::milliseconds WAIT_POLL{100};

    // Throws ToolError (REFUSED) for what the bus would refuse: the router's application id, a
    // text it cannot carry.
    void CheckRefusals() const;
    PayloadSource ReadPayload() const;
    // Refuses a message too large for the bus, sends it, and ends the verb.
    int Send(Session& session, const orvix::tesral::api::TesralMessage& message);
    // A yes-or-no answer about m_invocation.specifier: a word, or JSON {"specifier", key}.
    int Answer(Session& session, bool yes, const char* key, const char* word, const char* notWord);
    // The service library's answer to a preference call, as an exit status and output.
    static int Stored(Session& session, const zarn::servicemgr::api::Status& status,
                      const std::string& output);
    // Marks the answer as in, then writes `output` to stdout in one piece.
    static int Finish(Watchdog& watchdog, int status, const std::string& output);
    // The same for a failure: its one line goes to stderr.
    static int Fail(Watchdog& watchdog, int status, const std::string& message);
    // The session's clock, started again when the verb stopped it.
    Watchdog& Rearmed(Session& session) const;

    const Invocation& m_invocation;
    // Read, or for a file opened and measured, before the bus is asked anything.
    std::shared_ptr<const PayloadSource> m_payload = std::make_shared<const PayloadSource>();
};

}  // namespace tesral_tool

#endif  // TESRAL_TOOL_COMMANDS_H
