#include "RouterVTable.h"

/* Every method checks its caller's uid itself, so none needs sd-bus's privilege check. */
#define ZARN_METHOD(member, signature, in_names, result, out_names, handler)          \
    SD_BUS_METHOD_WITH_NAMES(member, signature, in_names, result, out_names, handler, \
                             SD_BUS_VTABLE_UNPRIVILEGED)

const sd_bus_vtable zarn_router_vtable[] = {
    SD_BUS_VTABLE_START(0),
    ZARN_METHOD("Register", "s", SD_BUS_PARAM(service_id), "", "", zarn_router_register),
    ZARN_METHOD("Unregister", "s", SD_BUS_PARAM(service_id), "", "", zarn_router_unregister),
    ZARN_METHOD("Dispatch", "ssissay",
                SD_BUS_PARAM(service_id) SD_BUS_PARAM(type) SD_BUS_PARAM(scope) SD_BUS_PARAM(app_id)
                    SD_BUS_PARAM(aux_text1) SD_BUS_PARAM(data),
                "", "", zarn_router_dispatch),
    ZARN_METHOD("Login", "sssbb",
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3) SD_BUS_PARAM(flag)
                    SD_BUS_PARAM(product_cycle),
                "is", SD_BUS_PARAM(code) SD_BUS_PARAM(message), zarn_router_login),
    ZARN_METHOD("Logout", "sbb", SD_BUS_PARAM(text) SD_BUS_PARAM(flag) SD_BUS_PARAM(product_cycle),
                "is", SD_BUS_PARAM(code) SD_BUS_PARAM(message), zarn_router_logout),
    ZARN_METHOD("GetUserInfo", "sb", SD_BUS_PARAM(text) SD_BUS_PARAM(product_cycle), "sssbbis",
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3) SD_BUS_PARAM(flag1)
                    SD_BUS_PARAM(flag2) SD_BUS_PARAM(number) SD_BUS_PARAM(text4),
                zarn_router_get_user_info),
    ZARN_METHOD("PeltoCall", "ssbb",
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(flag)
                    SD_BUS_PARAM(product_cycle),
                "sis", SD_BUS_PARAM(result_text1) SD_BUS_PARAM(number) SD_BUS_PARAM(result_text2),
                zarn_router_pelto_call),
    ZARN_METHOD("CheckForUpdates", "sss",
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3), "sis",
                SD_BUS_PARAM(result_text1) SD_BUS_PARAM(number) SD_BUS_PARAM(result_text2),
                zarn_router_check_for_updates),
    ZARN_METHOD("StorePreference", "sssb",
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(value) SD_BUS_PARAM(flag),
                "is", SD_BUS_PARAM(code) SD_BUS_PARAM(message), zarn_router_store_preference),
    ZARN_METHOD("GetPreference", "ssb", SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(flag),
                "is", SD_BUS_PARAM(code) SD_BUS_PARAM(message), zarn_router_get_preference),
    SD_BUS_SIGNAL_WITH_NAMES("Event", "ssissayis",
                             SD_BUS_PARAM(service_id) SD_BUS_PARAM(type) SD_BUS_PARAM(scope)
                                 SD_BUS_PARAM(app_id) SD_BUS_PARAM(aux_text1) SD_BUS_PARAM(data)
                                     SD_BUS_PARAM(aux_number) SD_BUS_PARAM(aux_text2),
                             0),
    SD_BUS_VTABLE_END};
