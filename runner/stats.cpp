// The run's counts and the order statistics of its request times.
#include <algorithm>
#include <cmath>

#include "runner.h"

namespace runner {

// Counts one request that was run. It lands in either passed or failed, so here those two together
// grow in step with requests.
void StatsBuilder::add(const RequestResult &r) {
    ++s_.items;
    ++s_.requests;
    if (r.passed)
        ++s_.passed;
    else
        ++s_.failed;
    for (const ScriptAssertion &a : r.assertions) {
        ++s_.assertions;
        // Skipped is tested first, so a skipped assertion is not also counted as failed, whatever
        // its passed flag says.
        if (a.skipped)
            ++s_.assertions_skipped;
        else if (!a.passed)
            ++s_.assertions_failed;
    }
    s_.script_errors += r.script_errors.size();
    if (r.request_failed()) ++s_.transfer_errors;
    s_.test_scripts += static_cast<size_t>(r.test_scripts);
    s_.prerequest_scripts += static_cast<size_t>(r.prerequest_scripts);
    for (const ScriptError &e : r.script_errors) ++(e.event == "prerequest" ? s_.prerequest_scripts_failed : s_.test_scripts_failed);
    s_.bytes_received += r.response_size;
    // The three vectors grow together, so finish() can tell from totals_ alone whether there are
    // times.
    if (r.timing.present) {
        totals_.push_back(r.timing.total_ms);
        dns_.push_back(r.timing.dns_ms);
        ttfb_.push_back(r.timing.ttfb_ms);
    }
}

// Counts a skipped item: it raises items but neither requests nor passed, and raises failed once
// at most, for a script error or a failed assertion.
void StatsBuilder::add_skipped(const RequestResult &r) {
    ++s_.items;
    bool failed = !r.script_errors.empty();
    for (const ScriptAssertion &a : r.assertions) {
        ++s_.assertions;
        if (a.skipped) {
            ++s_.assertions_skipped;
        } else if (!a.passed) {
            ++s_.assertions_failed;
            failed = true;
        }
    }
    if (failed) ++s_.failed;
    s_.script_errors += r.script_errors.size();
    s_.prerequest_scripts += static_cast<size_t>(r.prerequest_scripts);
    s_.prerequest_scripts_failed += r.script_errors.size();
}

// Merges counts that were already summed up; no times come with them, so the order statistics are
// unaffected.
void StatsBuilder::add_skipped(const Stats &k) {
    s_.items += k.items;
    s_.failed += k.failed;
    s_.assertions += k.assertions;
    s_.assertions_skipped += k.assertions_skipped;
    s_.assertions_failed += k.assertions_failed;
    s_.script_errors += k.script_errors;
    s_.prerequest_scripts += k.prerequest_scripts;
    s_.prerequest_scripts_failed += k.prerequest_scripts_failed;
}

namespace {

// Mean, min, max and standard deviation (of the whole population) of values.
void spread(const std::vector<double> &values, double &mean, double &min, double &max, double &sd) {
    // Without values the outputs keep what they held, and the divisions by the size are not
    // reached.
    if (values.empty()) return;
    double sum = 0;
    min = max = values.front();
    for (double v : values) {
        sum += v;
        min = std::min(min, v);
        max = std::max(max, v);
    }
    mean = sum / static_cast<double>(values.size());
    double squares = 0;
    // For the values 2 and 4 the mean is 3, squares is 2 and sd is sqrt(2 / 2) = 1.
    for (double v : values) squares += (v - mean) * (v - mean);
    sd = std::sqrt(squares / static_cast<double>(values.size()));
}

}  // namespace

Stats StatsBuilder::finish() {
    Stats s = s_;
    s.timed = totals_.size();
    if (totals_.empty()) return s;
    spread(totals_, s.mean_ms, s.min_ms, s.max_ms, s.sd_ms);
    spread(dns_, s.dns_mean_ms, s.dns_min_ms, s.dns_max_ms, s.dns_sd_ms);
    spread(ttfb_, s.ttfb_mean_ms, s.ttfb_min_ms, s.ttfb_max_ms, s.ttfb_sd_ms);
    // A copy is sorted, so totals_ stays in step with dns_ and ttfb_.
    std::vector<double> totals = totals_;
    std::sort(totals.begin(), totals.end());
    size_t n = totals.size();
    s.min_ms = totals.front();
    s.max_ms = totals.back();
    // Of 5 times the median is index 2; of 4 it is the mean of indexes 1 and 2.
    s.median_ms = n % 2 ? totals[n / 2] : (totals[n / 2 - 1] + totals[n / 2]) / 2;
    // Nearest rank, counted from 1: n = 10 gives ceil(9.5) = 10, so index 9; n = 30 gives
    // ceil(28.5) = 29, so index 28.
    size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
    s.p95_ms = totals[std::max<size_t>(rank, 1) - 1];
    return s;
}

// Recounts from the results the report kept, so a report without results yields just its skipped
// counts.
Stats summarize(const RunReport &report) {
    StatsBuilder b;
    for (const RequestResult &r : report.results) b.add(r);
    b.add_skipped(report.skipped);
    return b.finish();
}

}  // namespace runner
