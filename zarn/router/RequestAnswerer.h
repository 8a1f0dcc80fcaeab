// Builds the router's answers to the requests. It reads each request body and writes each
// answer body with the library's own reader and writer of that body (the classes use the same
// ones), so answers read back exactly as the dispatcher expects. A
// request whose body cannot be read is answered with an error message instead. Borrows the
// participant table and the registry, which must outlive it; used by the router's single
// event-loop thread only.
#ifndef ZARN_ROUTER_REQUEST_ANSWERER_H
#define ZARN_ROUTER_REQUEST_ANSWERER_H

#include <string>

#include "AppRegistry.h"
#include "ParticipantTable.h"

namespace zarn {
namespace router {

class RequestAnswerer {
public:
    // Codes in the <fault> of the router's error answers.
    enum FaultCode : int { UNREADABLE_REQUEST = 1, NOT_A_REQUEST = 2 };

    // The request's type decides its answer.
    struct Request {
        std::string serviceId;
        std::string type;
        std::string data;
        // The requester: its endpoint id and the application id it dispatched with.
        std::string endPointId;
        std::string appId;
    };

    struct Answer {
        std::string type;
        std::string data;
    };

    RequestAnswerer(const ParticipantTable& participants, const AppRegistry& registry);

    // The answer that the registry's row for the request's type names (TESRAL_MESSAGE_TYPES;
    // the answer functions live in the source file): an error message for a type that is not
    // a request.
    Answer Respond(const Request& request) const;

    // The body of an error message: <error> with the text, <fault><code>N</code></fault>.
    static std::string ErrorBody(const std::string& error, int code);

private:
    const ParticipantTable& m_participants;
    const AppRegistry& m_registry;
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_REQUEST_ANSWERER_H
