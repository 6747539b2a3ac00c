// The environment (or globals) file of a run. Each input is written as a
// file and read into a scope that holds one variable; the scope is compared
// with what the file calls for (a Postman export's values that are
// switched on, or the members of a plain object; later settings replace earlier
// ones in the place of the first), then exported and read back unchanged.
#include <string>
#include <utility>
#include <vector>

#include "environment.h"
#include "error.h"
#include "fuzz_util.h"

namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

void set(Items &items, const std::string &key, const std::string &value) {
    for (auto &item : items)
        if (item.first == key) {
            item.second = value;
            return;
        }
    items.emplace_back(key, value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::scratch_file("env.json");
    const std::string exported = fuzz::scratch_file("exported.json");
    std::string content(reinterpret_cast<const char *>(data), size);
    fuzz::put_file(path, content);

    runner::VariableScope scope;
    scope.set("keep", "\"old\"");
    std::string error;
    try {
        runner::load_variables_file(path, scope);
    } catch (const runner::RunError &e) {
        error = e.what();
    }

    size_t bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    yyjson_doc *doc = fuzz::read_json(content.substr(bom));
    yyjson_val *root = yyjson_doc_get_root(doc);
    Items want{{"keep", "\"old\""}};
    if (!doc || !yyjson_is_obj(root)) {
        FUZZ_CHECK(!error.empty() && error.find(path) != std::string::npos, "refusable file taken: " + error);
        FUZZ_CHECK(scope.items() == want, "a refused file changed the scope");
        yyjson_doc_free(doc);
        return 0;
    }
    FUZZ_CHECK(error.empty(), "an object refused: " + error);
    yyjson_val *values = yyjson_obj_get(root, "values");
    size_t i, n;
    yyjson_val *v;
    if (yyjson_is_arr(values)) {
        yyjson_arr_foreach(values, i, n, v) {
            yyjson_val *key = yyjson_obj_get(v, "key");
            if (!yyjson_is_str(key) || yyjson_get_len(key) == 0) continue;
            if (yyjson_is_false(yyjson_obj_get(v, "enabled")) || yyjson_is_true(yyjson_obj_get(v, "disabled"))) continue;
            yyjson_val *value = yyjson_obj_get(v, "value");
            set(want, std::string(yyjson_get_str(key), yyjson_get_len(key)), value ? fuzz::write_json(value) : "\"\"");
        }
    } else {
        yyjson_obj_iter it = yyjson_obj_iter_with(root);
        while (yyjson_val *key = yyjson_obj_iter_next(&it)) {
            if (yyjson_get_len(key) == 0) continue;
            set(want, std::string(yyjson_get_str(key), yyjson_get_len(key)),
                fuzz::write_json(yyjson_obj_iter_get_val(key)));
        }
    }
    yyjson_doc_free(doc);
    FUZZ_CHECK(scope.items() == want, "the scope is not what the file calls for");
    for (const auto &[key, value] : want) {
        const std::string *got = scope.get(key);
        FUZZ_CHECK(got && *got == value, "look-up of '" + key + "'");
    }

    // Exported as a Postman environment and read back: the same variables.
    runner::export_variables_file(exported, scope, "fuzz", "environment");
    runner::VariableScope back;
    runner::load_variables_file(exported, back);
    FUZZ_CHECK(back.items() == want, "an exported scope read back differently");
    // Each name unset in turn leaves the others where they were.
    while (!want.empty()) {
        std::string key = want[want.size() / 2].first;
        FUZZ_CHECK(back.unset(key), "unset of '" + key + "'");
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(want.size() / 2));
        FUZZ_CHECK(back.items() == want && !back.get(key), "after unsetting '" + key + "'");
        for (const auto &item : want) FUZZ_CHECK(back.get(item.first) && *back.get(item.first) == item.second, item.first);
    }
    return 0;
}
