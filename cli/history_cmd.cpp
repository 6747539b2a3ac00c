// `apiclient history`: the newest entries of the request history.
#include <ctime>
#include <memory>

#include <fmt/core.h>

#include "apiclient.h"
#include "commands.h"
#include "failure.h"
#include "host_files.h"
#include "json_input.h"
#include "options.h"
#include "session.h"
#include "storage.h"
#include "terminal.h"

namespace cli {
namespace {

// Lists recorded requests as the library's JSON text or as a table. The subcommand's callback only
// stores a runner bound to the parsed options; main() calls it after parsing, and run_history()
// then finds the storage directory, checks the history file, starts a session and asks the library
// for the listing. In table form an absent directory or an empty listing is a success whose notice
// goes to standard error, so standard output carries only data.
struct HistoryOptions {
    int limit = 20;
    bool json = false;
    CommonOptions common;
};

std::string local_time(int64_t secs) {
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "?";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

int run_history(const HistoryOptions &o) {
    std::string storage = storage_dir(o.common.storage);
    if (storage.empty()) throw Failure(kExitInput, "no storage directory: give --storage DIR or set HOME");
    if (!is_directory(storage)) {
        // Nothing recorded yet; do not create anything just to list it.
        if (o.json)
            fmt::print("[]\n");
        else
            fmt::print(stderr, "no history in '{}'\n", storage);
        return kExitOk;
    }
    std::string problem = check_history_file(storage);
    if (!problem.empty()) throw Failure(kExitInput, problem);

    Session session(storage, false);
    std::string listing = api_history_list_json(o.limit);
    if (o.json) {
        fmt::print("{}\n", listing);
        return kExitOk;
    }
    util::Doc doc = parse_json(listing, "the history listing");
    yyjson_val *entries = yyjson_doc_get_root(doc.get());
    if (yyjson_arr_size(entries) == 0) {
        fmt::print(stderr, "no history in '{}'\n", storage);
        return kExitOk;
    }
    fmt::print("{:<19}  {:<7}  {:>6}  {}\n", "TIME", "METHOD", "STATUS", "URL");
    yyjson_arr_iter iter = yyjson_arr_iter_with(entries);
    yyjson_val *e;
    while ((e = yyjson_arr_iter_next(&iter))) {
        yyjson_val *ts = yyjson_obj_get(e, "ts");
        int64_t secs = yyjson_is_int(ts) ? yyjson_get_sint(ts) : 0;
        int status = static_cast<int>(util::num_member(e, "status"));
        fmt::print("{:<19}  {:<7}  {:>6}  {}\n", local_time(secs), for_stream(util::str_member(e, "method"), stdout),
                   status > 0 ? std::to_string(status) : "-", for_stream(util::str_member(e, "url"), stdout));
    }
    return kExitOk;
}

}  // namespace

void add_history_command(CLI::App &app, Runner &selected) {
    auto o = std::make_shared<HistoryOptions>();
    CLI::App *sub = app.add_subcommand("history", "List the newest entries of the request history");
    sub->footer("Example:\n  apiclient history --limit 5\n  apiclient history --json | python3 -m json.tool\n");
    sub->add_option("--limit", o->limit, "at most N entries, newest first (default 20; 0 lists all)")
        ->check(CLI::NonNegativeNumber)
        ->type_name("N");
    sub->add_flag("--json", o->json, "print the JSON listing instead of the table");
    add_common_options(sub, o->common, kStorageOption);
    // The callback and the runner each hold a share of the options, which keeps them alive after
    // this function returns.
    sub->callback([o, &selected] { selected = [o] { return run_history(*o); }; });
}

}  // namespace cli
