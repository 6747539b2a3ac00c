// The request object to the easy handle: reading the request object, the
// header lines, the transfer options and the method table.
#include <cstring>

#include <strings.h>

#include "alloc.h"
#include "apiclient.h"
#include "json.h"
#include "request.h"
#include "text.h"

namespace ac {

namespace {

constexpr size_t kHeaderLineSize = 4096;

int int_member(yyjson_val *root, const char *key, int fallback) {
    yyjson_val *v = yyjson_obj_get(root, key);
    return json_is_integer(v) ? json_int_low32(v) : fallback;
}

bool has_line_break(const char *text) { return std::strpbrk(text, "\r\n") != nullptr; }

void set_method(Transfer &transfer, const char *method, const char *body) {
    if (strcasecmp(method, "POST") == 0) {
        transfer.set(CURLOPT_POST, 1L);
        set_body(transfer, body);
    } else if (strcasecmp(method, "PUT") == 0 || strcasecmp(method, "PATCH") == 0) {
        transfer.set(CURLOPT_CUSTOMREQUEST, strcasecmp(method, "PUT") == 0 ? "PUT" : "PATCH");
        set_body(transfer, body);
    } else if (strcasecmp(method, "DELETE") == 0) {
        transfer.set(CURLOPT_CUSTOMREQUEST, "DELETE");
        if (*body) set_body(transfer, body);
    } else if (strcasecmp(method, "HEAD") == 0) {
        transfer.set(CURLOPT_NOBODY, 1L);
    } else if (strcasecmp(method, "OPTIONS") == 0) {
        transfer.set(CURLOPT_CUSTOMREQUEST, "OPTIONS");
    } else {
        transfer.set(CURLOPT_HTTPGET, 1L);
    }
}

}  // namespace

Prep read_request_object(const char *config_json, RequestObject &req) {
    if (!config_json || !*config_json) {
        ac_set_error("api_request: missing config_json");
        return Prep::failed;
    }
    req.doc = json_read(config_json, std::strlen(config_json));
    if (!req.doc) {
        ac_set_error("api_request: invalid JSON in config_json");
        return Prep::failed;
    }
    req.root = yyjson_doc_get_root(req.doc.get());
    if (!yyjson_is_obj(req.root)) {
        ac_set_error("api_request: config_json must be an object");
        return Prep::failed;
    }
    const char *url_raw = json_obj_str(req.root, "url");
    if (!url_raw) {
        ac_set_error("api_request: missing 'url'");
        return Prep::failed;
    }

    req.url.reset(ac_env_substitute(url_raw));
    if (const char *method = json_obj_str(req.root, "method")) req.method = method;
    const char *body_raw = json_obj_str(req.root, "body");
    req.body.reset(ac_env_substitute(body_raw ? body_raw : ""));
    if (const char *body_type = json_obj_str(req.root, "body_type")) req.body_type = body_type;
    req.timeout_s = int_member(req.root, "timeout_s", 30);
    req.follow_redirects = int_member(req.root, "follow_redirects", 1);
    req.insecure = int_member(req.root, "insecure", 0);
    req.headers = yyjson_obj_get(req.root, "headers");
    req.auth = yyjson_obj_get(req.root, "auth");
    if (!req.url || !req.body) {
        ac_set_error("api_request: out of memory");
        return Prep::failed;
    }
    return Prep::ok;
}

Prep open_transfer(const RequestObject &req, Transfer &transfer) {
    transfer.easy.reset(curl_easy_init());
    if (!transfer.easy) {
        ac_set_error("api_request: curl_easy_init failed");
        return Prep::failed;
    }
    transfer.url.reset(mem_strdup(req.url.get()));
    if (!transfer.url) {
        ac_set_error("api_request: out of memory");
        return Prep::failed;
    }
    return Prep::ok;
}

// A header line whose name or value holds CR or LF could smuggle further
// header lines or a second request onto the wire.
Prep check_header(const char *name, const char *value) {
    if (has_line_break(name) || has_line_break(value)) {
        ac_set_error("api_request: invalid header '%s': line break in name or value", name);
        return Prep::failed;
    }
    return Prep::ok;
}

Prep append_header_line(HeaderList &headers, const char *line) {
    if (!headers.append(line)) {
        ac_set_error("api_request: out of memory");
        return Prep::failed;
    }
    return Prep::ok;
}

Prep build_headers(const RequestObject &req, Transfer &transfer) {
    bool has_content_type = false;
    if (yyjson_is_obj(req.headers)) {
        yyjson_obj_iter iter = yyjson_obj_iter_with(req.headers);
        yyjson_val *key;
        while ((key = yyjson_obj_iter_next(&iter))) {
            yyjson_val *val = yyjson_obj_iter_get_val(key);
            const char *name = yyjson_get_str(key);
            const char *raw = yyjson_is_str(val) ? yyjson_get_str(val) : "";
            if (strcasecmp(name, "Content-Type") == 0) has_content_type = true;
            MemPtr value(ac_env_substitute(raw));
            if (!value) {
                ac_set_error("api_request: out of memory");
                return Prep::failed;
            }
            if (check_header(name, value.get()) == Prep::failed) return Prep::failed;
            char line[kHeaderLineSize];
            format_cut(line, sizeof line, "%s: %s", name, value.get());
            if (append_header_line(transfer.headers, line) == Prep::failed) return Prep::failed;
        }
    }
    if (!has_content_type) {
        const char *implied = implied_content_type(req.body_type);
        if (implied && append_header_line(transfer.headers, implied) == Prep::failed) return Prep::failed;
    }
    return Prep::ok;
}

Prep set_request_options(const RequestObject &req, Transfer &transfer) {
    transfer.set(CURLOPT_URL, transfer.url.get());
    transfer.set(CURLOPT_HTTPHEADER, transfer.headers.get());
    transfer.set(CURLOPT_TIMEOUT, static_cast<long>(req.timeout_s));
    transfer.set(CURLOPT_CONNECTTIMEOUT, 10L);
    transfer.set(CURLOPT_FOLLOWLOCATION, static_cast<long>(req.follow_redirects));
    // Only HTTP and HTTPS, also where a redirect leads.
    transfer.set(CURLOPT_PROTOCOLS_STR, "http,https");
    transfer.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (req.insecure != 0) {
        transfer.set(CURLOPT_SSL_VERIFYPEER, 0L);
        transfer.set(CURLOPT_SSL_VERIFYHOST, 0L);
    }
    set_method(transfer, req.method, req.body.get());
    if (transfer.options_out_of_memory) {
        ac_set_error("api_request: out of memory");
        return Prep::failed;
    }
    return Prep::ok;
}

}  // namespace ac
