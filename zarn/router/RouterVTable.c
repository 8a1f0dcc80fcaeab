#include "RouterVTable.h"

/* Every method checks its caller's uid itself, so none needs sd-bus's privilege check. */
#define ZARN_OBJECT_METHOD(member, signature, in_names, result, out_names, function)             \
    SD_BUS_METHOD_WITH_NAMES(member, signature, in_names, result, out_names, zarn_router_method, \
                             SD_BUS_VTABLE_UNPRIVILEGED),

const sd_bus_vtable zarn_router_vtable[] = {
    SD_BUS_VTABLE_START(0),
    ZARN_ROUTER_METHODS(ZARN_OBJECT_METHOD) SD_BUS_SIGNAL_WITH_NAMES(
        ZARN_EVENT_SIGNAL, ZARN_EVENT_SIGNATURE,
        SD_BUS_PARAM(service_id) SD_BUS_PARAM(type) SD_BUS_PARAM(scope) SD_BUS_PARAM(app_id)
            SD_BUS_PARAM(aux_text1) SD_BUS_PARAM(data) SD_BUS_PARAM(aux_number)
                SD_BUS_PARAM(aux_text2) SD_BUS_PARAM(sequence),
        0),
    SD_BUS_VTABLE_END};
