// The library's timing drawn as a waterfall.
#include "waterfall.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

namespace cli {

namespace {

struct Phase {
    const char *label;
    double start, end;
    bool shown;
};

// A time as the drawing shows it: one decimal below 10 ms (0.4), whole
// milliseconds from there on.
std::string ms_text(double ms) { return ms < 9.95 ? fmt::format("{:.1f}", ms) : fmt::format("{:.0f}", ms); }

std::string repeat(const char *unit, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

}  // namespace

std::string draw_waterfall(const util::Timing &t, int bar_width, bool utf8) {
    if (!t.present) return "timing: no transfer ran\n";
    bar_width = std::max(bar_width, 10);
    // Cumulative readings can be 0 for a phase that did not happen (tls on
    // plain HTTP) and are never allowed to run backwards here.
    double dns_end = std::max(0.0, t.dns_ms);
    double connect_end = std::max(dns_end, t.connect_ms);
    bool tls = t.tls_ms > 0;
    double tls_end = tls ? std::max(connect_end, t.tls_ms) : connect_end;
    double ttfb_end = std::max(tls_end, t.ttfb_ms);
    double total_end = std::max(ttfb_end, t.total_ms);

    const Phase phases[] = {
        {"dns", 0, dns_end, true},
        {"connect", dns_end, connect_end, true},
        {"tls", connect_end, tls_end, tls},
        {"ttfb", tls_end, ttfb_end, true},
        {"total", 0, total_end, true},
    };
    const char *full = utf8 ? "\u2588" : "#";
    const char *tick = utf8 ? "\u258f" : "|";
    auto column = [&](double ms) {
        return total_end > 0 ? static_cast<int>(std::lround(ms / total_end * bar_width)) : 0;
    };

    std::string out = fmt::format("{:<8} {:>9} {:>9}  0 ms{:>{}}\n", "phase", "start", "duration",
                                  ms_text(total_end) + " ms", std::max(1, bar_width - 4));
    for (const Phase &p : phases) {
        if (!p.shown) {
            out += fmt::format("{:<8} {:>9} {:>9}\n", p.label, "-", "-");
            continue;
        }
        int from = column(p.start);
        int to = std::max(column(p.end), from);
        std::string bar = std::string(from, ' ');
        // A phase too short to fill a column still gets a mark.
        bar += to > from ? repeat(full, to - from) : tick;
        out += fmt::format("{:<8} {:>6} ms {:>6} ms  {}\n", p.label, ms_text(p.start), ms_text(p.end - p.start), bar);
    }
    out += fmt::format("{} bytes received\n", t.bytes);
    return out;
}

}  // namespace cli
