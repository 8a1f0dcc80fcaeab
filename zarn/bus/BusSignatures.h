/* The names and signatures of the suite's bus, written down once, for the router's object
 * table (C) and for BusContract (C++), which launcher and router share. They must say what
 * zarn/dbus/com.orvix.zarn.Router1.xml and com.orvix.zarn.Participant1.xml say; a test
 * checks it. */
#ifndef ZARN_BUS_SIGNATURES_H
#define ZARN_BUS_SIGNATURES_H

#define ZARN_ROUTER_NAME "com.orvix.zarn.Router"
#define ZARN_ROUTER_PATH "/com/orvix/zarn/Router"
#define ZARN_ROUTER_INTERFACE "com.orvix.zarn.Router1"
/* Events between participants come from each participant's own connection, on this object. */
#define ZARN_PARTICIPANT_PATH "/com/orvix/zarn/Participant"
#define ZARN_PARTICIPANT_INTERFACE "com.orvix.zarn.Participant1"
/* The application id of the router's own answers; no participant may send with it. */
#define ZARN_ROUTER_APP_ID "zarn-router"

/* An event travels in three pieces, which BusContract appends and reads one after the other:
 * the head (service_id, type, scope, app_id, aux_text1), the body as bytes (data), and the
 * tail that only the Event signal carries (aux_number, aux_text2, sequence). Dispatch takes the
 * head and the body; the Event signal all three. */
#define ZARN_EVENT_HEAD "ssiss"
#define ZARN_EVENT_DATA "ay"
#define ZARN_EVENT_TAIL "ist"

/* Router methods: arguments, then results ("" for none). */
#define ZARN_REGISTER_IN "s"
#define ZARN_UNREGISTER_IN "s"
#define ZARN_SET_APP_ID_IN "ss"
#define ZARN_DISPATCH_IN ZARN_EVENT_HEAD ZARN_EVENT_DATA
#define ZARN_LOGIN_IN "sssbb"
#define ZARN_LOGOUT_IN "sbb"
#define ZARN_STATUS_OUT "is"
#define ZARN_GET_USER_INFO_IN "sb"
#define ZARN_GET_USER_INFO_OUT "sssbbis"
#define ZARN_PELTO_CALL_IN "ssbb"
#define ZARN_CHECK_FOR_UPDATES_IN "sss"
#define ZARN_TEXT_NUMBER_TEXT_OUT "sis"
#define ZARN_STORE_PREFERENCE_IN "sssb"
#define ZARN_GET_PREFERENCE_IN "ssb"
#define ZARN_LIST_PARTICIPANTS_IN "s"
/* One participant, in two pieces: its fields (endpoint id, application id, pid, uid, process
 * name), then the target specifiers of the desktop entries naming its application id. */
#define ZARN_PARTICIPANT_FIELDS "ssuus"
#define ZARN_PARTICIPANT_SPECIFIERS "as"
#define ZARN_PARTICIPANT_ENTRY ZARN_PARTICIPANT_FIELDS ZARN_PARTICIPANT_SPECIFIERS
#define ZARN_LIST_PARTICIPANTS_OUT "a(" ZARN_PARTICIPANT_ENTRY ")"

/* Signals: one event (the router's answers and the participants' messages alike), and a
 * participant's acknowledgement of the events it has taken from one sender. */
#define ZARN_EVENT_SIGNAL "Event"
#define ZARN_EVENT_SIGNATURE ZARN_EVENT_HEAD ZARN_EVENT_DATA ZARN_EVENT_TAIL
#define ZARN_CONSUMED_SIGNAL "Consumed"
#define ZARN_CONSUMED_SIGNATURE "st"

#endif /* ZARN_BUS_SIGNATURES_H */
