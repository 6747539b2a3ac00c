// The model of a collection run: a Postman v2.1 collection read straight
// from its file, or the library's own collection file read through the
// library's collection store.
#include "model.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "apiclient.h"
#include "error.h"
#include "files.h"
#include "json_walk.h"

namespace runner {
namespace {

// "exec" is one string or an array of lines.
std::string script_source(yyjson_val *script) {
    yyjson_val *exec = yyjson_obj_get(script, "exec");
    if (yyjson_is_str(exec)) return yyjson_get_str(exec);
    std::string out;
    yyjson_arr_iter it = yyjson_arr_iter_with(exec);
    bool first = true;
    for (yyjson_val *line; (line = yyjson_arr_iter_next(&it));) {
        if (!first) out += '\n';
        first = false;
        if (yyjson_is_str(line)) out.append(yyjson_get_str(line), yyjson_get_len(line));
    }
    return out;
}

using Sources = std::unordered_map<std::string, std::shared_ptr<const std::string>>;

// What reading a collection keeps beside the model: one copy of each script
// source, and the packer of the requests' texts.
struct Reading {
    Sources sources;
    Packer packer;
};

void read_events(yyjson_val *events, Node &node, Sources &sources) {
    yyjson_arr_iter it = yyjson_arr_iter_with(events);
    for (yyjson_val *ev; (ev = yyjson_arr_iter_next(&it));) {
        if (yyjson_is_true(yyjson_obj_get(ev, "disabled"))) continue;
        yyjson_val *script = yyjson_obj_get(ev, "script");
        if (!yyjson_is_obj(script) || yyjson_is_true(yyjson_obj_get(script, "disabled"))) continue;
        std::string listen = str_member(ev, "listen");
        std::string source = script_source(script);
        if (source.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        if (listen != "prerequest" && listen != "test") continue;
        std::shared_ptr<const std::string> &shared = sources[source];
        if (!shared) shared = std::make_shared<const std::string>(source);
        (listen == "prerequest" ? node.prerequest : node.test).push_back(shared);
    }
}

// An auth object that applies: an object whose type is not "inherit".
bool auth_value(yyjson_val *auth) { return yyjson_is_obj(auth) && str_member(auth, "type") != "inherit"; }

void read_item(JsonWalk &walk, Collection &c, int parent, Reading &reading);

void read_items(JsonWalk &walk, Collection &c, int parent, Reading &reading) {
    walk.enter_array();
    while (walk.next_element()) read_item(walk, c, parent, reading);
}

// One element of an "item" array, at the walk's cursor: a folder (with an
// "item" array of its own) or a request; anything else is left out. Members
// may come in any order; of a key given twice the first counts.
void read_item(JsonWalk &walk, Collection &c, int parent, Reading &reading) {
    if (walk.peek() != '{') {
        walk.skip();
        return;
    }
    int index = static_cast<int>(c.nodes.size());
    c.nodes.emplace_back();
    c.nodes[static_cast<size_t>(index)].parent = parent;
    c.nodes[static_cast<size_t>(parent)].children.push_back(index);
    // The node by index: reading the children grows the vector.
    auto node = [&c, index]() -> Node & { return c.nodes[static_cast<size_t>(index)]; };
    bool children = false;
    bool has_id = false;
    std::string id, postman_id, request;
    Doc auth;
    std::vector<std::string> seen;
    walk.enter_object();
    for (std::string key; walk.next_key(key);) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            walk.skip();
            continue;
        }
        seen.push_back(key);
        if (key == "item" && walk.peek() == '[') {
            children = true;
            read_items(walk, c, index, reading);
        } else if (key == "name" || key == "id" || key == "_postman_id") {
            Doc v = walk.value();
            yyjson_val *root = yyjson_doc_get_root(v.get());
            if (!yyjson_is_str(root)) continue;
            std::string text(yyjson_get_str(root), yyjson_get_len(root));
            if (key == "name") node().name = std::move(text);
            if (key == "id") {
                id = std::move(text);
                has_id = true;
            }
            if (key == "_postman_id") postman_id = std::move(text);
        } else if (key == "event") {
            Doc v = walk.value();
            read_events(yyjson_doc_get_root(v.get()), node(), reading.sources);
        } else if (key == "protocolProfileBehavior") {
            node().behavior = walk.value();
        } else if (key == "auth") {
            auth = walk.value();
        } else if (key == "request") {
            Doc v = walk.value();
            yyjson_val *root = yyjson_doc_get_root(v.get());
            if (yyjson_is_obj(root) || yyjson_is_str(root)) request = write_json(root);
        } else {
            walk.skip();
        }
    }
    node().id = has_id ? id : postman_id;
    if (children) {
        node().folder = true;
        if (auth && auth_value(yyjson_doc_get_root(auth.get()))) node().auth = std::move(auth);
    } else if (!request.empty()) {
        node().request = reading.packer.pack(request);
    } else {
        // Neither folder nor request; without children it is the last node.
        c.nodes.pop_back();
        c.nodes[static_cast<size_t>(parent)].children.pop_back();
    }
}

std::string base_name(const std::string &path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (const std::string suffix : {".postman_collection.json", ".json"})
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name.substr(0, name.size() - suffix.size());
    return name;
}

// The library's collection file, through its collection store: entries
// become requests under folders made from their folder paths.
Collection load_native(const std::string &path) {
    if (!api_collection_load(path.c_str())) {
        const char *msg = api_last_error();
        throw RunError(*msg ? msg : "cannot load the collection");
    }
    std::string all = "[";
    int count = api_collection_count();
    for (int i = 0; i < count; ++i) {
        if (i) all += ',';
        all += api_collection_get_json(i);
    }
    all += ']';
    ac_collection_init();
    Collection c;
    c.postman = false;
    Doc doc = parse_json(all);
    std::string().swap(all);
    if (!doc) throw RunError("cannot read the entries of '" + path + "'");
    c.nodes.emplace_back();
    c.nodes[0].folder = true;
    Packer packer;
    yyjson_arr_iter it = yyjson_arr_iter_with(yyjson_doc_get_root(doc.get()));
    for (yyjson_val *entry; (entry = yyjson_arr_iter_next(&it));) {
        int parent = 0;
        std::string folder = str_member(entry, "folder");
        size_t start = 0;
        while (start < folder.size()) {
            size_t slash = folder.find('/', start);
            if (slash == std::string::npos) slash = folder.size();
            std::string part = folder.substr(start, slash - start);
            start = slash + 1;
            if (part.empty()) continue;
            int found = -1;
            for (int child : c.nodes[static_cast<size_t>(parent)].children)
                if (c.nodes[static_cast<size_t>(child)].folder && c.nodes[static_cast<size_t>(child)].name == part)
                    found = child;
            if (found < 0) {
                Node f;
                f.folder = true;
                f.name = part;
                f.parent = parent;
                found = static_cast<int>(c.nodes.size());
                c.nodes.push_back(std::move(f));
                c.nodes[static_cast<size_t>(parent)].children.push_back(found);
            }
            parent = found;
        }
        Node r;
        r.name = str_member(entry, "name");
        r.parent = parent;
        r.request = packer.pack(write_json(entry));
        int index = static_cast<int>(c.nodes.size());
        c.nodes.push_back(std::move(r));
        c.nodes[static_cast<size_t>(parent)].children.push_back(index);
    }
    return c;
}

void collect(const Collection &c, int node, std::vector<int> &out, std::vector<char> &taken) {
    const Node &n = c.nodes[static_cast<size_t>(node)];
    if (!n.folder) {
        if (!taken[static_cast<size_t>(node)]) out.push_back(node);
        taken[static_cast<size_t>(node)] = 1;
        return;
    }
    for (int child : n.children) collect(c, child, out, taken);
}

std::string trim_slashes(const std::string &path) {
    size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) return "";
    size_t last = path.find_last_not_of('/');
    return path.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> read_variable_list(yyjson_val *list) {
    std::vector<std::pair<std::string, std::string>> out;
    yyjson_arr_iter it = yyjson_arr_iter_with(list);
    for (yyjson_val *var; (var = yyjson_arr_iter_next(&it));) {
        yyjson_val *key = yyjson_obj_get(var, "key");
        if (!yyjson_is_str(key) || yyjson_get_len(key) == 0) continue;
        if (yyjson_is_true(yyjson_obj_get(var, "disabled"))) continue;
        yyjson_val *value = yyjson_obj_get(var, "value");
        std::string json = value ? write_json(value) : "\"\"";
        std::string name = yyjson_get_str(key);
        bool replaced = false;
        for (auto &kv : out)
            if (kv.first == name) {
                kv.second = json;
                replaced = true;
            }
        if (!replaced) out.emplace_back(name, std::move(json));
    }
    return out;
}

yyjson_val *own_auth(yyjson_val *holder) {
    yyjson_val *auth = yyjson_obj_get(holder, "auth");
    return auth_value(auth) ? auth : nullptr;
}

Collection load_collection(const std::string &path) {
    // The file is walked value by value: what a run needs is kept, and
    // neither the whole text nor its whole parse is ever held.
    JsonWalk walk(path);
    char first = walk.peek();
    if (first != '{') {
        walk.skip();
        walk.finish();
        if (first != '[')
            throw RunError("'" + path +
                           "' is neither a collection file (\"version\", \"requests\") nor a Postman collection "
                           "(\"info\", \"item\")");
        Collection c = load_native(path);
        c.name = base_name(path);
        return c;
    }
    Collection c;
    c.nodes.emplace_back();
    c.nodes[0].folder = true;
    Reading reading;
    bool info = false, items = false, items_array = false, native = false;
    std::vector<std::string> seen;
    walk.enter_object();
    for (std::string key; walk.next_key(key);) {
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
            walk.skip();
            continue;
        }
        seen.push_back(key);
        if (key == "item") {
            items = true;
            items_array = walk.peek() == '[';
            if (items_array)
                read_items(walk, c, 0, reading);
            else
                walk.skip();
        } else if (key == "info") {
            info = true;
            Doc v = walk.value();
            yyjson_val *root = yyjson_doc_get_root(v.get());
            c.name = str_member(root, "name");
            c.id = str_member(root, "_postman_id");
        } else if (key == "event") {
            Doc v = walk.value();
            read_events(yyjson_doc_get_root(v.get()), c.nodes[0], reading.sources);
        } else if (key == "variable") {
            Doc v = walk.value();
            c.variables = read_variable_list(yyjson_doc_get_root(v.get()));
        } else if (key == "auth") {
            Doc v = walk.value();
            if (auth_value(yyjson_doc_get_root(v.get()))) c.nodes[0].auth = std::move(v);
        } else if (key == "protocolProfileBehavior") {
            c.nodes[0].behavior = walk.value();
        } else {
            native = native || key == "requests" || key == "version";
            walk.skip();
        }
    }
    walk.finish();
    if (!info && !items) {
        if (!native)
            throw RunError("'" + path +
                           "' is neither a collection file (\"version\", \"requests\") nor a Postman collection "
                           "(\"info\", \"item\")");
        Collection n = load_native(path);
        n.name = base_name(path);
        return n;
    }
    if (!items_array) throw RunError("missing 'item' array in the Postman collection '" + path + "'");
    if (c.name.empty()) c.name = base_name(path);
    c.nodes.shrink_to_fit();  // the run holds the nodes, not the room they grew in
    c.nodes[0].name = c.name;
    c.nodes[0].id = c.id;
    return c;
}

std::string folder_path(const Collection &c, int node) {
    std::string path;
    for (int p = c.nodes[static_cast<size_t>(node)].parent; p > 0; p = c.nodes[static_cast<size_t>(p)].parent)
        path = path.empty() ? c.nodes[static_cast<size_t>(p)].name : c.nodes[static_cast<size_t>(p)].name + "/" + path;
    return path;
}

std::vector<int> select_requests(const Collection &c, const std::vector<std::string> &folders) {
    std::vector<int> out;
    std::vector<char> taken(c.nodes.size(), 0);
    if (folders.empty()) {
        collect(c, 0, out, taken);
        return out;
    }
    // Every folder that a name selects, in collection order; requests then
    // follow the collection's order, whatever the order of the options.
    std::vector<char> chosen(c.nodes.size(), 0);
    for (const std::string &wanted_raw : folders) {
        std::string wanted = trim_slashes(wanted_raw);
        bool any = false;
        for (size_t i = 1; i < c.nodes.size(); ++i) {
            if (!c.nodes[i].folder) continue;
            if (c.nodes[i].name == wanted_raw || c.nodes[i].name == wanted ||
                (!wanted.empty() && folder_path(c, static_cast<int>(i)) +
                                            (folder_path(c, static_cast<int>(i)).empty() ? "" : "/") +
                                            c.nodes[i].name ==
                                        wanted)) {
                chosen[i] = 1;
                any = true;
            }
        }
        if (!any) throw RunError("no folder named '" + wanted_raw + "'");
    }
    for (size_t i = 1; i < c.nodes.size(); ++i)
        if (chosen[i]) collect(c, static_cast<int>(i), out, taken);
    // collect() walked the folders in node order, which is collection order
    // (depth first); a request under two chosen folders appears once.
    return out;
}

}  // namespace runner
