/*
 * Writes and reads an event's fields in one fixed order: head, body, tail. AppendHead and ReadHead
 * do the part that Dispatch and the Event signal share, and the Event functions go on with the
 * tail from where those stopped. A negative result from sd-bus ends the sequence and is returned
 * as it is.
 */
#include "BusContract.h"

namespace zarn {
namespace bus {

namespace {

// The element type of the body's array, as its piece of the signature says.
constexpr char DATA_ELEMENT = ZARN_EVENT_DATA[1];
// With "ay" the element is 'y', and the size of 3 counts two letters and the NUL.
static_assert(ZARN_EVENT_DATA[0] == 'a' && sizeof(ZARN_EVENT_DATA) == 3,
              "the body is one array of a basic type");

int AppendHead(sd_bus_message* message, const Event& event) {
    int r = sd_bus_message_append(message, ZARN_EVENT_HEAD, event.serviceId, event.type,
                                  event.scope, event.appId, event.auxText1);
    // The body travels as bytes: the bus checks nothing in it, and it need not be UTF-8.
    return r < 0 ? r
                 : sd_bus_message_append_array(message, DATA_ELEMENT, event.data, event.dataSize);
}

// The fields are filled as they are read, so after a failure the event may be partly overwritten
// and only a non-negative result makes it usable.
int ReadHead(sd_bus_message* message, Event& event) {
    int r = sd_bus_message_read(message, ZARN_EVENT_HEAD, &event.serviceId, &event.type,
                                &event.scope, &event.appId, &event.auxText1);
    if (r >= 0) {
        r = sd_bus_message_read_array(message, DATA_ELEMENT, &event.data, &event.dataSize);
    }
    // An empty body gets the address of a static string, whatever pointer sd-bus left.
    if (r >= 0 && event.dataSize == 0) {
        event.data = "";
    }
    return r;
}

}  // namespace

int AppendDispatch(sd_bus_message* message, const Event& event) {
    return AppendHead(message, event);
}

int ReadDispatch(sd_bus_message* message, Event& event) {
    return ReadHead(message, event);
}

int AppendEvent(sd_bus_message* message, const Event& event) {
    int r = AppendHead(message, event);
    return r < 0 ? r
                 : sd_bus_message_append(message, ZARN_EVENT_TAIL, event.auxNumber, event.auxText2,
                                         event.sequence);
}

int ReadEvent(sd_bus_message* message, Event& event) {
    int r = ReadHead(message, event);
    return r < 0 ? r
                 : sd_bus_message_read(message, ZARN_EVENT_TAIL, &event.auxNumber, &event.auxText2,
                                       &event.sequence);
}

// A failure after the signal is created leaves an incomplete message in `signal`, so callers go by
// the result, not by whether the handle is set.
int NewEventSignal(sd_bus* bus, const char* path, const char* interface, const char* destination,
                   const Event& event, MessageRef& signal) {
    int r = sd_bus_message_new_signal(bus, signal.Out(), path, interface, ZARN_EVENT_SIGNAL);
    if (r >= 0 && destination != nullptr) {
        r = sd_bus_message_set_destination(signal.Get(), destination);
    }
    return r < 0 ? r : AppendEvent(signal.Get(), event);
}

}  // namespace bus
}  // namespace zarn
