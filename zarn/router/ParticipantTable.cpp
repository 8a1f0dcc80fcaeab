/*
 * Keeps the registrations in one vector and answers lookups by scanning it from the front. Add
 * turns away a pair of endpoint and service id that is already present, so a pair occurs once and
 * the single lookups may stop at their first match. New entries go to the end and removals close
 * the gap without reordering, which keeps registration order. Because the vector moves its
 * elements, a pointer from Find or OfService must not be kept across an Add or a removal.
 */
#include "ParticipantTable.h"

#include <algorithm>

namespace zarn {
namespace router {

const char* const ParticipantTable::UNKNOWN_APP_ID = "UNKNOWN";

ParticipantTable::AddResult ParticipantTable::Add(const std::string& endPointId,
                                                  const std::string& serviceId) {
    return Add(endPointId, serviceId, Credentials());
}

ParticipantTable::AddResult ParticipantTable::Add(const std::string& endPointId,
                                                  const std::string& serviceId,
                                                  const Credentials& credentials) {
    // Counted in the same pass that looks for the pair, so a repeat is recognised before the limit
    // is judged: a connection holding 256 gets ALREADY_REGISTERED for a pair it has and
    // LIMIT_REACHED for a new one.
    size_t ofConnection = 0;
    for (const Participant& participant : m_participants) {
        if (participant.endPointId == endPointId) {
            if (participant.serviceId == serviceId) {
                return AddResult::ALREADY_REGISTERED;
            }
            ++ofConnection;
        }
    }
    if (ofConnection >= MAX_REGISTRATIONS_PER_CONNECTION) {
        return AddResult::LIMIT_REACHED;
    }
    m_participants.push_back(Participant{endPointId, serviceId, UNKNOWN_APP_ID, credentials});
    return AddResult::ADDED;
}

bool ParticipantTable::Remove(const std::string& endPointId, const std::string& serviceId) {
    auto found = std::find_if(
        m_participants.begin(), m_participants.end(), [&](const Participant& participant) {
            return participant.endPointId == endPointId && participant.serviceId == serviceId;
        });
    if (found == m_participants.end()) {
        return false;
    }
    m_participants.erase(found);
    return true;
}

size_t ParticipantTable::RemoveConnection(const std::string& endPointId) {
    size_t before = m_participants.size();
    // remove_if moves the kept entries forward in their order and erase cuts off the tail: with 5
    // entries of which 2 match, 3 stay and the result is 2.
    m_participants.erase(std::remove_if(m_participants.begin(), m_participants.end(),
                                        [&](const Participant& participant) {
                                            return participant.endPointId == endPointId;
                                        }),
                         m_participants.end());
    return before - m_participants.size();
}

// False means either an unknown pair or an id that was already set; Find tells the two apart.
bool ParticipantTable::SetAppId(std::string_view endPointId, std::string_view serviceId,
                                std::string_view appId) {
    for (Participant& participant : m_participants) {
        if (participant.endPointId == endPointId && participant.serviceId == serviceId) {
            if (participant.appId == appId) {
                return false;
            }
            participant.appId = appId;
            return true;
        }
    }
    return false;
}

const ParticipantTable::Participant* ParticipantTable::Find(std::string_view endPointId,
                                                            std::string_view serviceId) const {
    for (const Participant& participant : m_participants) {
        if (participant.endPointId == endPointId && participant.serviceId == serviceId) {
            return &participant;
        }
    }
    return nullptr;
}

std::vector<const ParticipantTable::Participant*> ParticipantTable::OfService(
    std::string_view serviceId) const {
    std::vector<const Participant*> result;
    for (const Participant& participant : m_participants) {
        if (participant.serviceId == serviceId) {
            result.push_back(&participant);
        }
    }
    return result;
}

}  // namespace router
}  // namespace zarn
