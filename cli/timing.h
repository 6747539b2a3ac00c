// The timing record of the last request and its waterfall drawing.
#ifndef APICLIENT_CLI_TIMING_H
#define APICLIENT_CLI_TIMING_H

#include <string>

namespace cli {

// The library's timing JSON: milliseconds (from its microsecond members),
// each cumulative from the start of the transfer; redirect_ms is the time of
// the hops before the last. present is false for "{}" (no transfer ran).
struct Timing {
    bool present = false;
    double dns_ms = 0, connect_ms = 0, tls_ms = 0, pretransfer_ms = 0, ttfb_ms = 0, redirect_ms = 0, total_ms = 0;
    long long bytes = 0;
};

Timing parse_timing(const std::string &timing_json);

// One line per phase (dns, connect, tls, ttfb, total): when it starts, how
// long it lasts (one decimal below 10 ms), and a bar placed to scale on
// bar_width columns. tls shows
// "-" for a transfer without TLS.
std::string draw_waterfall(const Timing &timing, int bar_width, bool utf8);

}  // namespace cli

#endif
