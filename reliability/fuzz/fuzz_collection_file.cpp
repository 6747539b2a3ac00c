// The collection file, followed by a save. The input is loaded over a
// collection of one entry. A refused file leaves that entry alone; a taken
// one (a byte order mark before it skipped) must save, and the saved file
// must load back into the same entries.
#include <string>
#include <vector>

#include "apiclient.h"
#include "fuzz_util.h"

namespace {

const char kKeptEntry[] = R"({"name":"kept","method":"PUT","url":"http://k/"})";

// Copies the collection's JSON texts in index order, so two snapshots compare equal only if count,
// order and every byte of each entry match.
std::vector<std::string> entries() {
    std::vector<std::string> out;
    int n = api_collection_count();
    for (int i = 0; i < n; ++i) out.push_back(api_collection_get_json(i));
    return out;
}

// Works out from the bytes alone whether the load should take the file, giving the test an
// expectation that does not come from the loader. Text that does not parse leaves the root null,
// both type tests fail and the answer is false.
bool has_request_array(const std::string &content) {
    size_t bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    yyjson_doc *doc = fuzz::read_json(content.substr(bom));
    yyjson_val *root = yyjson_doc_get_root(doc);
    bool found = false;
    if (yyjson_is_arr(root)) {
        found = true;
    } else if (yyjson_is_obj(root)) {
        yyjson_val *requests = yyjson_obj_get(root, "requests");
        // "item" counts only when "requests" is absent: {"requests":5,"item":[]} gives false,
        // {"item":[]} gives true.
        found = requests ? yyjson_is_arr(requests) : yyjson_is_arr(yyjson_obj_get(root, "item"));
    }
    yyjson_doc_free(doc);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::scratch_file("collection.json");
    const std::string saved = fuzz::scratch_file("saved.json");
    std::string content(reinterpret_cast<const char *>(data), size);
    fuzz::put_file(path, content);

    ac_collection_init();
    FUZZ_CHECK(api_collection_add("f", kKeptEntry) == 1, api_last_error());
    std::vector<std::string> before = entries();

    int result = api_collection_load(path.c_str());
    // Copied before the later calls into the library, which could replace the message.
    std::string err = api_last_error();
    bool takes = has_request_array(content);
    FUZZ_CHECK(result == (takes ? 1 : 0), "load gave " + std::to_string(result) + ": " + err);
    if (!result) {
        FUZZ_CHECK(err.rfind("api_collection_load: ", 0) == 0, err);
        FUZZ_CHECK(entries() == before, "a refused file changed the collection");
        return 0;
    }
    // The elements of the array are not counted here, so only the upper bound is checked.
    FUZZ_CHECK(api_collection_count() <= 2000, "count above the limit");
    std::vector<std::string> loaded = entries();
    for (const auto &e : loaded) {
        yyjson_doc *doc = fuzz::read_json(e);
        FUZZ_CHECK(doc && yyjson_is_obj(yyjson_doc_get_root(doc)), "entry object: " + e);
        yyjson_doc_free(doc);
    }

    FUZZ_CHECK(api_collection_save(saved.c_str()) == 1, api_last_error());
    // Compared before the reload below, which would hide a change made by the save.
    FUZZ_CHECK(entries() == loaded, "saving changed the collection");
    FUZZ_CHECK(api_collection_load(saved.c_str()) == 1, api_last_error());
    std::vector<std::string> again = entries();
    // The reload runs over the entries still in memory, so a load that appended would turn 3
    // entries into 6 and fail here.
    FUZZ_CHECK(again == loaded, "save and load did not give back the entries");
    return 0;
}
