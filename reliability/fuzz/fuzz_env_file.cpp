// The environment file. Each input is written as a file and loaded over an
// environment that holds one variable; the outcome is compared with what the
// file's members (or, for a Postman export, its enabled values) call for
// (conversion of non-string values, first setting keeps the position, at
// most 1000 names, keys cut at a NUL byte, a byte order mark skipped).
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "apiclient.h"
#include "fuzz_util.h"
#include "postman/postman_request.h"
#include "text.h"

namespace {

// JavaScript's String(value) for what a file holds: numbers as JavaScript
// writes them (the one rule taken from the library's own unit: the shortest
// text that reads back as the same double, in JavaScript's notation), an
// array its elements joined by "," with null as nothing, an object
// "[object Object]".
std::string value_text(yyjson_val *v) {
    switch (yyjson_get_type(v)) {
        case YYJSON_TYPE_STR:  // whole: the text is cut at its first NUL once joined
            return std::string(yyjson_get_str(v), yyjson_get_len(v));
        case YYJSON_TYPE_NUM:
            return postman::js_string(v);
        case YYJSON_TYPE_BOOL:
            return yyjson_get_bool(v) ? "true" : "false";
        case YYJSON_TYPE_NULL:
            return "null";
        case YYJSON_TYPE_ARR: {
            std::string out;
            size_t i, n;
            yyjson_val *e;
            yyjson_arr_foreach(v, i, n, e) {
                if (i) out += ',';
                if (!yyjson_is_null(e)) out += value_text(e);
            }
            return out;
        }
        default:
            return "[object Object]";
    }
}

// The variables a file names, in order: the members of the root, or the
// values of a Postman export ("values" all objects with a string "key")
// that are not switched off.
std::vector<std::pair<std::string, std::string>> named_values(yyjson_val *root) {
    std::vector<std::pair<std::string, std::string>> out;
    yyjson_val *values = yyjson_obj_get(root, "values");
    bool postman = yyjson_is_arr(values);
    size_t i, n;
    yyjson_val *v;
    yyjson_arr_foreach(values, i, n, v) postman = postman && yyjson_is_obj(v) && yyjson_is_str(yyjson_obj_get(v, "key"));
    if (postman) {
        yyjson_arr_foreach(values, i, n, v) {
            if (yyjson_is_false(yyjson_obj_get(v, "enabled")) || yyjson_is_true(yyjson_obj_get(v, "disabled"))) continue;
            yyjson_val *value = yyjson_obj_get(v, "value");
            out.emplace_back(yyjson_get_str(yyjson_obj_get(v, "key")), value ? fuzz::c_text(value_text(value)) : "");
        }
        return out;
    }
    yyjson_obj_iter it = yyjson_obj_iter_with(root);
    while (yyjson_val *key = yyjson_obj_iter_next(&it))
        out.emplace_back(yyjson_get_str(key), fuzz::c_text(value_text(yyjson_obj_iter_get_val(key))));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::scratch_file("env.json");
    std::string content(reinterpret_cast<const char *>(data), size);
    fuzz::put_file(path, content);

    ac_env_init();
    api_env_set("keep", "old");
    ac_set_error("earlier");
    int result = api_env_load(path.c_str());
    std::string err = api_last_error();

    size_t bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    yyjson_doc *doc = fuzz::read_json(content.substr(bom));
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!doc || !yyjson_is_obj(root)) {
        FUZZ_CHECK(result == 0, "refusable file taken");
        std::string want = doc ? "api_env_load: root element must be a JSON object"
                               : "api_env_load: JSON parse error in '" + path + "': ";
        FUZZ_CHECK(err.rfind(want, 0) == 0, err);
        FUZZ_CHECK(std::strcmp(api_env_json(), R"({"keep":"old"})") == 0, api_env_json());
        yyjson_doc_free(doc);
        return 0;
    }
    FUZZ_CHECK(result == 1, "object file refused: " + err);

    // The store as the members should leave it: names in order of first
    // setting, later members replacing values.
    std::vector<std::pair<std::string, std::string>> model{{"keep", "old"}};
    bool refused = false;
    for (const auto &[name, value] : named_values(root)) {
        if (name.empty()) {
            refused = true;
            continue;
        }
        bool found = false;
        for (auto &m : model)
            if (m.first == name) {
                m.second = value;
                found = true;
            }
        if (found) continue;
        if (model.size() >= 1000) {
            refused = true;
            continue;
        }
        model.emplace_back(name, value);
    }
    yyjson_doc_free(doc);
    if (!refused) FUZZ_CHECK(err == "earlier", "message without a refusal: " + err);
    else FUZZ_CHECK(err.rfind("api_env_set: ", 0) == 0, err);

    for (const auto &m : model) {
        std::string want = m.second.substr(0, ac::utf8_cut_len(m.second.data(), m.second.size(), 8191));
        FUZZ_CHECK(api_env_get(m.first.c_str()) == want, "variable '" + m.first + "'");
    }
    const char *listing = api_env_json();
    if (std::strlen(listing) < 65535) {
        yyjson_doc *list = fuzz::read_json(listing);
        yyjson_val *obj = yyjson_doc_get_root(list);
        FUZZ_CHECK(list && yyjson_obj_size(obj) == model.size(), listing);
        size_t i = 0;
        yyjson_obj_iter li = yyjson_obj_iter_with(obj);
        while (yyjson_val *key = yyjson_obj_iter_next(&li)) {
            FUZZ_CHECK(yyjson_get_str(key) == model[i].first, "order of names");
            FUZZ_CHECK(yyjson_get_str(yyjson_obj_iter_get_val(key)) == model[i].second, "listed value");
            ++i;
        }
        yyjson_doc_free(list);
    }
    return 0;
}
