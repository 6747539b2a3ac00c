// tough-cookie's jar: {"version","storeType","rejectPublicSuffixes",
// "cookies":[{"key","value","expires","domain","path","secure","httpOnly",
// "hostOnly","creation","lastAccessed"}]}, "expires" an ISO 8601 UTC time
// (absent for a session cookie), "hostOnly" false for a cookie of the domain
// and its subdomains.
#include "cookie_jar.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>

#include "apiclient.h"
#include "error.h"
#include "iso_time.h"
#include "json_doc.h"
#include "run_files.h"

namespace runner {
namespace {

// "2027-01-01T00:00:00.000Z" as Unix seconds; -1 when it is no such time.
long long iso_seconds(const std::string &text) {
    std::tm tm{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6 || consumed < 19)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<long long>(timegm(&tm));
}

// A cookie's time as the jar file writes it; a time past what milliseconds
// hold is the last one they do.
std::string iso_time(long long secs) {
    constexpr long long kMaxSecs = INT64_MAX / 1000;
    return util::iso_time(std::min(std::max(secs, -kMaxSecs), kMaxSecs) * 1000);
}

}  // namespace

void load_cookie_jar(const std::string &path) {
    std::string text;
    try {
        text = read_whole_file(path);
    } catch (const RunError &) {
        throw RunError("unable to read the cookie jar file \"" + path + "\"");
    }
    const RunError invalid("the file at " + path + " does not contain a valid cookie jar");
    util::Doc doc = util::parse_json(strip_bom(text));
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    yyjson_val *cookies = yyjson_is_obj(root) ? yyjson_obj_get(root, "cookies") : nullptr;
    if (!yyjson_is_arr(cookies)) throw invalid;
    util::MutDoc out_holder = util::new_array_doc();
    yyjson_mut_doc *out = out_holder.get();
    yyjson_mut_val *list = yyjson_mut_doc_get_root(out);
    size_t i, n;
    yyjson_val *c;
    yyjson_arr_foreach(cookies, i, n, c) {
        if (!yyjson_is_obj(c)) throw invalid;
        yyjson_mut_val *o = yyjson_mut_arr_add_obj(out, list);
        for (const auto &[from, to] : {std::pair{"key", "name"}, {"value", "value"}, {"domain", "domain"},
                                       {"path", "path"}}) {
            yyjson_val *v = yyjson_obj_get(c, from);
            if (v) yyjson_mut_obj_add_val(out, o, to, yyjson_val_mut_copy(out, v));
        }
        yyjson_mut_obj_add_bool(out, o, "include_subdomains", yyjson_is_false(yyjson_obj_get(c, "hostOnly")));
        yyjson_mut_obj_add_bool(out, o, "secure", yyjson_is_true(yyjson_obj_get(c, "secure")));
        yyjson_mut_obj_add_bool(out, o, "http_only", yyjson_is_true(yyjson_obj_get(c, "httpOnly")));
        std::string expires = util::str_member(c, "expires", "Infinity");
        if (expires != "Infinity") {
            long long at = iso_seconds(expires);
            if (at < 0) throw invalid;
            // A time of 0 is a session cookie in the store: one second past.
            yyjson_mut_obj_add_int(out, o, "expires", at == 0 ? 1 : at);
        }
    }
    std::string json = util::write_json(list);
    if (api_cookies_load_json(json.c_str()) != 0)
        throw RunError("the cookie jar file \"" + path + "\": " + std::string(api_last_error()));
}

void export_cookie_jar(const std::string &path) {
    util::Doc store = util::parse_json(api_cookies_json());
    yyjson_val *cookies = store ? yyjson_doc_get_root(store.get()) : nullptr;
    util::MutDoc holder = util::new_object_doc();
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_doc_get_root(doc);
    // The members and values newman 6's tough-cookie writes.
    yyjson_mut_obj_add_str(doc, root, "version", "tough-cookie@4.1.3-postman.1");
    yyjson_mut_obj_add_str(doc, root, "storeType", "MemoryCookieStore");
    yyjson_mut_obj_add_bool(doc, root, "rejectPublicSuffixes", true);
    yyjson_mut_obj_add_bool(doc, root, "enableLooseMode", false);
    yyjson_mut_obj_add_bool(doc, root, "allowSpecialUseDomain", true);
    yyjson_mut_obj_add_str(doc, root, "prefixSecurity", "silent");
    yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, root, "cookies");
    const std::string now = iso_time(static_cast<long long>(ac_now_secs()));
    size_t i, n;
    yyjson_val *c;
    yyjson_arr_foreach(cookies, i, n, c) {
        yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, list);
        auto add_str = [&](const char *key, const std::string &value) { util::add_string(doc, o, key, value); };
        add_str("key", util::str_member(c, "name"));
        add_str("value", util::str_member(c, "value"));
        long long expires = yyjson_get_sint(yyjson_obj_get(c, "expires"));
        if (expires > 0) add_str("expires", iso_time(expires));
        std::string domain = util::str_member(c, "domain");
        if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
        add_str("domain", domain);
        add_str("path", util::str_member(c, "path", "/"));
        if (yyjson_is_true(yyjson_obj_get(c, "secure"))) yyjson_mut_obj_add_bool(doc, o, "secure", true);
        if (yyjson_is_true(yyjson_obj_get(c, "http_only"))) yyjson_mut_obj_add_bool(doc, o, "httpOnly", true);
        yyjson_mut_obj_add_bool(doc, o, "hostOnly", !yyjson_is_true(yyjson_obj_get(c, "include_subdomains")));
        add_str("creation", now);
        add_str("lastAccessed", now);
    }
    write_whole_file(path, util::write_json_pretty(doc) + "\n");
}

}  // namespace runner
