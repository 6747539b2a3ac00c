// The edge between the C interface and the C++ inside: no exception ever
// crosses it.
#ifndef AC_BOUNDARY_H
#define AC_BOUNDARY_H

#include <new>

#include "apiclient.h"

namespace ac {

// Runs body and returns its result. An exception becomes on_fail and, when
// op is not nullptr, the operation's message: "<op>: out of memory" for a
// failed allocation, "<op>: internal error" otherwise.
template <class R, class F>
R c_boundary(const char *op, R on_fail, F &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        if (op) ac_set_error("%s: out of memory", op);
    } catch (...) {
        if (op) ac_set_error("%s: internal error", op);
    }
    return on_fail;
}

template <class F>
void c_boundary_void(F &&body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace ac

#endif
