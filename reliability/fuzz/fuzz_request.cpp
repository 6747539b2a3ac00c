// The request object, from parsing to the start of the transfer. Every
// transfer goes to a loopback proxy port that refuses connections, so each
// input fails fast and nothing leaves the machine; the check is that the
// failure is the one the request object calls for, and that the response
// state is empty as after any failed request.
#include <cstdlib>
#include <cstring>
#include <string>

#include <strings.h>

#include "apiclient.h"
#include "fuzz_util.h"
#include "rel_util.h"

namespace {

rel::RefusedPort *s_proxy = nullptr;

bool has_line_break(const char *s) { return s && std::strpbrk(s, "\r\n"); }

const char *obj_str(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

bool substituted_breaks(const char *raw) {
    if (!raw) return false;
    char *value = ac_env_substitute(raw);
    bool breaks = has_line_break(value);
    std::free(value);
    return breaks;
}

// The auth member's string, substituted as the library does, breaks a line.
bool auth_breaks(yyjson_val *auth, const char *key, const char *alt_key = nullptr) {
    const char *raw = obj_str(auth, key);
    if (!raw && alt_key) raw = obj_str(auth, alt_key);
    return substituted_breaks(raw);
}

// True when some header line of the request would carry a line break: a
// header name or (substituted) string value. Values are substituted first: a
// variable must not smuggle a line in.
bool refuses_user_header(yyjson_val *root) {
    yyjson_val *headers = yyjson_obj_get(root, "headers");
    if (!yyjson_is_obj(headers)) return false;
    yyjson_obj_iter it = yyjson_obj_iter_with(headers);
    while (yyjson_val *key = yyjson_obj_iter_next(&it)) {
        yyjson_val *val = yyjson_obj_iter_get_val(key);
        if (has_line_break(yyjson_get_str(key))) return true;
        if (yyjson_is_str(val) && substituted_breaks(yyjson_get_str(val))) return true;
    }
    return false;
}

// What authentication makes of the request before the transfer: "" when it
// goes on, "header" when a header line it makes would break, else the start
// of the message it fails with.
std::string auth_outcome(yyjson_val *root) {
    yyjson_val *auth = yyjson_obj_get(root, "auth");
    if (!yyjson_is_obj(auth) || yyjson_obj_size(auth) == 0) return "";
    const char *type = obj_str(auth, "type");
    if (!type || !*type || strcasecmp(type, "noauth") == 0) return "";
    if (strcasecmp(type, "bearer") == 0) return auth_breaks(auth, "token") ? "header" : "";
    if (strcasecmp(type, "basic") == 0 || strcasecmp(type, "digest") == 0 || strcasecmp(type, "ntlm") == 0)
        return "";
    if (strcasecmp(type, "apikey") == 0) {
        const char *in = obj_str(auth, "in");
        char *where = ac_env_substitute(in ? in : "header");
        bool query = where && strcasecmp(where, "query") == 0;
        std::free(where);
        if (query) return "";
        return auth_breaks(auth, "name", "key") || auth_breaks(auth, "value") ? "header" : "";
    }
    if (strcasecmp(type, "oauth2") == 0) {
        const char *to = obj_str(auth, "addTokenTo");
        char *where = ac_env_substitute(to ? to : "header");
        bool query = where && strcasecmp(where, "queryParams") == 0;
        std::free(where);
        if (query) return "";
        return auth_breaks(auth, "accessToken") || auth_breaks(auth, "headerPrefix") ? "header" : "";
    }
    if (strcasecmp(type, "awsv4") == 0) {
        for (const char *key : {"region", "service"}) {
            const char *raw = obj_str(auth, key);
            char *v = ac_env_substitute(raw ? raw : "");
            bool colon = v && std::strchr(v, ':');
            std::free(v);
            if (colon) return "api_request: invalid awsv4 region or service";
        }
        return auth_breaks(auth, "sessionToken") ? "header" : "";
    }
    if (strcasecmp(type, "oauth1") == 0) {
        const char *raw = obj_str(auth, "signatureMethod");
        char *m = ac_env_substitute(raw ? raw : "HMAC-SHA1");
        bool known = m && (!*m || strcasecmp(m, "HMAC-SHA1") == 0 || strcasecmp(m, "HMAC-SHA256") == 0 ||
                           strcasecmp(m, "PLAINTEXT") == 0);
        std::free(m);
        // Its parameters are percent-encoded and never break a line; a URL
        // that cannot be taken apart cannot be signed.
        return known ? "oauth1" : "api_request: unsupported OAuth 1.0 signature method '";
    }
    return "api_request: unsupported auth type '";
}

bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    s_proxy = new rel::RefusedPort;
    std::string proxy = s_proxy->url("");
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    api_init(nullptr);
    api_env_set("base", s_proxy->url("").c_str());
    api_env_set("token", "t0ken");
    api_env_set("secret", "s3cret");
    api_env_set("empty", "");
    api_env_set("braces", "{{base}}");
    api_env_set("crlf", "a\r\nInjected: 1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string config = fuzz::c_text(std::string(reinterpret_cast<const char *>(data), size));
    int result = api_request(config.c_str());
    std::string err = api_last_error();

    std::string expected;
    yyjson_doc *doc = fuzz::read_json(config);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (config.empty())
        expected = "api_request: missing config_json";
    else if (!doc)
        expected = "api_request: invalid JSON in config_json";
    else if (!yyjson_is_obj(root))
        expected = "api_request: config_json must be an object";
    else if (!obj_str(root, "url"))
        expected = "api_request: missing 'url'";
    bool valid = doc && yyjson_is_obj(root) && expected.empty();
    bool refused = valid && refuses_user_header(root);
    std::string auth = valid && !refused ? auth_outcome(root) : "";
    if (auth == "header") refused = true;
    yyjson_doc_free(doc);

    FUZZ_CHECK(result == 0, "a request reached a refused port and succeeded: " + config);
    if (!expected.empty()) {
        FUZZ_CHECK(err == expected, "message '" + err + "', expected '" + expected + "' for: " + config);
    } else if (refused) {
        FUZZ_CHECK(starts_with(err, "api_request: invalid header '"), "line break not refused: " + err);
    } else if (auth == "oauth1") {
        FUZZ_CHECK(starts_with(err, "api_request: curl error (") || starts_with(err, "api_request: invalid URL: "),
                   "unexpected message: " + err);
    } else if (!auth.empty()) {
        FUZZ_CHECK(starts_with(err, auth), "message '" + err + "', expected '" + auth + "' for: " + config);
    } else {
        FUZZ_CHECK(starts_with(err, "api_request: curl error ("), "unexpected message: " + err);
    }
    FUZZ_CHECK(err.find('\n') == std::string::npos || refused, "message spans lines: " + err);

    // Nothing arrived, whatever the failure.
    FUZZ_CHECK(api_response_status() == 0, "status without a response");
    FUZZ_CHECK(std::strcmp(api_response_headers_json(), "{}") == 0, api_response_headers_json());
    FUZZ_CHECK(g_response_body_len == 0 && api_response_body()[0] == '\0', "body without a response");
    yyjson_doc *timing = fuzz::read_json(api_response_time_json());
    FUZZ_CHECK(timing && yyjson_is_obj(yyjson_doc_get_root(timing)), api_response_time_json());
    size_t members = yyjson_obj_size(yyjson_doc_get_root(timing));
    yyjson_doc_free(timing);
    bool transfer_ran = starts_with(err, "api_request: curl error (");
    // No credential is ever shown in a message.
    FUZZ_CHECK(config.find("s3cret") != std::string::npos || err.find("s3cret") == std::string::npos,
               "a secret in the message: " + err);
    FUZZ_CHECK(members == (transfer_ran ? 6u : 0u), api_response_time_json());
    return 0;
}
