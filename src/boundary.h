// The edge between the C interface and the C++ inside: no exception ever
// crosses it, and one caller at a time is inside.
#ifndef AC_BOUNDARY_H
#define AC_BOUNDARY_H

#include <mutex>
#include <new>
#include <stdexcept>

#include "apiclient.h"

namespace ac {

// The one lock of the library's state, held by every exported call. It is
// re-entrant: an export may call another (api_request initialises through
// the same steps as api_init, and sets messages through ac_set_error).
inline std::recursive_mutex &api_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// An input the operation refuses, thrown from deep inside it: the message
// says why, without the operation's name.
class Refusal : public std::runtime_error {
public:
    explicit Refusal(const std::string &why) : std::runtime_error(why) {}
};

// Runs body under the library's lock and returns its result. An exception
// becomes on_fail and, when op is not nullptr, the operation's message:
// "<op>: <why>" for a Refusal, "<op>: out of memory" for a failed
// allocation, "<op>: internal error" otherwise.
template <class R, class F>
R c_boundary(const char *op, R on_fail, F &&body) noexcept {
    try {
        std::lock_guard<std::recursive_mutex> hold(api_lock());
        try {
            return body();
        } catch (const Refusal &e) {
            if (op) ac_set_error("%s: %s", op, e.what());
        } catch (const std::bad_alloc &) {
            if (op) ac_set_error("%s: out of memory", op);
        } catch (...) {
            if (op) ac_set_error("%s: internal error", op);
        }
    } catch (...) {
        // The lock itself failed: nothing ran.
    }
    return on_fail;
}

template <class F>
void c_boundary_void(F &&body) noexcept {
    try {
        std::lock_guard<std::recursive_mutex> hold(api_lock());
        body();
    } catch (...) {
    }
}

}  // namespace ac

#endif
