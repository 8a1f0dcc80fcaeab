// The inspection interface of the service-library double. The double exports it next to the
// library functions; tests find it with dlsym in the handle of the already opened double, so
// that they see exactly the copy that the client loaded.
#ifndef TESRAL_TESTS_SERVICE_LIB_DOUBLE_H
#define TESRAL_TESTS_SERVICE_LIB_DOUBLE_H

extern "C" {

// Forgets every recorded call and counter and restores the default replies. Texts that are
// still handed out stay tracked.
typedef void (*smd_reset_t)();
// Number of calls of the library function `name` since the last reset.
typedef int (*smd_calls_t)(const char* name);
// The arguments of the last call of `name`, joined by '|': texts as they are ("<null>" for
// null), flags and numbers in decimal, record pointers as "zero" when they arrived zero-filled
// and "dirty" otherwise. Empty when `name` was not called.
typedef const char* (*smd_args_t)(const char* name);
// Replies of the following calls: the status code (also the number of the other records), the
// status message (null gives a null message), texts of the other records all null, the fatal
// flag of records that have one, and CheckForUpdates leaving its record untouched.
typedef void (*smd_set_code_t)(int code);
typedef void (*smd_set_message_t)(const char* message);
typedef void (*smd_set_null_texts_t)(int on);
typedef void (*smd_set_fatal_t)(int on);
typedef void (*smd_set_untouched_t)(int on);
// Records of kind `freeName` (the name of their Free function) handed out and released since
// the last reset; texts handed out and not yet released; releases of texts that were not
// handed out or were released already.
typedef int (*smd_issued_t)(const char* freeName);
typedef int (*smd_released_t)(const char* freeName);
typedef int (*smd_live_texts_t)();
typedef int (*smd_bad_frees_t)();
// Delivers one event to the callback registered last, on the calling thread, with texts of the
// double's own; returns 0 when nothing is registered.
typedef int (*smd_deliver_t)(const char* type, int scope, const char* appId, const char* auxText1,
                             const char* data, int auxNumber, const char* auxText2, int fatalError);
}

#endif  // TESRAL_TESTS_SERVICE_LIB_DOUBLE_H
