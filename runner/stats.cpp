// The run's counts and the order statistics of its request times.
#include <algorithm>
#include <cmath>

#include "runner.h"

namespace runner {

Stats summarize(const RunReport &report) {
    Stats s;
    std::vector<double> totals;
    for (const RequestResult &r : report.results) {
        ++s.requests;
        if (r.passed)
            ++s.passed;
        else
            ++s.failed;
        for (const ScriptAssertion &a : r.assertions) {
            ++s.assertions;
            if (a.skipped)
                ++s.assertions_skipped;
            else if (!a.passed)
                ++s.assertions_failed;
        }
        s.script_errors += r.script_errors.size();
        if (r.timing.present) totals.push_back(r.timing.total_ms);
    }
    s.timed = totals.size();
    if (totals.empty()) return s;
    std::sort(totals.begin(), totals.end());
    size_t n = totals.size();
    s.min_ms = totals.front();
    s.max_ms = totals.back();
    s.median_ms = n % 2 ? totals[n / 2] : (totals[n / 2 - 1] + totals[n / 2]) / 2;
    size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
    s.p95_ms = totals[std::max<size_t>(rank, 1) - 1];
    return s;
}

}  // namespace runner
