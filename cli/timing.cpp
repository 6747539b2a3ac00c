// Reading the library's timing JSON and drawing it as a waterfall.
#include "timing.h"

#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "json.h"

namespace cli {

Timing parse_timing(const std::string &timing_json) {
    Timing t;
    Doc doc = try_parse_json(timing_json);
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    if (!yyjson_is_obj(root) || !yyjson_is_num(yyjson_obj_get(root, "total_ms"))) return t;
    t.present = true;
    // The microsecond members where the library gives them.
    auto ms = [&](const char *us_key, const char *ms_key) {
        yyjson_val *us = yyjson_obj_get(root, us_key);
        return yyjson_is_num(us) ? yyjson_get_num(us) / 1000.0 : num_member(root, ms_key);
    };
    t.dns_ms = ms("dns_us", "dns_ms");
    t.connect_ms = ms("connect_us", "connect_ms");
    t.tls_ms = ms("tls_us", "tls_ms");
    t.pretransfer_ms = ms("pretransfer_us", "ttfb_ms");
    t.ttfb_ms = ms("ttfb_us", "ttfb_ms");
    t.redirect_ms = ms("redirect_us", "redirect_ms");
    t.total_ms = ms("total_us", "total_ms");
    t.bytes = static_cast<long long>(num_member(root, "bytes"));
    return t;
}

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

std::string draw_waterfall(const Timing &t, int bar_width, bool utf8) {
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
