// `apiclient run`: every request of a collection file or a Postman
// collection, in order, with a summary and an optional report.
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include <fmt/core.h>

#include "apiclient.h"
#include "captures.h"
#include "commands.h"
#include "environment.h"
#include "failure.h"
#include "files.h"
#include "json.h"
#include "options.h"
#include "report.h"
#include "request_object.h"
#include "session.h"
#include "storage.h"
#include "terminal.h"
#include "timing.h"

namespace cli {
namespace {

struct RunOptions {
    std::string file;
    CommonOptions common;
    std::string folder;
    bool bail = false;
    int delay_ms = 0;
    std::string reporter = "cli";
    std::string report_file;
    std::vector<std::string> captures;
};

enum class Shape { postman, collection };

// Postman: an object with "info" and/or "item"; collection file: an object
// with "requests" (and "version"), or a bare array of requests.
Shape file_shape(yyjson_val *root, const std::string &file) {
    if (yyjson_is_obj(root)) {
        if (yyjson_obj_get(root, "item") || yyjson_obj_get(root, "info")) return Shape::postman;
        if (yyjson_obj_get(root, "requests") || yyjson_obj_get(root, "version")) return Shape::collection;
    } else if (yyjson_is_arr(root)) {
        return Shape::collection;
    }
    throw Failure(kExitInput, fmt::format("'{}' is neither a collection file (\"version\", \"requests\") nor a "
                                          "Postman collection (\"info\", \"item\")",
                                          file));
}

// Postman collection variables ("variable": [{"key", "value"}]) come first;
// the environment file and --set override them.
void set_collection_variables(yyjson_val *root) {
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_obj_get(root, "variable"));
    yyjson_val *var;
    while ((var = yyjson_arr_iter_next(&iter))) {
        yyjson_val *key = yyjson_obj_get(var, "key");
        yyjson_val *value = yyjson_obj_get(var, "value");
        if (!yyjson_is_str(key) || yyjson_get_len(key) == 0 || !value) continue;
        if (yyjson_is_true(yyjson_obj_get(var, "disabled"))) continue;
        std::string text = yyjson_is_str(value) ? yyjson_get_str(value) : write_json(value);
        api_env_set(yyjson_get_str(key), text.c_str());
    }
}

std::string base_name(const std::string &path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    for (const char *suffix : {".postman_collection.json", ".json"}) {
        std::string s(suffix);
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0)
            return name.substr(0, name.size() - s.size());
    }
    return name;
}

std::string trim_slashes(const std::string &path) {
    size_t first = path.find_first_not_of('/');
    if (first == std::string::npos) return "";
    size_t last = path.find_last_not_of('/');
    return path.substr(first, last - first + 1);
}

bool under_folder(const std::string &folder, const std::string &wanted) {
    if (wanted.empty()) return true;
    return folder == wanted || (folder.size() > wanted.size() && folder.compare(0, wanted.size(), wanted) == 0 &&
                                folder[wanted.size()] == '/');
}

// The progress line on a terminal: drawn before a request, cleared after.
class Progress {
public:
    Progress() : enabled_(stderr_is_terminal()) {}
    void show(size_t index, size_t total, const std::string &what) {
        if (!enabled_) return;
        std::string line = fmt::format("[{}/{}] {}", index + 1, total, what);
        fmt::print(stderr, "\r\033[K{}", fit(line, static_cast<size_t>(terminal_columns() - 1)));
        std::fflush(stderr);
    }
    void clear() {
        if (enabled_) fmt::print(stderr, "\r\033[K");
    }

private:
    // Cut to at most columns characters (counted as UTF-8 code points).
    static std::string fit(const std::string &text, size_t columns) {
        size_t chars = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
            if (++chars > columns) return text.substr(0, i);
        }
        return text;
    }
    bool enabled_;
};

struct Selected {
    int index;  // in the library's collection
    std::vector<Capture> captures;
};

int run_collection(const RunOptions &o) {
    std::vector<Capture> option_captures;
    for (const std::string &c : o.captures) {
        auto [name, path] = split_assignment(c, "--capture");
        option_captures.push_back(Capture{name, path});
    }

    std::string text = read_file(o.file);
    Doc doc = parse_json(text, "'" + o.file + "'");
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    Shape shape = file_shape(root, o.file);

    std::vector<PostmanRequestScripts> scripts;
    if (shape == Shape::postman) scripts = postman_captures(root);
    std::string title = str_member(yyjson_obj_get(root, "info"), "name", base_name(o.file));
    if (title.empty()) title = base_name(o.file);

    check_common_options(o.common);
    Session session(o.common.no_history ? "" : prepare_storage(o.common.storage), !o.common.no_history);
    session.batch_history_writes();
    if (shape == Shape::postman) set_collection_variables(root);
    apply_environment(o.common.env_file, o.common.sets);
    // The library reads the file itself; this copy is not kept through the
    // import, whose peak of memory is the run's.
    doc.reset();
    root = nullptr;
    std::string().swap(text);

    int loaded = shape == Shape::postman ? api_import_postman(o.file.c_str()) : api_collection_load(o.file.c_str());
    if (!loaded) throw Failure(kExitInput, library_error("cannot load the collection"));
    int count = api_collection_count();

    if (shape == Shape::postman) {
        if (scripts.size() > static_cast<size_t>(count)) scripts.resize(static_cast<size_t>(count));
        bool same = scripts.size() == static_cast<size_t>(count);
        for (int i = 0; same && i < count; ++i) {
            Doc entry = try_parse_json(api_collection_get_json(i));
            same = entry && str_member(yyjson_doc_get_root(entry.get()), "name") == scripts[static_cast<size_t>(i)].name;
        }
        if (!same) {
            print_warning("the requests of the file and the imported collection differ; scripts are not used");
            scripts.clear();
        }
    }

    std::string wanted = trim_slashes(o.folder);
    std::vector<Selected> selected;
    for (int i = 0; i < count; ++i) {
        std::string entry_json = api_collection_get_json(i);
        Doc entry = try_parse_json(entry_json);
        if (!entry || !under_folder(str_member(yyjson_doc_get_root(entry.get()), "folder"), wanted)) continue;
        Selected s{i, {}};
        if (!scripts.empty()) s.captures = scripts[static_cast<size_t>(i)].captures;
        s.captures.insert(s.captures.end(), option_captures.begin(), option_captures.end());
        selected.push_back(std::move(s));
    }
    if (!wanted.empty() && selected.empty())
        throw Failure(kExitInput, fmt::format("no requests under folder '{}' in '{}'", wanted, o.file));

    RunReport report;
    report.source = o.file;
    report.title = title;
    report.started_ms = ac_now_millis();
    auto started = std::chrono::steady_clock::now();

    bool color = stderr_is_terminal();
    std::string text_report;
    Progress progress;
    const RequestSettings &overrides = o.common.request;
    for (size_t i = 0; i < selected.size(); ++i) {
        if (i > 0 && o.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
        Doc entry = parse_json(api_collection_get_json(selected[i].index), "a collection entry");
        yyjson_val *request = yyjson_doc_get_root(entry.get());

        RequestResult r;
        r.folder = str_member(request, "folder");
        r.name = str_member(request, "name");
        r.method = str_member(request, "method", "GET");
        r.url = resolved_url(request);
        progress.show(i, selected.size(),
                      fmt::format("{}{}  {} {}", r.folder.empty() ? "" : r.folder + "/", r.name, r.method, r.url));

        std::string prepared = prepare_request(request, overrides);
        int ok = api_request(prepared.c_str());
        std::fill(prepared.begin(), prepared.end(), '\0');  // it may carry resolved credentials
        r.timing = parse_timing(api_response_time_json());
        if (r.timing.present) session.record(r.method, r.url);
        r.status = ok ? api_response_status() : 0;
        r.passed = ok && r.status > 0 && r.status < 400;
        if (!ok)
            r.error = library_error("api_request failed");
        else if (!r.passed)
            r.error = fmt::format("status {}", r.status);
        if (ok) r.captured = apply_captures(selected[i].captures);

        progress.clear();
        fmt::print(stderr, "{}\n", result_line(r, color));
        text_report += result_line(r, false) + "\n";
        report.results.push_back(std::move(r));
        if (o.bail && !report.results.back().passed) {
            report.not_run = selected.size() - i - 1;
            break;
        }
    }
    report.elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

    Stats stats = summarize(report);
    std::string table = summary_table(stats, report.not_run);
    fmt::print(stderr, "\n{}", table);
    text_report += "\n" + table;

    std::string machine;
    if (o.reporter == "json")
        machine = json_report(report);
    else if (o.reporter == "junit")
        machine = junit_report(report);
    else
        machine = text_report;
    if (!o.report_file.empty()) {
        if (!ac_write_file_atomic(o.report_file.c_str(), machine.data(), machine.size()))
            throw Failure(kExitInput, fmt::format("could not write the report to '{}'", o.report_file));
    } else if (o.reporter != "cli") {
        std::fwrite(machine.data(), 1, machine.size(), stdout);
        std::fflush(stdout);
    }
    return stats.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

void add_run_command(CLI::App &app, Runner &selected) {
    auto o = std::make_shared<RunOptions>();
    CLI::App *sub = app.add_subcommand("run", "Run every request of a collection file or a Postman collection");
    sub->footer(
        "A request passes when its transfer completes with a status below 400; the exit status is 0\n"
        "only when every request passed. Example:\n"
        "  apiclient run examples/collection.json --env examples/env.json --set base=http://127.0.0.1:8080 \\\n"
        "      --reporter junit --report-file report.xml\n");
    sub->add_option("FILE", o->file, "collection file or Postman v2.1 collection")->required()->type_name("");
    sub->add_option("--folder", o->folder, "only the requests under this folder path (e.g. Admin/Users)")
        ->type_name("PATH");
    sub->add_flag("--bail", o->bail, "stop at the first failed request");
    sub->add_option("--delay", o->delay_ms, "wait MS milliseconds between requests")
        ->check(CLI::NonNegativeNumber)
        ->type_name("MS");
    sub->add_option("--reporter", o->reporter, "cli (default), json or junit")
        ->check(CLI::IsMember({"cli", "json", "junit"}))
        ->type_name("NAME");
    sub->add_option("--report-file", o->report_file, "write the report to FILE instead of standard output")
        ->type_name("FILE");
    repeatable(sub->add_option("--capture", o->captures,
                    "after each request whose JSON response has PATH, set variable NAME to its value "
                    "(NAME=PATH, repeatable)")
        ->type_name("NAME=PATH"));
    add_common_options(sub, o->common, kRequestOptionGroups);
    sub->callback([o, &selected] { selected = [o] { return run_collection(*o); }; });
}

}  // namespace cli
