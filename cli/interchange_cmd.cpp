// `apiclient import-postman` and `apiclient export-postman`: conversion
// between a Postman v2.1 collection and the collection file, and what the
// conversion leaves out.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <strings.h>

#include <fmt/core.h>

#include "apiclient.h"
#include "commands.h"
#include "failure.h"
#include "host_files.h"
#include "json_input.h"
#include "session.h"

namespace cli {
namespace {

// Converts collections between the two formats through the library and tells the user what was
// lost. Both commands load a file into the library's current collection and write it out from
// there, so the load must come before the count and the save. The import then reads the Postman
// file again with yyjson to count what was dropped and, on request, to write its variables out.
// The export counts the auth kinds that the format cannot hold before it writes. The notes about
// losses do not change the exit status.
struct ConvertOptions {
    std::string in;
    std::string out;
    std::string variables_out;
};

// What a Postman file holds that the collection file has no place for, and
// the bodies that the import leaves out because Postman does not send them.
struct LeftOut {
    // Entries of the event arrays on the collection and its folders as well as on requests.
    size_t scripts = 0;
    // Taken from the top level of the collection only.
    size_t variables = 0;
    size_t responses = 0;
    // Elements with a non-empty protocolProfileBehavior object, not the single settings inside it.
    size_t behaviours = 0;
    size_t pruned_bodies = 0;
};

// Gives 0 for an absent key, a value that is not an array or a null obj, because yyjson's
// accessors accept null.
size_t arr_size(yyjson_val *obj, const char *key) { return yyjson_arr_size(yyjson_obj_get(obj, key)); }

// The disableBodyPruning that an element sets, else the inherited one.
bool keeps_bodies(yyjson_val *elem, bool inherited) {
    // An explicit false overrides an inherited true; an absent or non-boolean setting leaves the
    // inherited value in force.
    yyjson_val *v = yyjson_obj_get(yyjson_obj_get(elem, "protocolProfileBehavior"), "disableBodyPruning");
    return yyjson_is_bool(v) ? yyjson_get_bool(v) : inherited;
}

// A request whose method Postman sends without a body, with a body that has
// something in it.
bool body_pruned(yyjson_val *request) {
    std::string method = util::str_member(request, "method", "GET");
    bool bodiless = false;
    for (const char *m : {"GET", "COPY", "HEAD", "PURGE", "UNLOCK"}) bodiless = bodiless || strcasecmp(method.c_str(), m) == 0;
    yyjson_val *body = yyjson_obj_get(request, "body");
    if (!bodiless || !yyjson_is_obj(body) || yyjson_is_true(yyjson_obj_get(body, "disabled"))) return false;
    std::string mode = util::str_member(body, "mode", "raw");
    yyjson_val *content = yyjson_obj_get(body, mode.c_str());
    return !util::str_member(body, "raw").empty() || yyjson_arr_size(content) > 0 || yyjson_obj_size(content) > 0;
}

// Counted over the collection, its folders and its requests, with a stack of
// its own: the file's depth is not bounded.
LeftOut count_left_out(yyjson_val *root) {
    LeftOut left;
    left.variables = arr_size(root, "variable");
    // Pairs each element with the body setting in force for it, worked out when it is pushed, so a
    // folder's setting reaches its children without a walk back up.
    std::vector<std::pair<yyjson_val *, bool>> pending{{root, keeps_bodies(root, false)}};
    while (!pending.empty()) {
        // Taking from the back visits siblings in reverse order, which makes no difference to
        // sums.
        auto [elem, keep] = pending.back();
        pending.pop_back();
        left.scripts += arr_size(elem, "event");
        left.responses += arr_size(elem, "response");
        if (yyjson_obj_size(yyjson_obj_get(elem, "protocolProfileBehavior")) > 0) ++left.behaviours;
        yyjson_val *items = yyjson_obj_get(elem, "item");
        // An item array marks a folder, which has no request to test. If a folder sets
        // disableBodyPruning to true and its GET request sets nothing, keep is true here and the
        // body is not counted.
        if (elem != root && !yyjson_is_arr(items) && !keep && body_pruned(yyjson_obj_get(elem, "request")))
            ++left.pruned_bodies;
        size_t i, n;
        yyjson_val *child;
        yyjson_arr_foreach(items, i, n, child) {
            if (yyjson_is_obj(child)) pending.emplace_back(child, keeps_bodies(child, keep));
        }
    }
    return left;
}

// One item gives "1 body"; 0 and 2 take the plural, as in "0 bodies".
std::string counted(size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The collection's variables that are not disabled, as an environment file
// (an object of names and values) that --env loads. Returns how many.
size_t write_variables(yyjson_val *root, const std::string &path) {
    util::MutDoc doc = util::new_object_doc();
    yyjson_mut_val *obj = yyjson_mut_doc_get_root(doc.get());
    size_t written = 0, i, n;
    yyjson_val *var;
    yyjson_arr_foreach(yyjson_obj_get(root, "variable"), i, n, var) {
        yyjson_val *key = yyjson_obj_get(var, "key");
        if (!yyjson_is_str(key) || yyjson_get_len(key) == 0 || yyjson_is_true(yyjson_obj_get(var, "disabled"))) continue;
        yyjson_val *value = yyjson_obj_get(var, "value");
        yyjson_mut_val *copy = value ? yyjson_val_mut_copy(doc.get(), value) : yyjson_mut_str(doc.get(), "");
        if (!copy || !yyjson_mut_obj_add(obj, yyjson_mut_strn(doc.get(), yyjson_get_str(key), yyjson_get_len(key)), copy))
            throw std::bad_alloc();
        ++written;
    }
    std::string text = write_json(doc.get());
    if (!ac_write_file_atomic(path.c_str(), text.data(), text.size()))
        throw Failure(kExitInput, "cannot write the collection variables to '" + path + "'");
    return written;
}

// Names once each kind of thing that the collection file did not keep.
void report_left_out(const ConvertOptions &o) {
    std::string text = read_file(o.in);
    size_t bom = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    util::Doc doc = util::parse_json(std::string_view(text).substr(bom));
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    if (!yyjson_is_obj(root)) return;
    LeftOut left = count_left_out(root);
    if (!o.variables_out.empty()) {
        size_t written = write_variables(root, o.variables_out);
        print_note("wrote " + counted(written, "collection variable", "collection variables") + " to '" +
                   o.variables_out + "'");
    } else if (left.variables) {
        print_note(counted(left.variables, "collection variable", "collection variables") +
                   " not kept; --variables-out FILE writes them as an environment file");
    }
    if (left.scripts) print_note(counted(left.scripts, "script", "scripts") + " (pre-request and test) not kept");
    if (left.responses) print_note(counted(left.responses, "saved response", "saved responses") + " not kept");
    if (left.behaviours)
        print_note(counted(left.behaviours, "protocolProfileBehavior setting", "protocolProfileBehavior settings") +
                   " not kept");
    if (left.pruned_bodies)
        print_note(counted(left.pruned_bodies, "body", "bodies") +
                   " of GET, COPY, HEAD, PURGE or UNLOCK requests not kept (Postman does not send them)");
}

// The local files that the imported requests name, each once per request:
// a run reads them only inside its working directory.
void report_files() {
    size_t named = 0;
    int count = api_collection_count();
    for (int i = 0; i < count; ++i) {
        util::Doc entry = util::parse_json(api_collection_get_json(i));
        yyjson_val *root = entry ? yyjson_doc_get_root(entry.get()) : nullptr;
        std::string folder = util::str_member(root, "folder"), name = util::str_member(root, "name");
        std::string request = "request '" + (folder.empty() ? name : folder + "/" + name) + "'";
        auto note = [&](const std::string &what, const std::string &path) {
            print_note(request + what + " reads the local file '" + path + "'");
            ++named;
        };
        std::string type = util::str_member(root, "body_type");
        if (strcasecmp(type.c_str(), "file") == 0 && !util::str_member(root, "body_file").empty()) note("", util::str_member(root, "body_file"));
        size_t k, n;
        yyjson_val *part;
        if (strcasecmp(type.c_str(), "multipart") == 0)
            yyjson_arr_foreach(yyjson_obj_get(root, "parts"), k, n, part) {
                if (yyjson_is_str(yyjson_obj_get(part, "file")))
                    note(" part '" + util::str_member(part, "name") + "'", util::str_member(part, "file"));
            }
    }
    if (named)
        print_note(counted(named, "local file", "local files") +
                   " named: 'apiclient run' reads them only inside its --working-dir (the current directory) "
                   "unless --insecure-file-read");
}

int import_postman(const ConvertOptions &o) {
    Session session("", false);
    if (!api_import_postman(o.in.c_str())) throw Failure(kExitInput, library_error("cannot import the collection"));
    if (!api_collection_save(o.out.c_str())) throw Failure(kExitInput, library_error("cannot save the collection"));
    fmt::print(stderr, "imported {} requests from '{}' into '{}'\n", api_collection_count(), o.in, o.out);
    report_left_out(o);
    report_files();
    return kExitOk;
}

// Auth kinds that the Postman format has a place for.
bool postman_auth_kind(const std::string &type) {
    // Compared without regard to case, so "Bearer" matches "bearer".
    for (const char *kind : {"apikey", "awsv4", "basic", "bearer", "digest", "edgegrid", "hawk", "noauth", "oauth1",
                             "oauth2", "ntlm"})
        if (strcasecmp(type.c_str(), kind) == 0) return true;
    return false;
}

int export_postman(const ConvertOptions &o) {
    Session session("", false);
    if (!api_collection_load(o.in.c_str())) throw Failure(kExitInput, library_error("cannot load the collection"));
    int count = api_collection_count();
    size_t unknown_auth = 0;
    for (int i = 0; i < count; ++i) {
        util::Doc entry = util::parse_json(api_collection_get_json(i));
        yyjson_val *auth = entry ? yyjson_obj_get(yyjson_doc_get_root(entry.get()), "auth") : nullptr;
        if (yyjson_obj_size(auth) > 0 && !postman_auth_kind(util::str_member(auth, "type"))) ++unknown_auth;
    }
    if (!api_export_postman(o.out.c_str())) throw Failure(kExitInput, library_error("cannot export the collection"));
    fmt::print(stderr, "exported {} requests from '{}' into '{}'\n", count, o.in, o.out);
    if (unknown_auth)
        print_note(counted(unknown_auth, "auth setting", "auth settings") +
                   " of a kind the Postman format has no place for not written");
    return kExitOk;
}

CLI::App *add_convert(CLI::App &app, const char *name, const char *description, const char *in_help,
                      std::shared_ptr<ConvertOptions> o) {
    CLI::App *sub = app.add_subcommand(name, description);
    // CLI11 keeps references to the members of *o, so the caller must keep o alive through
    // parsing; the callback it sets does that.
    sub->add_option("IN", o->in, in_help)->required()->type_name("");
    sub->add_option("-o,--output", o->out, "file to write (replaced whole, or left as it was on failure)")
        ->required()
        ->type_name("OUT");
    return sub;
}

}  // namespace

void add_import_postman_command(CLI::App &app, Runner &selected) {
    auto o = std::make_shared<ConvertOptions>();
    CLI::App *sub = add_convert(app, "import-postman", "Convert a Postman v2.1 collection into a collection file",
                                "Postman v2.1 collection", o);
    sub->add_option("--variables-out", o->variables_out,
                    "write the collection's variables to FILE as an environment file (for --env)")
        ->type_name("FILE");
    sub->footer("Example:\n  apiclient import-postman my.postman_collection.json -o my-collection.json "
                "--variables-out my-vars.json\n");
    // Parsing only stores the runner. The import itself starts when main() calls it, where a
    // Failure becomes an exit status.
    sub->callback([o, &selected] { selected = [o] { return import_postman(*o); }; });
}

void add_export_postman_command(CLI::App &app, Runner &selected) {
    auto o = std::make_shared<ConvertOptions>();
    CLI::App *sub = add_convert(app, "export-postman", "Convert a collection file into a Postman v2.1 collection",
                                "collection file", o);
    sub->footer("Example:\n  apiclient export-postman my-collection.json -o my.postman_collection.json\n");
    sub->callback([o, &selected] { selected = [o] { return export_postman(*o); }; });
}

}  // namespace cli
