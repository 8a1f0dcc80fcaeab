// A stand-in for the router that makes a push cross a request every time: it takes every call
// (replying with nothing), and to each request for the endpoint list it sends, in this order, a
// pushed list made before the request was taken (the asker still "UNKNOWN"), the reply, and the
// answer (the asker with the application id of its request). The real router sends the same
// three in that order whenever its push timer fires just before it reads a request.
#include <systemd/sd-bus.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "BusContract.h"

namespace {

using zarn::bus::Event;
using zarn::bus::MessageRef;

std::string List(const char* self, const char* appId) {
    const std::string endPoint = std::string("<endPoint><endPointId>") + self +
                                 "</endPointId><appId>" + appId + "</appId></endPoint>";
    return "<data><result><source>" + endPoint + "</source><endPoints>" + endPoint +
           "</endPoints></result></data>";
}

int SendList(sd_bus* bus, const char* destination, const char* serviceId, const std::string& body) {
    Event event;
    event.serviceId = serviceId;
    event.type = "tesral.GetEndPoints";
    event.appId = ZARN_ROUTER_APP_ID;
    event.data = body.data();
    event.dataSize = body.size();
    MessageRef signal;
    int r = zarn::bus::NewEventSignal(bus, ZARN_ROUTER_PATH, ZARN_ROUTER_INTERFACE, destination,
                                      event, signal);
    return r < 0 ? r : sd_bus_send(bus, signal.Get(), nullptr);
}

int OnCall(sd_bus_message* m, void*, sd_bus_error*) {
    uint8_t type = 0;
    if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) {
        return 0;
    }
    sd_bus* bus = sd_bus_message_get_bus(m);
    const char* sender = sd_bus_message_get_sender(m);
    Event request;
    const bool asksForList = sd_bus_message_is_method_call(m, ZARN_ROUTER_INTERFACE, "Dispatch") &&
                             zarn::bus::ReadDispatch(m, request) >= 0 &&
                             std::strcmp(request.type, "tesral.GetEndPoints") == 0;
    if (asksForList) {
        SendList(bus, sender, request.serviceId, List(sender, "UNKNOWN"));
    }
    int r = sd_bus_reply_method_return(m, nullptr);
    if (asksForList) {
        SendList(bus, sender, request.serviceId, List(sender, request.appId));
    }
    return r < 0 ? r : 1;
}

}  // namespace

int main() {
    zarn::bus::BusRef bus;
    if (sd_bus_open_user(bus.Out()) < 0 ||
        sd_bus_add_object(bus.Get(), nullptr, ZARN_ROUTER_PATH, &OnCall, nullptr) < 0 ||
        sd_bus_request_name(bus.Get(), ZARN_ROUTER_NAME, 0) < 0) {
        std::fprintf(stderr, "crossing router: cannot serve %s\n", ZARN_ROUTER_NAME);
        return 1;
    }
    for (;;) {
        int r = sd_bus_process(bus.Get(), nullptr);
        if (r < 0) {
            return 0;  // the bus went away
        }
        if (r == 0 && sd_bus_wait(bus.Get(), UINT64_MAX) < 0) {
            return 0;
        }
    }
}
