// Environment and globals files of a run.
#include "environment.h"

#include <new>
#include <random>

#include "apiclient.h"
#include "error.h"
#include "json_doc.h"
#include "postman_request.h"
#include "run_files.h"
#include "script/dynamic.h"
#include "iso_time.h"

namespace runner {
namespace {

// A scope's JSON text value as a value of doc (text that is no JSON: a string).
yyjson_mut_val *value_of(yyjson_mut_doc *doc, const std::string &json) {
    util::Doc parsed = util::parse_json(json);
    return parsed ? yyjson_val_mut_copy(doc, yyjson_doc_get_root(parsed.get()))
                  : yyjson_mut_strncpy(doc, json.data(), json.size());
}

}  // namespace

void load_variables_file(const std::string &path, VariableScope &scope, std::set<std::string> *secrets) {
    std::string text = read_whole_file(path);
    std::string error;
    util::Doc doc = util::parse_json(strip_bom(text), &error);
    if (!doc) throw RunError("invalid JSON in '" + path + "' " + error);
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    if (!yyjson_is_obj(root)) throw RunError("'" + path + "' is not a JSON object of variables");
    yyjson_val *values = yyjson_obj_get(root, "values");
    if (yyjson_is_arr(values)) {
        postman::for_each_variable(values, [&](const std::string &key, yyjson_val *value, yyjson_val *entry) {
            scope.set(key, value ? util::write_json(value) : "\"\"");
            if (secrets && util::str_member(entry, "type") == "secret") secrets->insert(key);
        });
        return;
    }
    yyjson_obj_iter it = yyjson_obj_iter_with(root);
    for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
        if (yyjson_get_len(k) == 0) continue;
        scope.set(std::string(yyjson_get_str(k), yyjson_get_len(k)), util::write_json(yyjson_obj_iter_get_val(k)));
    }
}

void export_variables_file(const std::string &path, const VariableScope &scope, const std::string &name,
                           const std::string &scope_kind) {
    util::MutDoc holder = util::new_object_doc();
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_doc_get_root(doc);
    // newman's members: an id of the export, its time and its maker.
    std::mt19937_64 rng(std::random_device{}());
    std::string id = random_uuid(rng), at = util::iso_time(ac_now_millis());
    yyjson_mut_obj_add_strncpy(doc, root, "id", id.data(), id.size());
    yyjson_mut_obj_add_strncpy(doc, root, "name", name.data(), name.size());
    yyjson_mut_val *values = yyjson_mut_obj_add_arr(doc, root, "values");
    for (const auto &[key, json] : scope.items()) {
        yyjson_mut_val *v = yyjson_mut_arr_add_obj(doc, values);
        yyjson_mut_obj_add_strncpy(doc, v, "key", key.data(), key.size());
        yyjson_mut_obj_add_val(doc, v, "value", value_of(doc, json));
        yyjson_mut_obj_add_str(doc, v, "type", "any");
        yyjson_mut_obj_add_bool(doc, v, "enabled", true);
    }
    yyjson_mut_obj_add_strncpy(doc, root, "_postman_variable_scope", scope_kind.data(), scope_kind.size());
    yyjson_mut_obj_add_strncpy(doc, root, "_postman_exported_at", at.data(), at.size());
    yyjson_mut_obj_add_str(doc, root, "_postman_exported_using", "apiclient");
    write_whole_file(path, util::write_json_pretty(doc) + "\n");
}

void export_collection_file(const std::string &file, const std::string &path, const VariableScope &scope) {
    std::string text = read_whole_file(file);
    std::string error;
    util::Doc doc = util::parse_json(strip_bom(text), &error);
    if (!doc) throw RunError("invalid JSON in '" + file + "' " + error);
    util::MutDoc holder(yyjson_doc_mut_copy(doc.get(), nullptr));
    yyjson_mut_doc *out = holder.get();
    if (!out) throw std::bad_alloc();
    yyjson_mut_val *root = yyjson_mut_doc_get_root(out);
    if (yyjson_mut_is_obj(root)) {
        yyjson_mut_val *list = yyjson_mut_arr(out);
        for (const auto &[key, json] : scope.items()) {
            yyjson_mut_val *v = yyjson_mut_arr_add_obj(out, list);
            yyjson_mut_obj_add_strncpy(out, v, "key", key.data(), key.size());
            yyjson_mut_obj_add_val(out, v, "value", value_of(out, json));
            yyjson_mut_obj_add_str(out, v, "type", "any");
        }
        yyjson_mut_obj_remove_key(root, "variable");
        yyjson_mut_obj_add_val(out, root, "variable", list);
    }
    write_whole_file(path, util::write_json_pretty(out) + "\n");
}

}  // namespace runner
