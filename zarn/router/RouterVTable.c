#include "RouterVTable.h"

#include "BusSignatures.h"

/* Every method checks its caller's uid itself, so none needs sd-bus's privilege check. */
#define ZARN_METHOD(member, signature, in_names, result, out_names, handler)          \
    SD_BUS_METHOD_WITH_NAMES(member, signature, in_names, result, out_names, handler, \
                             SD_BUS_VTABLE_UNPRIVILEGED)

const sd_bus_vtable zarn_router_vtable[] = {
    SD_BUS_VTABLE_START(0),
    ZARN_METHOD("Register", ZARN_REGISTER_IN, SD_BUS_PARAM(service_id), "", "",
                zarn_router_register),
    ZARN_METHOD("Unregister", ZARN_UNREGISTER_IN, SD_BUS_PARAM(service_id), "", "",
                zarn_router_unregister),
    ZARN_METHOD("SetAppId", ZARN_SET_APP_ID_IN, SD_BUS_PARAM(service_id) SD_BUS_PARAM(app_id), "",
                "", zarn_router_set_app_id),
    ZARN_METHOD("Dispatch", ZARN_DISPATCH_IN,
                SD_BUS_PARAM(service_id) SD_BUS_PARAM(type) SD_BUS_PARAM(scope) SD_BUS_PARAM(app_id)
                    SD_BUS_PARAM(aux_text1) SD_BUS_PARAM(data),
                "", "", zarn_router_dispatch),
    ZARN_METHOD("Login", ZARN_LOGIN_IN,
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3) SD_BUS_PARAM(flag)
                    SD_BUS_PARAM(product_cycle),
                ZARN_STATUS_OUT, SD_BUS_PARAM(code) SD_BUS_PARAM(message), zarn_router_login),
    ZARN_METHOD("Logout", ZARN_LOGOUT_IN,
                SD_BUS_PARAM(text) SD_BUS_PARAM(flag) SD_BUS_PARAM(product_cycle), ZARN_STATUS_OUT,
                SD_BUS_PARAM(code) SD_BUS_PARAM(message), zarn_router_logout),
    ZARN_METHOD("GetUserInfo", ZARN_GET_USER_INFO_IN,
                SD_BUS_PARAM(text) SD_BUS_PARAM(product_cycle), ZARN_GET_USER_INFO_OUT,
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3) SD_BUS_PARAM(flag1)
                    SD_BUS_PARAM(flag2) SD_BUS_PARAM(number) SD_BUS_PARAM(text4),
                zarn_router_get_user_info),
    ZARN_METHOD("PeltoCall", ZARN_PELTO_CALL_IN,
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(flag)
                    SD_BUS_PARAM(product_cycle),
                ZARN_TEXT_NUMBER_TEXT_OUT,
                SD_BUS_PARAM(result_text1) SD_BUS_PARAM(number) SD_BUS_PARAM(result_text2),
                zarn_router_pelto_call),
    ZARN_METHOD("CheckForUpdates", ZARN_CHECK_FOR_UPDATES_IN,
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3),
                ZARN_TEXT_NUMBER_TEXT_OUT,
                SD_BUS_PARAM(result_text1) SD_BUS_PARAM(number) SD_BUS_PARAM(result_text2),
                zarn_router_check_for_updates),
    ZARN_METHOD("StorePreference", ZARN_STORE_PREFERENCE_IN,
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(value) SD_BUS_PARAM(flag),
                ZARN_STATUS_OUT, SD_BUS_PARAM(code) SD_BUS_PARAM(message),
                zarn_router_store_preference),
    ZARN_METHOD("GetPreference", ZARN_GET_PREFERENCE_IN,
                SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(flag), ZARN_STATUS_OUT,
                SD_BUS_PARAM(code) SD_BUS_PARAM(message), zarn_router_get_preference),
    ZARN_METHOD("ListParticipants", ZARN_LIST_PARTICIPANTS_IN, SD_BUS_PARAM(service_id),
                ZARN_LIST_PARTICIPANTS_OUT, SD_BUS_PARAM(participants),
                zarn_router_list_participants),
    SD_BUS_SIGNAL_WITH_NAMES(ZARN_EVENT_SIGNAL, ZARN_EVENT_SIGNATURE,
                             SD_BUS_PARAM(service_id) SD_BUS_PARAM(type) SD_BUS_PARAM(scope)
                                 SD_BUS_PARAM(app_id) SD_BUS_PARAM(aux_text1) SD_BUS_PARAM(data)
                                     SD_BUS_PARAM(aux_number) SD_BUS_PARAM(aux_text2)
                                         SD_BUS_PARAM(sequence),
                             0),
    SD_BUS_VTABLE_END};
