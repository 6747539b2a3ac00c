// Preparing a request object for api_request(): option settings laid over
// it (the library resolves the placeholders, auth values among them).
#include "request_object.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "apiclient.h"
#include "failure.h"
#include "json_input.h"

namespace cli {

std::string substitute(const std::string &text) {
    char *out = ac_env_substitute(text.c_str());
    if (!out) {
        std::string why = api_last_error();
        if (why.rfind("ac_env_substitute: ", 0) == 0) throw Failure(kExitInput, why);
        throw std::bad_alloc();
    }
    std::string result(out);
    std::free(out);
    return result;
}

std::string resolved_url(yyjson_val *request) { return substitute(util::str_member(request, "url")); }

namespace {

void replace_int(yyjson_mut_doc *doc, yyjson_mut_val *root, const char *key, int64_t value) {
    // Adding a member appends without looking for an existing one, so the old member must go first
    // or the key would appear twice.
    yyjson_mut_obj_remove_key(root, key);
    if (!yyjson_mut_obj_add_int(doc, root, key, value)) throw std::bad_alloc();
}

void replace_str(yyjson_mut_doc *doc, yyjson_mut_val *root, const char *key, const std::string &value) {
    // An empty setting means "not given", so the object's own member survives.
    if (value.empty()) return;
    yyjson_mut_obj_remove_key(root, key);
    if (!yyjson_mut_obj_add_strncpy(doc, root, key, value.data(), value.size())) throw std::bad_alloc();
}

}  // namespace

std::string prepare_request(yyjson_val *request, const RequestSettings &settings) {
    util::MutDoc doc(yyjson_mut_doc_new(nullptr));
    if (!doc) throw std::bad_alloc();
    yyjson_mut_val *root = yyjson_val_mut_copy(doc.get(), request);
    if (!root) throw std::bad_alloc();
    yyjson_mut_doc_set_root(doc.get(), root);

    if (settings.timeout_s > 0) {
        double ms = settings.timeout_s * 1000;
        if (std::fmod(settings.timeout_s, 1.0) == 0 && settings.timeout_s <= 2147483647.0) {
            yyjson_mut_obj_remove_key(root, "timeout_ms");
            replace_int(doc.get(), root, "timeout_s", static_cast<int64_t>(settings.timeout_s));
        } else {
            yyjson_mut_obj_remove_key(root, "timeout_s");
            replace_int(doc.get(), root, "timeout_ms", std::max<int64_t>(1, std::llround(ms)));
        }
    }
    if (settings.connect_timeout_s > 0)
        replace_int(doc.get(), root, "connect_timeout_ms",
                    std::max<int64_t>(1, std::llround(std::min(settings.connect_timeout_s, 2147483.0) * 1000)));
    if (settings.insecure) replace_int(doc.get(), root, "insecure", 1);
    if (settings.max_response_bytes >= 0)
        replace_int(doc.get(), root, "max_response_bytes", settings.max_response_bytes);
    replace_str(doc.get(), root, "ca_file", settings.ca_file);
    replace_str(doc.get(), root, "ca_path", settings.ca_path);
    replace_str(doc.get(), root, "client_cert", settings.client_cert);
    replace_str(doc.get(), root, "client_key", settings.client_key);
    replace_str(doc.get(), root, "client_key_password", settings.client_key_password);
    if (!settings.cookie.empty()) {
        yyjson_mut_val *headers = yyjson_mut_obj_get(root, "headers");
        if (!yyjson_mut_is_obj(headers)) {
            yyjson_mut_obj_remove_key(root, "headers");
            headers = yyjson_mut_obj(doc.get());
            if (!headers || !yyjson_mut_obj_add(root, yyjson_mut_str(doc.get(), "headers"), headers))
                throw std::bad_alloc();
        }
        if (!yyjson_mut_obj_add(headers, yyjson_mut_str(doc.get(), "Cookie"),
                                yyjson_mut_strncpy(doc.get(), settings.cookie.data(), settings.cookie.size())))
            throw std::bad_alloc();
    }
    return write_json(doc.get());
}

}  // namespace cli
