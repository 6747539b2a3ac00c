// The Postman file, followed by an export. A refused file leaves the
// collection alone; a taken one must export, and importing the export must
// give back every entry with its name, method and URL, in order.
#include <string>
#include <vector>

#include "apiclient.h"
#include "fuzz_util.h"

namespace {

struct Brief {
    std::string name, method, url;
    bool operator==(const Brief &o) const { return name == o.name && method == o.method && url == o.url; }
};

std::string str_at(yyjson_val *obj, const char *key, const char *fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : fallback;
}

std::vector<Brief> briefs() {
    std::vector<Brief> out;
    int n = api_collection_count();
    for (int i = 0; i < n; ++i) {
        yyjson_doc *doc = fuzz::read_json(api_collection_get_json(i));
        FUZZ_CHECK(doc, "entry object does not parse");
        yyjson_val *root = yyjson_doc_get_root(doc);
        // An entry that cannot be shown ("{}") is exported with the defaults.
        out.push_back({str_at(root, "name", "Request"), str_at(root, "method", "GET"), str_at(root, "url", "")});
        yyjson_doc_free(doc);
    }
    return out;
}

bool takes(const std::string &content) {
    yyjson_doc *doc = fuzz::read_json(content);
    yyjson_val *root = yyjson_doc_get_root(doc);
    bool ok = yyjson_is_obj(root) && yyjson_is_arr(yyjson_obj_get(root, "item"));
    yyjson_doc_free(doc);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::scratch_file("postman.json");
    const std::string exported = fuzz::scratch_file("exported.json");
    std::string content(reinterpret_cast<const char *>(data), size);
    fuzz::put_file(path, content);

    ac_collection_init();
    FUZZ_CHECK(api_collection_add("f", R"({"name":"kept"})") == 1, api_last_error());
    std::string kept = api_collection_get_json(0);

    int result = api_import_postman(path.c_str());
    std::string err = api_last_error();
    FUZZ_CHECK(result == (takes(content) ? 1 : 0), "import gave " + std::to_string(result) + ": " + err);
    if (!result) {
        FUZZ_CHECK(err.rfind("api_import_postman: ", 0) == 0, err);
        FUZZ_CHECK(api_collection_count() == 1 && api_collection_get_json(0) == kept, "refused file changed it");
        return 0;
    }
    FUZZ_CHECK(api_collection_count() <= 2000, "count above the limit");
    std::vector<Brief> imported = briefs();

    FUZZ_CHECK(api_export_postman(exported.c_str()) == 1, api_last_error());
    FUZZ_CHECK(api_import_postman(exported.c_str()) == 1, api_last_error());
    std::vector<Brief> again = briefs();
    FUZZ_CHECK(again.size() == imported.size(),
               std::to_string(imported.size()) + " entries exported, " + std::to_string(again.size()) + " back");
    for (size_t i = 0; i < again.size(); ++i)
        FUZZ_CHECK(again[i] == imported[i], "entry " + std::to_string(i) + " changed: " + again[i].name + " " +
                                                again[i].method + " " + again[i].url);
    return 0;
}
