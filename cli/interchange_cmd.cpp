// `apiclient import-postman` and `apiclient export-postman`: conversion
// between a Postman v2.1 collection and the collection file.
#include <memory>

#include <fmt/core.h>

#include "apiclient.h"
#include "commands.h"
#include "failure.h"
#include "json.h"
#include "session.h"

namespace cli {
namespace {

struct ConvertOptions {
    std::string in;
    std::string out;
};

int import_postman(const ConvertOptions &o) {
    Session session("", false);
    if (!api_import_postman(o.in.c_str())) throw Failure(kExitInput, library_error("cannot import the collection"));
    if (!api_collection_save(o.out.c_str())) throw Failure(kExitInput, library_error("cannot save the collection"));
    fmt::print(stderr, "imported {} requests from '{}' into '{}'\n", api_collection_count(), o.in, o.out);
    return kExitOk;
}

int export_postman(const ConvertOptions &o) {
    Session session("", false);
    if (!api_collection_load(o.in.c_str())) throw Failure(kExitInput, library_error("cannot load the collection"));
    int count = api_collection_count();
    bool dropped = false;
    for (int i = 0; i < count && !dropped; ++i) {
        Doc entry = try_parse_json(api_collection_get_json(i));
        yyjson_val *root = entry ? yyjson_doc_get_root(entry.get()) : nullptr;
        dropped = !str_member(root, "folder").empty() || yyjson_obj_size(yyjson_obj_get(root, "auth")) > 0;
    }
    if (!api_export_postman(o.out.c_str())) throw Failure(kExitInput, library_error("cannot export the collection"));
    fmt::print(stderr, "exported {} requests from '{}' into '{}'\n", count, o.in, o.out);
    if (dropped) fmt::print(stderr, "note: the Postman file is flat; folders and auth settings are not written\n");
    return kExitOk;
}

CLI::App *add_convert(CLI::App &app, const char *name, const char *description, const char *in_help,
                      std::shared_ptr<ConvertOptions> o) {
    CLI::App *sub = app.add_subcommand(name, description);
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
    sub->footer("Example:\n  apiclient import-postman my.postman_collection.json -o my-collection.json\n");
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
