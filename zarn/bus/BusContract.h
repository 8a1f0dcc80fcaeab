// The contract of the suite's bus as launcher and router speak it: the names (BusSignatures.h)
// and the one way to append and read an event. An Event signal carries
// (service_id, type, scope, app_id, aux_text1, data, aux_number, aux_text2, sequence); the
// router's Dispatch method takes its first six fields. Stateless; any thread may call it on a
// message it owns.
#ifndef ZARN_BUS_BUSCONTRACT_H
#define ZARN_BUS_BUSCONTRACT_H

#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>

#include "BusSignatures.h"
#include "UniqueHandle.h"

namespace zarn {
namespace bus {

using BusRef = UniqueRef<sd_bus, sd_bus_flush_close_unref>;
using MessageRef = UniqueRef<sd_bus_message, sd_bus_message_unref>;
using SlotRef = UniqueRef<sd_bus_slot, sd_bus_slot_unref>;
using CredsRef = UniqueRef<sd_bus_creds, sd_bus_creds_unref>;

// The fields of one event. Read fields point into the message they were read from and live
// as long as it; data holds the body's bytes without a terminator (never null once read).
struct Event {
    const char* serviceId = "";
    const char* type = "";
    int32_t scope = 0;
    const char* appId = "";
    const char* auxText1 = "";
    const void* data = "";
    size_t dataSize = 0;
    int32_t auxNumber = 0;
    const char* auxText2 = "";
    // The sender's running number of the events it sent (participants; 0 from the router).
    uint64_t sequence = 0;
};

// The bus's own limits: an array (the body) holds at most 64 MiB, a message at most 128 MiB.
constexpr size_t MAX_ARRAY_BYTES = 64u * 1024u * 1024u;
constexpr size_t MAX_MESSAGE_BYTES = 128u * 1024u * 1024u;
// The router's limit for each short text of a call (service id, type, application id, ...).
constexpr size_t MAX_TEXT_BYTES = 4096u;
// Room for the header and the other fields of an Event when its texts fit their limits.
constexpr size_t MESSAGE_OVERHEAD_BYTES = 64u * 1024u;

// Negative errno on failure, as sd-bus reports it.
int AppendDispatch(sd_bus_message* message, const Event& event);
int ReadDispatch(sd_bus_message* message, Event& event);
int AppendEvent(sd_bus_message* message, const Event& event);
int ReadEvent(sd_bus_message* message, Event& event);

// A new Event signal from `path` on `interface`; unicast when destination is not null.
int NewEventSignal(sd_bus* bus, const char* path, const char* interface, const char* destination,
                   const Event& event, MessageRef& signal);

}  // namespace bus
}  // namespace zarn

#endif  // ZARN_BUS_BUSCONTRACT_H
