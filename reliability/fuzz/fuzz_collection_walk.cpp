// The collection file of a run, walked value by value. Each input is written
// as a file and loaded; a file that is not JSON is refused, and a Postman
// collection that loads is compared with a parse of the whole text: a tree
// whose every node lies under a folder before it, the folders and requests
// of the "item" arrays in file order with their names, each request kept as
// the minified text of its "request", every request selected by a run
// without --folder.
#include <algorithm>
#include <string>
#include <vector>

#include "error.h"
#include "fuzz_util.h"
#include "model.h"

namespace {

// Whether any object at or under v names a member twice (the walk and the
// parse may then keep different ones).
bool has_duplicate_keys(yyjson_val *v) {
    size_t i, n;
    yyjson_val *key, *val;
    if (yyjson_is_arr(v)) {
        yyjson_arr_foreach(v, i, n, val) if (has_duplicate_keys(val)) return true;
    } else if (yyjson_is_obj(v)) {
        std::vector<std::string> names;
        yyjson_obj_foreach(v, i, n, key, val) {
            std::string name(yyjson_get_str(key), yyjson_get_len(key));
            for (const auto &seen : names)
                if (seen == name) return true;
            names.push_back(name);
            if (has_duplicate_keys(val)) return true;
        }
    }
    return false;
}

struct Expected {
    bool folder;
    std::string name, request;
};

// The items in file order: an object with an "item" array is a folder, one
// with a "request" object or string a request, anything else is left out.
void expected_items(yyjson_val *items, std::vector<Expected> &out) {
    size_t i, n;
    yyjson_val *item;
    yyjson_arr_foreach(items, i, n, item) {
        if (!yyjson_is_obj(item)) continue;
        yyjson_val *name = yyjson_obj_get(item, "name");
        std::string text = yyjson_is_str(name) ? std::string(yyjson_get_str(name), yyjson_get_len(name)) : "";
        yyjson_val *children = yyjson_obj_get(item, "item");
        yyjson_val *request = yyjson_obj_get(item, "request");
        if (yyjson_is_arr(children)) {
            out.push_back({true, text, ""});
            expected_items(children, out);
        } else if (yyjson_is_obj(request) || yyjson_is_str(request)) {
            out.push_back({false, text, fuzz::write_json(request)});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzz::scratch_file("collection.json");
    std::string content(reinterpret_cast<const char *>(data), size);
    fuzz::put_file(path, content);

    runner::Collection c;
    std::string error;
    try {
        c = runner::load_collection(path);
    } catch (const runner::RunError &e) {
        error = e.what();
    }
    size_t bom = content.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    yyjson_doc *doc = fuzz::read_json(content.substr(bom));
    if (!doc) {
        FUZZ_CHECK(!error.empty(), "a file that is not JSON was taken");
        return 0;
    }
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (!error.empty()) {
        yyjson_doc_free(doc);
        return 0;
    }

    // The tree: the collection first, every other node under a folder
    // before it and among that folder's children, in order.
    FUZZ_CHECK(!c.nodes.empty() && c.nodes[0].folder && c.nodes[0].parent == -1, "the root node");
    std::vector<int> requests;
    for (size_t i = 1; i < c.nodes.size(); ++i) {
        const runner::Node &node = c.nodes[i];
        FUZZ_CHECK(node.parent >= 0 && static_cast<size_t>(node.parent) < i, "parent before its child");
        const runner::Node &parent = c.nodes[static_cast<size_t>(node.parent)];
        FUZZ_CHECK(parent.folder, "a parent that is no folder");
        bool listed = false;
        for (int child : parent.children) listed = listed || child == static_cast<int>(i);
        FUZZ_CHECK(listed, "a node missing from its parent's children");
        runner::folder_path(c, static_cast<int>(i));
        if (!node.folder) {
            requests.push_back(static_cast<int>(i));
            yyjson_doc *request = fuzz::read_json(node.request.unpack());
            FUZZ_CHECK(request != nullptr, "a request kept as text that is not JSON");
            yyjson_doc_free(request);
        }
    }
    // In the tree's order: a folder's requests run together, also for the
    // library's own collection file, whose entries name their folders in
    // any order (its export rebuilds folders the same way).
    std::vector<int> in_tree_order;
    std::vector<std::pair<int, size_t>> stack{{0, 0}};
    while (!stack.empty()) {
        auto &[node, next] = stack.back();
        const std::vector<int> &children = c.nodes[static_cast<size_t>(node)].children;
        if (next == children.size()) {
            stack.pop_back();
            continue;
        }
        int child = children[next++];
        if (c.nodes[static_cast<size_t>(child)].folder)
            stack.emplace_back(child, 0);
        else
            in_tree_order.push_back(child);
    }
    std::vector<int> sorted_a = in_tree_order, sorted_b = requests;
    std::sort(sorted_a.begin(), sorted_a.end());
    std::sort(sorted_b.begin(), sorted_b.end());
    FUZZ_CHECK(sorted_a == sorted_b, "the tree holds every request once");
    if (c.postman) FUZZ_CHECK(in_tree_order == requests, "a Postman collection's nodes are in its order");
    FUZZ_CHECK(runner::select_requests(c, {}) == in_tree_order,
               "a run without --folder selects every request in the tree's order");

    yyjson_val *items = yyjson_obj_get(root, "item");
    if (c.postman && yyjson_is_obj(root) && yyjson_is_arr(items) && !has_duplicate_keys(root)) {
        std::vector<Expected> want;
        expected_items(items, want);
        FUZZ_CHECK(want.size() + 1 == c.nodes.size(), "nodes: " + std::to_string(c.nodes.size() - 1) + " for " +
                                                          std::to_string(want.size()) + " items");
        for (size_t i = 0; i < want.size(); ++i) {
            const runner::Node &node = c.nodes[i + 1];
            FUZZ_CHECK(node.folder == want[i].folder, "folder or request: item " + std::to_string(i));
            FUZZ_CHECK(node.name == want[i].name, "name of item " + std::to_string(i));
            if (!node.folder) FUZZ_CHECK(node.request.unpack() == want[i].request, "request of item " + std::to_string(i));
        }
    }
    yyjson_doc_free(doc);
    return 0;
}
