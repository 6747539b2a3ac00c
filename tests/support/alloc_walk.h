// The out-of-memory walk of every suite that reaches the allocation seam:
// fail the 1st, 2nd, 3rd ... allocation of an operation (or every one from
// there on) until it runs through with no failure.
#ifndef TESTSUPPORT_ALLOC_WALK_H
#define TESTSUPPORT_ALLOC_WALK_H

#include <string>

#include <gtest/gtest.h>

#include "alloc.h"

namespace testsupport {

// One round of a walk: allocation n was armed to fail (with sticky, every
// allocation from the nth on), and failed tells whether the operation got
// that far.
struct AllocRound {
    long n;
    bool failed;
    bool sticky;
};

struct WalkOptions {
    std::string name;              // when set, traced in every round's failures
    bool sticky = false;           // fail every allocation from the nth on
    bool stop_at_failure = false;  // end the walk at the first round that fails the test
    long limit = 10000;            // rounds before the walk gives up
};

// setup runs before each round with no failure armed; check(result, round)
// sees each round's result. Returns how many failure points were exercised
// (with stop_at_failure, the round that failed).
template <class Setup, class Op, class Check>
int walk_allocations(Setup setup, Op op, Check check, const WalkOptions &options) {
    for (long n = 1; n < options.limit; ++n) {
        setup();
        if (options.stop_at_failure && ::testing::Test::HasFatalFailure()) return 0;
        long before = ac::alloc_count();
        ac::alloc_fail_at(n, options.sticky);
        auto result = op();
        bool failed = ac::alloc_count() - before >= n;
        ac::alloc_fail_at(0);
        AllocRound round{n, failed, options.sticky};
        if (options.name.empty()) {
            check(result, round);
        } else {
            SCOPED_TRACE(options.name + (options.sticky ? ": failing from allocation " : ": failing allocation ") +
                         std::to_string(n));
            check(result, round);
        }
        if (options.stop_at_failure && ::testing::Test::HasFailure()) return static_cast<int>(n);
        if (!failed) return static_cast<int>(n - 1);
    }
    if (options.name.empty())
        ADD_FAILURE() << "operation never completed";
    else
        ADD_FAILURE() << options.name << ": never completed";
    return 0;
}

// The plain walk: one allocation failing at a time, every round checked;
// check(result, failed_one).
template <class Setup, class Op, class Check>
int walk_failures(Setup setup, Op op, Check check) {
    return walk_allocations(
        setup, op, [&](const auto &result, const AllocRound &round) { check(result, round.failed); }, WalkOptions{});
}

template <class Op, class Check>
int walk_failures(Op op, Check check) {
    return walk_failures([] {}, op, check);
}

}  // namespace testsupport

#endif
