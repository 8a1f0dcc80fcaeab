/*
 * Keeps, for each receiver and service, the events sent but not yet reported consumed, so that a
 * sender can ask whether there is room before it sends more. Sent adds to these records and
 * Consumed takes away. Only Consumed creates a record: a receiver that has never reported on a
 * service is not counted and holds nobody up.
 */
#include "FlowWindow.h"

namespace zarn {
namespace launcher {

template <typename Receivers, typename Visit>
void FlowWindow::ForEachTarget(Receivers& receivers, const std::string& serviceId,
                               const std::vector<std::string>* destinations, Visit visit) {
    // Null destinations mean a broadcast, which reaches every receiver with a record for the
    // service; a list reaches only those it names, and unknown names are skipped.
    if (destinations == nullptr) {
        for (auto& receiver : receivers) {
            auto service = receiver.second.find(serviceId);
            if (service != receiver.second.end()) {
                visit(receiver.first, service->second);
            }
        }
        return;
    }
    for (const std::string& destination : *destinations) {
        auto receiver = receivers.find(destination);
        if (receiver == receivers.end()) {
            continue;
        }
        auto service = receiver->second.find(serviceId);
        if (service != receiver->second.end()) {
            visit(receiver->first, service->second);
        }
    }
}

bool FlowWindow::HasRoom(const std::string& serviceId,
                         const std::vector<std::string>* destinations) const {
    bool room = true;
    ForEachTarget(
        m_receivers, serviceId, destinations,
        [&room](const std::string&, const Pending& pending) { room = room && !pending.Full(); });
    return room;
}

void FlowWindow::Sent(const std::string& serviceId, const std::vector<std::string>* destinations,
                      uint64_t sequence, size_t bytes) {
    if (destinations != nullptr && destinations->empty()) {
        return;  // nothing went by the bus
    }
    SentOn& sent = m_sent[serviceId];
    sent.last = sequence;
    if (destinations == nullptr) {
        sent.broadcast = true;
    } else {
        sent.addressed.insert(destinations->begin(), destinations->end());
    }
    ForEachTarget(m_receivers, serviceId, destinations, [&](const std::string&, Pending& pending) {
        pending.events.emplace_back(sequence, bytes);
        pending.bytes += bytes;
    });
}

bool FlowWindow::Consumed(const std::string& receiver, const std::string& serviceId,
                          uint64_t sequence) {
    // A report is refused if it is ahead of the last event sent, or comes from a receiver the
    // service never sent to, so neither can create a record.
    auto sent = m_sent.find(serviceId);
    if (sent == m_sent.end() || sequence > sent->second.last ||
        (!sent->second.broadcast && sent->second.addressed.count(receiver) == 0)) {
        return false;
    }
    Pending& pending = m_receivers[receiver][serviceId];
    // A report covers everything up to its number: with 5, 6 and 7 pending, 6 leaves only 7. A
    // repeated report removes nothing. This relies on sequences being added in ascending order.
    while (!pending.events.empty() && pending.events.front().first <= sequence) {
        pending.bytes -= pending.events.front().second;
        pending.events.pop_front();
    }
    return true;
}

void FlowWindow::Forget(const std::string& receiver) {
    m_receivers.erase(receiver);
    // The broadcast mark stays, so after a broadcast the receiver's next valid report starts an
    // empty record.
    for (auto& sent : m_sent) {
        sent.second.addressed.erase(receiver);
    }
}

void FlowWindow::ForgetBlocking(const std::string& serviceId,
                                const std::vector<std::string>* destinations) {
    // Names are collected first because Forget erases from the map being walked. It drops the
    // receiver's records for all services, not just this one.
    std::vector<std::string> blocking;
    ForEachTarget(m_receivers, serviceId, destinations,
                  [&](const std::string& receiver, Pending& pending) {
                      if (pending.Full()) {
                          blocking.push_back(receiver);
                      }
                  });
    for (const std::string& receiver : blocking) {
        Forget(receiver);
    }
}

}  // namespace launcher
}  // namespace zarn
