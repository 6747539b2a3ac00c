// Reading the library's timing JSON.
#include "timing.h"

#include "json_doc.h"

namespace util {

Timing parse_timing(const char *timing_json) {
    Timing t;
    Doc doc = parse_json(timing_json ? timing_json : "");
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    // total_ms decides whether this is a record: without it as a number, t goes back with present
    // false and zeros, even if other members are there.
    if (!yyjson_is_obj(root) || !yyjson_is_num(yyjson_obj_get(root, "total_ms"))) return t;
    t.present = true;
    // Microseconds where the library gives them, as fractional milliseconds.
    auto ms = [&](const char *us_key, const char *ms_key) {
        yyjson_val *us = yyjson_obj_get(root, us_key);
        // 1500 in the microsecond member gives 1.5; with neither member the result is 0.
        return yyjson_is_num(us) ? yyjson_get_num(us) / 1000.0 : num_member(root, ms_key);
    };
    t.dns_ms = ms("dns_us", "dns_ms");
    t.connect_ms = ms("connect_us", "connect_ms");
    t.tls_ms = ms("tls_us", "tls_ms");
    // The fallback is ttfb_ms, not a millisecond member of its own: with ttfb_ms 4, ttfb_us 4250
    // and no pretransfer_us, this is 4 and the next field 4.25.
    t.pretransfer_ms = ms("pretransfer_us", "ttfb_ms");
    t.ttfb_ms = ms("ttfb_us", "ttfb_ms");
    t.redirect_ms = ms("redirect_us", "redirect_ms");
    t.total_ms = ms("total_us", "total_ms");
    t.bytes = static_cast<long long>(num_member(root, "bytes"));
    return t;
}

}  // namespace util
