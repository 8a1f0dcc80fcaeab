#include "RouterVTable.h"

/* Every method checks its caller's uid itself, so none needs sd-bus's privilege check. */
#define ZARN_OBJECT_METHOD(member, signature, in_names, result, out_names, function)             \
    SD_BUS_METHOD_WITH_NAMES(member, signature, in_names, result, out_names, zarn_router_method, \
                             SD_BUS_VTABLE_UNPRIVILEGED),

/* clang-format off */
const sd_bus_vtable zarn_router_vtable[] = {
    SD_BUS_VTABLE_START(0),
    ZARN_ROUTER_METHODS(ZARN_OBJECT_METHOD)
    SD_BUS_SIGNAL_WITH_NAMES(ZARN_EVENT_SIGNAL, ZARN_EVENT_SIGNATURE,
                             ZARN_EVENT_HEAD_NAMES ZARN_EVENT_DATA_NAMES ZARN_EVENT_TAIL_NAMES, 0),
    SD_BUS_VTABLE_END};
/* clang-format on */
