/* The router's D-Bus object table (interface com.orvix.zarn.Router1, written down in
 * zarn/dbus/com.orvix.zarn.Router1.xml). The table is built in C, whose designated
 * initializers the sd-bus table macros need; each entry calls one of the functions below,
 * which RouterService implements, with the RouterService as userdata. */
#ifndef ZARN_ROUTER_VTABLE_H
#define ZARN_ROUTER_VTABLE_H

#include <systemd/sd-bus.h>

#ifdef __cplusplus
extern "C" {
#endif

extern const sd_bus_vtable zarn_router_vtable[];

int zarn_router_register(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_unregister(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_set_app_id(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_dispatch(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_login(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_logout(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_get_user_info(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_pelto_call(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_check_for_updates(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_store_preference(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_get_preference(sd_bus_message* m, void* userdata, sd_bus_error* error);
int zarn_router_list_participants(sd_bus_message* m, void* userdata, sd_bus_error* error);

#ifdef __cplusplus
}
#endif

#endif /* ZARN_ROUTER_VTABLE_H */
