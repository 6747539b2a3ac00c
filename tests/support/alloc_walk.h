// Out-of-memory walks for internal tests: fail the 1st, 2nd, 3rd ...
// allocation of an operation until it runs through with no failure.
#ifndef TESTSUPPORT_ALLOC_WALK_H
#define TESTSUPPORT_ALLOC_WALK_H

#include <gtest/gtest.h>

#include "alloc.h"

namespace testsupport {

// setup runs before each round with no failure armed; check sees each
// round's result and whether the armed failure was reached. Returns how many
// failure points were exercised.
template <class Setup, class Op, class Check>
int walk_failures(Setup setup, Op op, Check check) {
    for (int n = 1; n < 10000; ++n) {
        setup();
        long before = ac::alloc_count();
        ac::alloc_fail_at(n);
        auto result = op();
        bool failed_one = ac::alloc_count() - before >= n;
        ac::alloc_fail_at(0);
        check(result, failed_one);
        if (!failed_one) return n - 1;
    }
    ADD_FAILURE() << "operation never completed";
    return 0;
}

template <class Op, class Check>
int walk_failures(Op op, Check check) {
    return walk_failures([] {}, op, check);
}

}  // namespace testsupport

#endif
