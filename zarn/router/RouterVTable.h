/* The router's methods, one row each (as written down in zarn/dbus/com.orvix.zarn.Router1.xml):
 * the member, its arguments and their names, its results and their names, and the function of
 * RouterService that serves it. Both tables are expanded from these rows: the D-Bus object
 * table below, built in C, whose designated initializers the sd-bus table macros need, and
 * RouterService's own table of functions. Every entry of the object table calls the one entry
 * point zarn_router_method with the RouterService as userdata, which serves the call by the
 * row of its member. */
#ifndef ZARN_ROUTER_VTABLE_H
#define ZARN_ROUTER_VTABLE_H

#include <systemd/sd-bus.h>

#include "BusSignatures.h"

/* The names of an event's pieces (BusSignatures.h), for Dispatch and the Event signal. */
/* clang-format off */
#define ZARN_EVENT_HEAD_NAMES                                                                     \
    SD_BUS_PARAM(service_id) SD_BUS_PARAM(type) SD_BUS_PARAM(scope) SD_BUS_PARAM(app_id)          \
    SD_BUS_PARAM(aux_text1)
#define ZARN_EVENT_DATA_NAMES SD_BUS_PARAM(data)
#define ZARN_EVENT_TAIL_NAMES SD_BUS_PARAM(aux_number) SD_BUS_PARAM(aux_text2) SD_BUS_PARAM(sequence)
/* clang-format on */

/* X(member, arguments, argument names, results, result names, RouterService function) */
#define ZARN_ROUTER_METHODS(X)                                                                     \
    X("Register", ZARN_REGISTER_IN, SD_BUS_PARAM(service_id), "", "", Register)                    \
    X("Unregister", ZARN_UNREGISTER_IN, SD_BUS_PARAM(service_id), "", "", Unregister)              \
    X("SetAppId", ZARN_SET_APP_ID_IN, SD_BUS_PARAM(service_id) SD_BUS_PARAM(app_id), "", "",       \
      SetAppId)                                                                                    \
    X("Dispatch", ZARN_DISPATCH_IN, ZARN_EVENT_HEAD_NAMES ZARN_EVENT_DATA_NAMES, "", "", Dispatch) \
    X("Login", ZARN_LOGIN_IN,                                                                      \
      SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3) SD_BUS_PARAM(flag)               \
          SD_BUS_PARAM(product_cycle),                                                             \
      ZARN_STATUS_OUT, SD_BUS_PARAM(code) SD_BUS_PARAM(message), Login)                            \
    X("Logout", ZARN_LOGOUT_IN, SD_BUS_PARAM(text) SD_BUS_PARAM(flag) SD_BUS_PARAM(product_cycle), \
      ZARN_STATUS_OUT, SD_BUS_PARAM(code) SD_BUS_PARAM(message), Logout)                           \
    X("GetUserInfo", ZARN_GET_USER_INFO_IN, SD_BUS_PARAM(text) SD_BUS_PARAM(product_cycle),        \
      ZARN_GET_USER_INFO_OUT,                                                                      \
      SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3) SD_BUS_PARAM(flag1)              \
          SD_BUS_PARAM(flag2) SD_BUS_PARAM(number) SD_BUS_PARAM(text4),                            \
      GetUserInfo)                                                                                 \
    X("PeltoCall", ZARN_PELTO_CALL_IN,                                                             \
      SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(flag) SD_BUS_PARAM(product_cycle),      \
      ZARN_TEXT_NUMBER_TEXT_OUT,                                                                   \
      SD_BUS_PARAM(result_text1) SD_BUS_PARAM(number) SD_BUS_PARAM(result_text2), NotAvailable)    \
    X("CheckForUpdates", ZARN_CHECK_FOR_UPDATES_IN,                                                \
      SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(text3), ZARN_TEXT_NUMBER_TEXT_OUT,      \
      SD_BUS_PARAM(result_text1) SD_BUS_PARAM(number) SD_BUS_PARAM(result_text2), NotAvailable)    \
    X("StorePreference", ZARN_STORE_PREFERENCE_IN,                                                 \
      SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(value) SD_BUS_PARAM(flag),              \
      ZARN_STATUS_OUT, SD_BUS_PARAM(code) SD_BUS_PARAM(message), StorePreference)                  \
    X("GetPreference", ZARN_GET_PREFERENCE_IN,                                                     \
      SD_BUS_PARAM(text1) SD_BUS_PARAM(text2) SD_BUS_PARAM(flag), ZARN_STATUS_OUT,                 \
      SD_BUS_PARAM(code) SD_BUS_PARAM(message), GetPreference)                                     \
    X("ListParticipants", ZARN_LIST_PARTICIPANTS_IN, SD_BUS_PARAM(service_id),                     \
      ZARN_LIST_PARTICIPANTS_OUT, SD_BUS_PARAM(participants), ListParticipants)

#ifdef __cplusplus
extern "C" {
#endif

extern const sd_bus_vtable zarn_router_vtable[];

/* Serves one call of any method; userdata is the RouterService. */
int zarn_router_method(sd_bus_message* m, void* userdata, sd_bus_error* error);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_ROUTER_VTABLE_H */
