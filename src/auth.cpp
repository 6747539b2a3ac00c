// Request authentication: bearer tokens, basic credentials and API keys.
#include <cstdio>
#include <cstring>

#include <strings.h>

#include "alloc.h"
#include "apiclient.h"
#include "auth.h"
#include "json.h"
#include "text.h"

namespace ac {

namespace {

constexpr size_t kAuthLineSize = 2048;
constexpr size_t kCredentialsSize = 1024;

// First string member among keys, or fallback.
const char *auth_str(yyjson_val *auth, const char *key, const char *alt_key, const char *fallback) {
    const char *s = json_obj_str(auth, key);
    if (!s && alt_key) s = json_obj_str(auth, alt_key);
    return s ? s : fallback;
}

}  // namespace

// "basic" also reads the Postman keys "username" and "password", and "apikey"
// the key "key", when the short keys are absent.
Prep apply_auth(yyjson_val *auth, Transfer &transfer) {
    if (!yyjson_is_obj(auth) || yyjson_obj_size(auth) == 0) return Prep::ok;
    const char *type = auth_str(auth, "type", nullptr, "");

    if (strcasecmp(type, "bearer") == 0) {
        const char *token = auth_str(auth, "token", nullptr, "");
        if (check_header("Authorization", token) == Prep::failed) return Prep::failed;
        char line[kAuthLineSize];
        format_cut(line, sizeof line, "Authorization: Bearer %s", token);
        Prep result = append_header_line(transfer.headers, line);
        secure_zero(line, sizeof line);
        return result;
    }
    if (strcasecmp(type, "basic") == 0) {
        const char *user = auth_str(auth, "user", "username", "");
        const char *pass = auth_str(auth, "pass", "password", "");
        char credentials[kCredentialsSize];
        format_cut(credentials, sizeof credentials, "%s:%s", user, pass);
        transfer.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        transfer.set(CURLOPT_USERPWD, static_cast<const char *>(credentials));  // libcurl keeps its own copy
        secure_zero(credentials, sizeof credentials);
        return Prep::ok;
    }
    if (strcasecmp(type, "apikey") == 0) {
        const char *name = auth_str(auth, "name", "key", "X-Api-Key");
        const char *value = auth_str(auth, "value", nullptr, "");
        const char *in = auth_str(auth, "in", nullptr, "header");
        if (strcasecmp(in, "query") == 0) {
            const char *url = transfer.url.get();
            const char *sep = std::strchr(url, '?') ? "&" : "?";
            size_t size = std::strlen(url) + std::strlen(name) + std::strlen(value) + 5;
            char *with_key = static_cast<char *>(mem_alloc(size));
            if (!with_key) return Prep::ok;  // the request goes out without the key
            std::snprintf(with_key, size, "%s%s%s=%s", url, sep, name, value);
            transfer.url.reset(with_key);
            return Prep::ok;
        }
        if (check_header(name, value) == Prep::failed) return Prep::failed;
        char line[kAuthLineSize];
        format_cut(line, sizeof line, "%s: %s", name, value);
        Prep result = append_header_line(transfer.headers, line);
        secure_zero(line, sizeof line);
        return result;
    }
    return Prep::ok;
}

}  // namespace ac
