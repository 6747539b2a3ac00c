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
#include "json_walk.h"
#include "postman_request.h"
#include "run_files.h"
#include "runner.h"

namespace runner {
namespace {

// A script's source as newman reads the event's "script": lines (one string
// or an array of them) or an object with them in "exec"; an object that
// names a "src" has no source here (newman does not read its "exec").
std::string script_source(yyjson_val *script) {
    yyjson_val *exec = yyjson_is_obj(script) ? yyjson_obj_get(script, "exec") : script;
    if (yyjson_is_obj(script) && yyjson_obj_get(script, "src")) return "";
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
        // As newman: every event with a script counts as a script run, an
        // empty one too (a script's own "disabled" is not read).
        yyjson_val *script = yyjson_obj_get(ev, "script");
        if (!yyjson_is_obj(script) && !yyjson_is_str(script) && !yyjson_is_arr(script)) continue;
        std::string listen = util::str_member(ev, "listen");
        if (listen != "prerequest" && listen != "test") continue;
        std::string source = script_source(script);
        std::shared_ptr<const std::string> &shared = sources[source];
        if (!shared) shared = std::make_shared<const std::string>(source);
        (listen == "prerequest" ? node.prerequest : node.test).push_back(shared);
    }
}

// An auth object that applies: an object whose type is not "inherit".
bool auth_value(yyjson_val *auth) { return yyjson_is_obj(auth) && util::str_member(auth, "type") != "inherit"; }

// An item object whose members are being read.
struct OpenItem {
    int index = 0;  // its node
    bool children = false;
    bool has_id = false;
    std::string id, postman_id, request;
    util::Doc auth;
    std::vector<std::string> seen;  // of a key given twice the first counts
};

// One member of an item other than its "item" array, at the walk's cursor.
void read_member(JsonWalk &walk, Node &node, OpenItem &item, const std::string &key, Reading &reading) {
    if (key == "name" || key == "id" || key == "_postman_id") {
        util::Doc v = walk.value();
        yyjson_val *root = yyjson_doc_get_root(v.get());
        if (!yyjson_is_str(root)) return;
        std::string text(yyjson_get_str(root), yyjson_get_len(root));
        if (key == "name") node.name = std::move(text);
        if (key == "id") {
            item.id = std::move(text);
            item.has_id = true;
        }
        if (key == "_postman_id") item.postman_id = std::move(text);
    } else if (key == "event") {
        util::Doc v = walk.value();
        read_events(yyjson_doc_get_root(v.get()), node, reading.sources);
    } else if (key == "protocolProfileBehavior") {
        node.behavior = walk.value();
    } else if (key == "auth") {
        item.auth = walk.value();
    } else if (key == "request") {
        util::Doc v = walk.value();
        yyjson_val *root = yyjson_doc_get_root(v.get());
        if (yyjson_is_obj(root) || yyjson_is_str(root)) item.request = util::write_json(root);
    } else {
        walk.skip();
    }
}

// An item whose members are all read: a folder (it had an "item" array), a
// request, or neither, which is left out.
void finish_item(Collection &c, OpenItem &item, Reading &reading) {
    Node &node = c.nodes[static_cast<size_t>(item.index)];
    node.id = item.has_id ? item.id : item.postman_id;
    if (item.children) {
        node.folder = true;
        if (item.auth && auth_value(yyjson_doc_get_root(item.auth.get()))) node.auth = std::move(item.auth);
    } else if (!item.request.empty()) {
        node.request = reading.packer.pack(item.request);
    } else {
        // Without children it is the last node.
        int parent = node.parent;
        c.nodes.pop_back();
        c.nodes[static_cast<size_t>(parent)].children.pop_back();
    }
}

// The collection's "item" array, at the walk's cursor, with every folder in
// it at any depth: a folder is a member "item" holding an array of items;
// any other element is left out. The walk keeps its own stack of the items
// it is inside, so that folders nested however deep need no more of the
// thread's stack than one.
void read_items(JsonWalk &walk, Collection &c, Reading &reading) {
    std::vector<OpenItem> open;  // outermost first
    walk.enter_array();
    bool in_array = true;  // in an item array (open.back()'s, or the collection's)
    for (;;) {
        if (in_array) {
            if (!walk.next_element()) {
                if (open.empty()) return;
                in_array = false;  // back among the members of the item that held it
                continue;
            }
            if (walk.peek() != '{') {
                walk.skip();
                continue;
            }
            int parent = open.empty() ? 0 : open.back().index;
            int index = static_cast<int>(c.nodes.size());
            c.nodes.emplace_back();
            c.nodes.back().parent = parent;
            c.nodes[static_cast<size_t>(parent)].children.push_back(index);
            open.emplace_back();
            open.back().index = index;
            walk.enter_object();
            in_array = false;
            continue;
        }
        OpenItem &item = open.back();
        std::string key;
        if (!walk.next_key(key)) {
            finish_item(c, item, reading);
            open.pop_back();
            in_array = true;  // back in the array that held it
            continue;
        }
        if (std::find(item.seen.begin(), item.seen.end(), key) != item.seen.end()) {
            walk.skip();
            continue;
        }
        item.seen.push_back(key);
        if (key == "item" && walk.peek() == '[') {
            item.children = true;
            walk.enter_array();
            in_array = true;
            continue;
        }
        read_member(walk, c.nodes[static_cast<size_t>(item.index)], item, key, reading);
    }
}

std::string base_name(const std::string &path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (const std::string suffix : {".postman_collection.json", ".json"})
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            return name.substr(0, name.size() - suffix.size());
    return name;
}

// The library's collection file, read as its collection store would take
// it (the host's store is left as it is): entries become requests under
// folders made from their folder paths.
Collection load_native(const std::string &path) {
    const char *entries = api_collection_read_json(path.c_str());
    if (!entries) {
        const char *msg = api_last_error();
        throw RunError(*msg ? msg : "cannot load the collection");
    }
    std::string all = entries;
    Collection c;
    c.postman = false;
    util::Doc doc = util::parse_json(all);
    std::string().swap(all);
    if (!doc) throw RunError("cannot read the entries of '" + path + "'");
    c.nodes.emplace_back();
    c.nodes[0].folder = true;
    Packer packer;
    yyjson_arr_iter it = yyjson_arr_iter_with(yyjson_doc_get_root(doc.get()));
    for (yyjson_val *entry; (entry = yyjson_arr_iter_next(&it));) {
        int parent = 0;
        std::string folder = util::str_member(entry, "folder");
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
        r.name = util::str_member(entry, "name");
        r.parent = parent;
        r.request = packer.pack(util::write_json(entry));
        int index = static_cast<int>(c.nodes.size());
        c.nodes.push_back(std::move(r));
        c.nodes[static_cast<size_t>(parent)].children.push_back(index);
    }
    return c;
}

// The requests under top, in collection order, each once; depth first with a
// stack of its own, so that deep folders need no deep recursion. taken marks
// the requests and folders walked already: a folder walked before (inside
// another one chosen) is not walked again.
void collect(const Collection &c, int top, std::vector<int> &out, std::vector<char> &taken) {
    std::vector<std::pair<int, size_t>> stack{{top, 0}};  // node, its next child
    while (!stack.empty()) {
        int node = stack.back().first;
        const Node &n = c.nodes[static_cast<size_t>(node)];
        if (stack.back().second == 0 && taken[static_cast<size_t>(node)]) {
            stack.pop_back();
        } else if (!n.folder) {
            out.push_back(node);
            taken[static_cast<size_t>(node)] = 1;
            stack.pop_back();
        } else if (stack.back().second == n.children.size()) {
            taken[static_cast<size_t>(node)] = 1;
            stack.pop_back();
        } else {
            int child = n.children[stack.back().second++];
            stack.emplace_back(child, 0);
        }
    }
}

// Whether the folder's path from the top ("A/B/C", names joined by slashes)
// is wanted; compared name by name from the folder up.
bool path_is(const Collection &c, int folder, const std::string &wanted) {
    size_t end = wanted.size();
    for (int n = folder; n > 0; n = c.nodes[static_cast<size_t>(n)].parent) {
        const std::string &name = c.nodes[static_cast<size_t>(n)].name;
        if (end < name.size() || wanted.compare(end - name.size(), name.size(), name) != 0) return false;
        end -= name.size();
        if (c.nodes[static_cast<size_t>(n)].parent > 0) {
            if (end == 0 || wanted[end - 1] != '/') return false;
            --end;
        }
    }
    return end == 0;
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
    std::unordered_map<std::string, size_t> position;  // name -> its place in out
    postman::for_each_variable(list, [&](const std::string &name, yyjson_val *value, yyjson_val *) {
        std::string json = value ? util::write_json(value) : "\"\"";
        auto [at, added] = position.try_emplace(name, out.size());
        if (added)
            out.emplace_back(name, std::move(json));
        else
            out[at->second].second = std::move(json);
    });
    return out;
}

namespace {

// A file that is no Postman collection: the library's own collection file
// when it looks like one, else refused.
Collection native_or_neither(const std::string &path, bool native) {
    if (!native)
        throw RunError("'" + path +
                       "' is neither a collection file (\"version\", \"requests\") nor a Postman collection "
                       "(\"info\", \"item\")");
    Collection c = load_native(path);
    c.name = base_name(path);
    return c;
}

}  // namespace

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
        return native_or_neither(path, first == '[');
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
                read_items(walk, c, reading);
            else
                walk.skip();
        } else if (key == "info") {
            info = true;
            util::Doc v = walk.value();
            yyjson_val *root = yyjson_doc_get_root(v.get());
            c.name = util::str_member(root, "name");
            c.id = util::str_member(root, "_postman_id");
        } else if (key == "event") {
            util::Doc v = walk.value();
            read_events(yyjson_doc_get_root(v.get()), c.nodes[0], reading.sources);
        } else if (key == "variable") {
            util::Doc v = walk.value();
            c.variables = read_variable_list(yyjson_doc_get_root(v.get()));
        } else if (key == "auth") {
            util::Doc v = walk.value();
            if (auth_value(yyjson_doc_get_root(v.get()))) c.nodes[0].auth = std::move(v);
        } else if (key == "protocolProfileBehavior") {
            c.nodes[0].behavior = walk.value();
        } else {
            native = native || key == "requests" || key == "version";
            walk.skip();
        }
    }
    walk.finish();
    if (!info && !items) return native_or_neither(path, native);
    if (!items_array) throw RunError("missing 'item' array in the Postman collection '" + path + "'");
    if (c.name.empty()) c.name = base_name(path);
    c.nodes.shrink_to_fit();  // the run holds the nodes, not the room they grew in
    c.nodes[0].name = c.name;
    c.nodes[0].id = c.id;
    return c;
}

std::string folder_path(const Collection &c, int node) {
    std::vector<const std::string *> names;
    size_t size = 0;
    for (int p = c.nodes[static_cast<size_t>(node)].parent; p > 0; p = c.nodes[static_cast<size_t>(p)].parent) {
        names.push_back(&c.nodes[static_cast<size_t>(p)].name);
        size += names.back()->size() + 1;
    }
    std::string path;
    path.reserve(size);
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!path.empty() || it != names.rbegin()) path += '/';
        path += **it;
    }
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
                (!wanted.empty() && path_is(c, static_cast<int>(i), wanted))) {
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

std::string collection_name(const std::string &path) { return load_collection(path).name; }

}  // namespace runner
