// The library's timing record of the last transfer, read from its JSON.
#ifndef APICLIENT_UTIL_TIMING_H
#define APICLIENT_UTIL_TIMING_H

namespace util {

// Milliseconds (from the microsecond members where the library gives them),
// each cumulative from the start of the transfer; redirect_ms is the time of
// the hops before the last. present is false for "{}" (no transfer ran),
// for null and for text that is no timing record.
struct Timing {
    bool present = false;
    double dns_ms = 0, connect_ms = 0, tls_ms = 0, pretransfer_ms = 0, ttfb_ms = 0, redirect_ms = 0, total_ms = 0;
    long long bytes = 0;
};

Timing parse_timing(const char *timing_json);

}  // namespace util

#endif
