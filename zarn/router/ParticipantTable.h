// The participants of the bus, in registration order. A participant is one registration of one
// connection for one service id; its endpoint id is the connection's unique bus name, which the
// bus never hands out twice, so it is unique and stable while the connection lives. Owned and
// used by the router's single event-loop thread only.
#ifndef ZARN_ROUTER_PARTICIPANT_TABLE_H
#define ZARN_ROUTER_PARTICIPANT_TABLE_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {
namespace router {

class ParticipantTable {
public:
    // The application id of a participant that has not dispatched anything yet.
    static const char* const UNKNOWN_APP_ID;
    // A connection may not hold more registrations than this, so that one peer cannot grow
    // the table without bound.
    static const size_t MAX_REGISTRATIONS_PER_CONNECTION = 256;

    // Who runs a connection, as the bus daemon said when it first called: pid and uid 0 and an
    // empty name when the daemon could not tell (the process had already gone, for one).
    struct Credentials {
        pid_t pid = 0;
        uid_t uid = 0;
        std::string processName;
    };

    struct Participant {
        std::string endPointId;
        std::string serviceId;
        std::string appId;
        Credentials credentials;
    };

    enum class AddResult { ADDED, ALREADY_REGISTERED, LIMIT_REACHED };

    // A second registration of the same pair keeps the first one, and its place.
    AddResult Add(const std::string& endPointId, const std::string& serviceId,
                  const Credentials& credentials);
    // The same without credentials (tests of the parts).
    AddResult Add(const std::string& endPointId, const std::string& serviceId);
    bool Remove(const std::string& endPointId, const std::string& serviceId);
    // Removes every registration of a connection that left the bus; returns how many.
    size_t RemoveConnection(const std::string& endPointId);
    // No-op when the pair is not registered; true when the application id changed.
    // The lookups take views, so that the router can ask with the texts of a bus message as
    // they are, without copying them.
    bool SetAppId(std::string_view endPointId, std::string_view serviceId, std::string_view appId);

    // Null when absent. The pointer is valid until the table next changes.
    const Participant* Find(std::string_view endPointId, std::string_view serviceId) const;
    // The participants of one service id, in registration order; valid until the table changes.
    std::vector<const Participant*> OfService(std::string_view serviceId) const;
    size_t Size() const { return m_participants.size(); }
    // In registration order; valid until the table changes.
    const Participant& At(size_t index) const { return m_participants[index]; }

private:
    std::vector<Participant> m_participants;
};

}  // namespace router
}  // namespace zarn

#endif  // ZARN_ROUTER_PARTICIPANT_TABLE_H
