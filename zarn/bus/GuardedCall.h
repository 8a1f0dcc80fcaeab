// Where C calls into our code (sd-bus and sd-event handlers, the launcher's exported functions,
// the host's callbacks seen from the launcher), no exception may travel on. GuardedCall runs
// the body and turns whatever it throws into the fallback's result, given a negative errno:
// -ENOMEM for a shortage of memory, -EIO for anything else. The fallback must not throw.
#ifndef ZARN_BUS_GUARDEDCALL_H
#define ZARN_BUS_GUARDEDCALL_H

#include <cerrno>
#include <new>

namespace zarn {

template <typename Body, typename Fallback>
auto GuardedCall(Body&& body, Fallback&& fallback) noexcept -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fallback(-ENOMEM);
    } catch (...) {
        return fallback(-EIO);
    }
}

// For sd-bus handlers, which report a failure as a negative errno.
template <typename Body>
int GuardedHandler(Body&& body) noexcept {
    return GuardedCall(body, [](int error) { return error; });
}

}  // namespace zarn

#endif  // ZARN_BUS_GUARDEDCALL_H
