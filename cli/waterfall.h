// The waterfall drawing of a request's timing.
#ifndef APICLIENT_CLI_WATERFALL_H
#define APICLIENT_CLI_WATERFALL_H

#include <string>

#include "timing.h"

namespace cli {

// One line per phase (dns, connect, tls, ttfb, total): when it starts, how
// long it lasts (one decimal below 10 ms), and a bar placed to scale on
// bar_width columns. tls shows
// "-" for a transfer without TLS.
std::string draw_waterfall(const util::Timing &timing, int bar_width, bool utf8);

}  // namespace cli

#endif
