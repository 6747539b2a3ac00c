// The run's counts and the order statistics of its request times.
#include <algorithm>
#include <cmath>

#include "runner.h"

namespace runner {

void StatsBuilder::add(const RequestResult &r) {
    ++s_.requests;
    if (r.passed)
        ++s_.passed;
    else
        ++s_.failed;
    // A skipped assertion counts as skipped whatever its passed flag says, so it never adds to the
    // failures.
    for (const ScriptAssertion &a : r.assertions) {
        ++s_.assertions;
        if (a.skipped)
            ++s_.assertions_skipped;
        else if (!a.passed)
            ++s_.assertions_failed;
    }
    s_.script_errors += r.script_errors.size();
    // Untimed requests still count in requests, but stay out of the order statistics.
    if (r.timing.present) totals_.push_back(r.timing.total_ms);
}

Stats StatsBuilder::finish() {
    Stats s = s_;
    s.timed = totals_.size();
    if (totals_.empty()) return s;
    // Sorting a copy leaves totals_ in arrival order.
    std::vector<double> totals = totals_;
    std::sort(totals.begin(), totals.end());
    size_t n = totals.size();
    s.min_ms = totals.front();
    s.max_ms = totals.back();
    s.median_ms = n % 2 ? totals[n / 2] : (totals[n / 2 - 1] + totals[n / 2]) / 2;
    // Nearest rank, counted from 1: for n = 30, 28.5 rounds up to 29, so index 28 is taken; for n
    // = 10 the rank is 10, the maximum.
    size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
    s.p95_ms = totals[std::max<size_t>(rank, 1) - 1];
    return s;
}

Stats summarize(const RunReport &report) {
    StatsBuilder b;
    for (const RequestResult &r : report.results) b.add(r);
    return b.finish();
}

}  // namespace runner
