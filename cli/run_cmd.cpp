// `apiclient run`: a collection run with newman's options, driving the run
// engine; the terminal lines, the reports, the history and Ctrl-C.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/core.h>
#include <fmt/format.h>
#include <unistd.h>

#include "apiclient.h"
#include "command_variables.h"
#include "commands.h"
#include "failure.h"
#include "host_files.h"
#include "iso_time.h"
#include "multi_run.h"
#include "options.h"
#include "report.h"
#include "runner.h"
#include "session.h"
#include "stop_signals.h"
#include "storage.h"
#include "terminal.h"
#include "utf8.h"

namespace cli {
namespace {

// The switches of newman's cli reporter (--reporter-cli-*).
struct CliSwitches {
    bool silent = false, show_timestamps = false, no_summary = false, no_failures = false, no_assertions = false,
         no_success_assertions = false, no_console = false, no_banner = false;
};

struct RunArgs {
    runner::RunOptions run;
    CommonOptions common;  // storage, history, TLS, colour
    std::vector<std::string> env_vars, global_vars, captures;
    std::vector<std::string> reporters{"cli"};
    std::vector<std::string> bail;  // newman's modifiers: folder, failure
    std::string report_file, json_export, junit_export, html_export;
    // Several collections: the files, the worker processes at a time, the
    // share; in a worker, which file is its own and where it writes.
    std::vector<std::string> files;
    int jobs = 1;
    std::string shard;
    int worker = -1;
    std::string worker_dir;
    std::string postman_api_key;
    CLI::Option *bail_option = nullptr, *json_export_option = nullptr, *junit_export_option = nullptr,
                *api_key_option = nullptr;
    CliSwitches cli;
    bool verbose = false, silent = false, suppress_exit_code = false, no_cookies = false, disable_unicode = false;
};

// The reporters newman has built in or users add most, by the name -r takes.
// htmlextra is the HTML reporter's other name.
const std::vector<std::string> kReporters = {"cli", "json", "junit", "html", "htmlextra"};
// The part of each response body the HTML page keeps.
constexpr size_t kHtmlBodyBytes = 64 * 1024;

std::vector<std::string> run_arguments();

// What is left on the command line after CLI11: newman passes every
// --reporter-NAME-OPTION (and the word after it that is no option, which
// CLI11 took for a collection) to the reporter NAME, known or not; anything
// else is an unknown option.
void check_extras(const std::vector<std::string> &extras, std::vector<std::string> &files) {
    bool reporter_options = false;
    for (const std::string &word : extras) {
        if (!passed_to_reporter(word)) throw CLI::ExtrasError(std::vector<std::string>{word});  // as typed
        reporter_options = true;
    }
    if (!reporter_options) return;
    std::vector<std::string> words = run_arguments();
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (std::find(extras.begin(), extras.end(), words[i]) == extras.end() ||
            words[i].find('=') != std::string::npos || words[i + 1].rfind("-", 0) == 0)
            continue;
        auto value = std::find(files.begin(), files.end(), words[i + 1]);
        if (value != files.end()) files.erase(value);
    }
    if (files.empty()) throw CLI::RequiredError("FILE");
}

// newman's modifiers of --bail.
void apply_bail(RunArgs &a) {
    if (a.bail_option->count() == 0) return;
    bool any = false;
    for (const std::string &list : a.bail) {
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            std::string word = list.substr(start, end - start);
            start = end + 1;
            if (word.empty()) continue;
            any = true;
            if (word == "failure")
                a.run.bail = true;
            else if (word == "folder")
                a.run.bail_on_error = true;
            else
                throw Failure(kExitUsage, fmt::format("--bail takes folder, failure or both (folder,failure), not '{}'",
                                                      word));
        }
    }
    // Without a modifier the run stops at its first failure, as with "failure".
    if (!any) a.run.bail = true;
}

// Ctrl-C (SIGINT) or SIGTERM: the first one ends the run after the request
// in flight; a second one ends the process at once.
std::atomic<int> g_stop_signal{0};

extern "C" void on_stop_signal(int sig) {
    if (g_stop_signal.exchange(sig) != 0) _exit(128 + sig);
}

// The progress line on a terminal: drawn before a request, cleared after.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled) {}
    void show(const std::string &what) {
        if (!enabled_) return;
        // Cut to the columns of the terminal (counted as UTF-8 code points).
        fmt::print(stderr, "\r\033[K{}", util::utf8_prefix(what, static_cast<size_t>(terminal_columns() - 1)));
        std::fflush(stderr);
    }
    void clear() {
        if (enabled_) fmt::print(stderr, "\r\033[K");
    }

private:
    bool enabled_;
};

class TerminalObserver : public runner::RunObserver {
public:
    // out: the stream of the cli reporter's lines; show: whether they are
    // shown; warn: whether warnings are (on standard error); keep_text: their
    // plain text is kept for a report file.
    TerminalObserver(Session &session, std::FILE *out, bool show, bool warn, CliStyle style, bool keep_text)
        : session_(session),
          out_(out),
          show_(show),
          warn_(warn),
          keep_text_(keep_text),
          style_(style),
          shown_(style),
          plain_(plain_style(style)),
          progress_(show && out == stdout && stdout_is_terminal() && stderr_is_terminal()) {}

    // The banner is shown with the first iteration: a run refused before it
    // shows none.
    void start(const std::string &title, bool no_banner) {
        banner_ = {shown_.banner(title, no_banner), plain_.banner(title, no_banner)};
    }
    void iteration_started(int iteration, int count) override {
        show_banner();
        shown_.set_iterations(count);
        plain_.set_iterations(count);
        emit(shown_.iteration(iteration, count), plain_.iteration(iteration, count));
    }
    void request_started(const runner::RequestResult &r) override {
        ++started_;
        progress_.show(escape_controls(fmt::format("[{}] {}", started_, r.folder.empty() ? r.name : r.folder + "/" + r.name)));
    }
    void exchanged(const std::string &method, const std::string &url) override { session_.record(method, url); }
    void request_finished(const runner::RequestResult &r) override {
        progress_.clear();
        emit(shown_.request(r), plain_.request(r));
    }
    void request_skipped(const runner::RequestResult &r) override {
        progress_.clear();
        emit(shown_.request(r, false), plain_.request(r, false));
    }
    void warning(const std::string &message) override {
        progress_.clear();
        if (warn_) print_warning(shown_style().escape ? escape_controls(message) : message);
    }
    // The summary table and the list of failures, as the switches leave them.
    void finish(const runner::RunReport &report, bool summary, bool failures) {
        show_banner();
        std::string shown, plain;
        if (summary) {
            shown += "\n" + shown_.summary(report);
            plain += "\n" + plain_.summary(report);
        }
        if (failures && !plain_.failures().empty()) {
            shown += "\n" + shown_.failures();
            plain += "\n" + plain_.failures();
        }
        emit(shown, plain);
    }
    const std::string &text() const { return text_; }

private:
    static CliStyle plain_style(CliStyle style) {
        style.color = false;
        style.escape = false;
        return style;
    }
    CliStyle shown_style() const { return style_; }
    void show_banner() {
        emit(banner_.first, banner_.second);
        banner_ = {};
    }
    void emit(const std::string &shown, const std::string &plain) {
        if (show_ && !shown.empty()) {
            progress_.clear();
            fmt::print(out_, "{}", shown);
            // A terminal shows each line as it comes; a file or a pipe gets
            // them in blocks, at most a tenth of a second late (and the rest
            // at the end), not one write per request.
            auto now = std::chrono::steady_clock::now();
            if (to_terminal_ || now - flushed_ >= kFlushInterval) {
                std::fflush(out_);
                flushed_ = now;
            }
        }
        if (keep_text_) text_ += plain;
    }
    Session &session_;
    std::FILE *out_;
    bool show_, warn_, keep_text_;
    CliStyle style_;
    CliReport shown_, plain_;
    Progress progress_;
    std::string text_;
    std::pair<std::string, std::string> banner_;  // as shown, as kept
    int started_ = 0;
    static constexpr std::chrono::milliseconds kFlushInterval{100};
    bool to_terminal_ = ::isatty(::fileno(out_)) == 1;
    std::chrono::steady_clock::time_point flushed_ = std::chrono::steady_clock::now();
};

runner::Assignments assignments(const std::vector<std::string> &list, const char *option) {
    runner::Assignments out;
    for (const std::string &item : list) out.push_back(split_assignment(item, option));
    return out;
}

// newman's name of a report file: newman-run-report-<the ISO time with '-'
// for each character that is not a digit>0<ext> ("...-2027-01-01-09-30-00-123-0.json").
std::string report_file_name(const std::string &ext) {
    std::string time = util::iso_time(ac_now_millis());
    for (char &c : time)
        if (c < '0' || c > '9') c = '-';
    return "newman-run-report-" + time + "0" + ext;
}

// The folders above path, made as newman makes those of the files it writes.
void make_parent_dirs(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
}

// Writes a report as newman does: its folder is made, and a folder given as
// the path gets the report under newman's name.
void write_report(const std::string &path, const std::string &text, const std::string &ext) {
    std::string target = is_directory(path) ? path + "/" + report_file_name(ext) : path;
    make_parent_dirs(target);
    if (!ac_write_file_atomic(target.c_str(), text.data(), text.size()))
        throw Failure(kExitInput, fmt::format("could not write the report to '{}'", target));
}

// A report written as the run goes: into a temporary file beside its target
// (or, for standard output, spooled and written there at the end), its
// parts set aside in unnamed files of the same folder, renamed over the
// target when the run has ended.
class StreamedReport {
public:
    using Make = std::unique_ptr<runner::ReportWriter> (*)(const std::string &);
    // path "": standard output.
    StreamedReport(Make make, const std::string &path, const char *ext) {
        std::string spool_dir;
        if (path.empty()) {
            const char *tmp = std::getenv("TMPDIR");
            spool_dir = tmp && *tmp ? tmp : "/tmp";
        } else {
            target_ = is_directory(path) ? path + "/" + report_file_name(ext) : path;
            make_parent_dirs(target_);
            size_t slash = target_.rfind('/');
            spool_dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
        }
        try {
            if (!target_.empty()) file_ = std::make_unique<runner::ReplacingFile>(target_);
            writer_ = make(spool_dir);
        } catch (const runner::RunError &e) {
            throw Failure(kExitInput, fmt::format("could not write the report to '{}': {}",
                                                  target_.empty() ? "standard output" : target_, e.what()));
        }
    }
    runner::ReportWriter &writer() { return *writer_; }
    void finish(const runner::RunReport &report) {
        try {
            if (file_) {
                writer_->finish(report, report.stats, *file_);
                file_->commit();
            } else {
                std::fflush(stdout);
                runner::FdSink out(STDOUT_FILENO, "standard output");
                writer_->finish(report, report.stats, out);
            }
        } catch (const runner::RunError &e) {
            throw Failure(kExitInput, fmt::format("could not write the report to '{}': {}",
                                                  target_.empty() ? "standard output" : target_, e.what()));
        }
    }

private:
    std::string target_;
    std::unique_ptr<runner::ReplacingFile> file_;
    std::unique_ptr<runner::ReportWriter> writer_;
};

// This process's command line after "run", as it was given.
std::vector<std::string> run_arguments() {
    std::string text = read_file("/proc/self/cmdline");
    std::vector<std::string> words;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    auto run = std::find(words.begin(), words.end(), "run");
    if (run == words.end()) throw Failure(kExitUsage, "could not read this program's command line");
    return std::vector<std::string>(run + 1, words.end());
}

// The path newman gives a report file it writes without being told where.
std::string default_report_path(const char *ext) { return "newman/" + report_file_name(ext); }

int run_several(RunArgs &a) {
    MultiRun m;
    m.files = a.files;
    m.args = run_arguments();
    m.jobs = a.jobs;
    if (!a.shard.empty()) m.shard = parse_shard(a.shard);
    m.silent = a.silent;
    check_common_options(a.common);
    if (!a.common.no_history) m.storage = prepare_storage(a.common.storage);
    for (const std::string &r : a.reporters) {
        if (r == "json") m.json_path = a.json_export.empty() ? default_report_path(".json") : a.json_export;
        if (r == "junit") m.junit_path = a.junit_export.empty() ? default_report_path(".xml") : a.junit_export;
        if (r == "html" || r == "htmlextra")
            m.html_path = a.html_export.empty() ? default_report_path(".html") : a.html_export;
    }
    return run_many(m);
}

// A worker of run_several(): its own collection, its history and reports
// into its folder, its counts for the parent.
void become_worker(RunArgs &a) {
    if (static_cast<size_t>(a.worker) >= a.files.size() || a.worker_dir.empty())
        throw Failure(kExitUsage, "--worker is an index of the collections given, with --worker-dir");
    a.run.file = a.files[static_cast<size_t>(a.worker)];
    if (!a.common.no_history) a.common.storage = a.worker_dir + "/" + kWorkerStore;
    a.json_export = a.worker_dir + "/" + kWorkerJson;
    a.junit_export = a.worker_dir + "/" + kWorkerJunit;
    a.html_export = a.worker_dir + "/" + kWorkerHtml;
    a.report_file.clear();
}

int run_collection(RunArgs &a) {
    runner::RunOptions &o = a.run;
    if (a.worker >= 0)
        become_worker(a);
    else if (a.files.size() > 1 || !a.shard.empty())
        return run_several(a);
    else
        o.file = a.files.front();
    o.env_vars = assignments(a.env_vars, "--env-var");
    o.global_vars = assignments(a.global_vars, "--global-var");
    o.captures = assignments(a.captures, "--capture");
    o.cookies = !a.no_cookies;
    check_common_options(a.common);
    if (a.api_key_option->count() > 0)
        throw Failure(kExitUsage, "--postman-api-key is not supported: this program uses no Postman cloud service; "
                                  "export the collection, environment and globals to files and give their paths");
    for (const std::string *path : {&o.file, &o.environment_file, &o.globals_file, &o.data_file})
        if (path->rfind("http://", 0) == 0 || path->rfind("https://", 0) == 0)
            throw Failure(kExitUsage, fmt::format("'{}' is a URL: a run reads local files only (download it first, "
                                                  "e.g. with 'apiclient request GET URL -o FILE')",
                                                  *path));
    apply_bail(a);
    // As newman, the folders of the files a run exports are made.
    for (const std::string *path :
         {&o.export_environment, &o.export_globals, &o.export_collection, &o.export_cookie_jar})
        make_parent_dirs(*path);
    const RequestSettings &tls = a.common.request;
    o.insecure = tls.insecure;
    if (o.ca_file.empty()) o.ca_file = tls.ca_file;
    if (o.client_cert.empty()) o.client_cert = tls.client_cert;
    if (o.client_key.empty()) o.client_key = tls.client_key;
    o.ca_path = tls.ca_path;
    o.client_key_password = tls.client_key_password;

    // As newman: the cli reporter's lines only when it is among the
    // reporters; its text goes to --report-file when no other one does.
    bool want_cli = false, want_json = false, want_junit = false, want_html = false;
    for (const std::string &r : a.reporters) {
        want_cli = want_cli || r == "cli";
        want_json = want_json || r == "json";
        want_junit = want_junit || r == "junit";
        want_html = want_html || r == "html" || r == "htmlextra";
        // As newman: a reporter it does not have is named, and the run goes on.
        if (std::find(kReporters.begin(), kReporters.end(), r) == kReporters.end())
            print_warning(fmt::format("there is no reporter '{}' (there are {}); the run goes on without it", r,
                                      fmt::join(kReporters, ", ")));
    }
    // An export option without its path writes newman's default file.
    if (a.json_export_option->count() > 0 && a.json_export.empty()) a.json_export = default_report_path(".json");
    if (a.junit_export_option->count() > 0 && a.junit_export.empty()) a.junit_export = default_report_path(".xml");
    // The HTML page always goes to a file: newman's default one unless a path is given.
    std::string html_file = a.html_export.empty() ? default_report_path(".html") : a.html_export;
    // --report-file names the file of the one reporter chosen (the last
    // machine-readable one when there are several).
    std::string json_file = a.json_export, junit_file = a.junit_export, cli_file;
    if (!a.report_file.empty()) {
        if (want_junit && junit_file.empty())
            junit_file = a.report_file;
        else if (want_json && json_file.empty())
            json_file = a.report_file;
        else
            cli_file = a.report_file;
    }
    // Without a path of their own, the reports go to newman's default files.
    if (want_json && json_file.empty()) json_file = default_report_path(".json");
    if (want_junit && junit_file.empty()) junit_file = default_report_path(".xml");

    // The reports take each request as it finishes: the run keeps only its
    // stats, and its results carry what was sent and received for them.
    o.keep_results = false;
    o.record_exchanges = want_json || want_junit || want_html;
    // The HTML page shows the response bodies too (long ones cut).
    if (want_html && o.keep_body_bytes == 0) o.keep_body_bytes = kHtmlBodyBytes;

    Session session(a.common.no_history ? "" : prepare_storage(a.common.storage), !a.common.no_history);
    session.batch_history_writes();
    // newman's cli reporter on standard output when it is among the
    // reporters, with its switches: silent shows nothing of it, the others
    // leave their parts out.
    bool shown = want_cli && !a.silent && !a.cli.silent;
    std::FILE *out = stdout;
    CliStyle style;
    style.color = color_enabled(out);
    style.escape = out == stdout ? stdout_is_terminal() : stderr_is_terminal();
    style.unicode = !a.disable_unicode;
    style.verbose = a.verbose;
    style.no_assertions = a.cli.no_assertions;
    style.no_success_assertions = a.cli.no_success_assertions;
    style.timestamps = a.cli.show_timestamps;
    style.no_console = a.cli.no_console;
    TerminalObserver observer(session, out, shown, !a.silent, style, !cli_file.empty());
    // In the order they are written at the end.
    std::vector<std::unique_ptr<StreamedReport>> reports;
    if (want_json) reports.push_back(std::make_unique<StreamedReport>(runner::json_report_writer, json_file, ".json"));
    if (want_junit) reports.push_back(std::make_unique<StreamedReport>(runner::junit_report_writer, junit_file, ".xml"));
    if (want_html) reports.push_back(std::make_unique<StreamedReport>(runner::html_report_writer, html_file, ".html"));
    runner::Observers observers;
    observers.add(observer);
    for (auto &r : reports) observers.add(r->writer());
    {
        std::string title;
        try {
            title = runner::collection_name(o.file);
        } catch (const runner::RunError &e) {
            throw Failure(kExitInput, e.what());
        }
        observer.start(title, a.cli.no_banner);
    }

    runner::RunReport report;
    {
        StopSignals signals(on_stop_signal, SA_RESTART);
        try {
            report = runner::run_collection(o, observers, &g_stop_signal);
        } catch (const runner::RunError &e) {
            throw Failure(kExitInput, e.what());
        }
    }
    if (a.worker >= 0) write_worker_summary(a.worker_dir, report);
    const runner::Stats &stats = report.stats;
    observer.finish(report, !a.cli.no_summary, !a.cli.no_failures);

    if (!cli_file.empty()) write_report(cli_file, observer.text(), ".txt");
    for (auto &r : reports) r->finish(report);
    std::fflush(stdout);
    session.flush();
    if (report.interrupted) return 128 + g_stop_signal.load();
    if (report.timed_out) {
        print_error(fmt::format("the run ended after its --timeout of {} ms", o.timeout_run_ms));
        return kExitFailed;
    }
    if (a.suppress_exit_code) return kExitOk;
    return stats.failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace

bool passed_to_reporter(const std::string &word) { return word.rfind("--reporter-", 0) == 0; }

void add_run_command(CLI::App &app, Runner &selected) {
    auto a = std::make_shared<RunArgs>();
    runner::RunOptions &o = a->run;
    CLI::App *sub = app.add_subcommand("run", "Run a Postman collection (or a collection file) with its scripts");
    sub->footer(
        "newman's command line works with 'newman run' replaced by 'apiclient run'.\n"
        "A Postman request fails when an assertion fails, a script throws or times out, or its transfer\n"
        "fails; its status alone fails nothing unless --fail-on-status. A request of a collection file\n"
        "(which has no scripts) fails on a status of 400 or more. Exit status 1 when a request failed.\n"
        "Example:\n"
        "  apiclient run examples/collection.json -e examples/env.json --env-var base=http://127.0.0.1:8080 \\\n"
        "      -r cli,junit --reporter-junit-export report.xml\n");
    sub->add_option("FILE", a->files, "Postman v2.1 collections or collection files; several run each on its own")
        ->required()
        ->type_name("");
    sub->add_option("--jobs,-j", a->jobs, "run up to N of several collections at the same time (default 1)")
        ->check(CLI::Range(1, 256))
        ->type_name("N");
    sub->add_option("--shard", a->shard,
                    "run only the K-th of N shares of the collections given (a stable split, for CI matrices)")
        ->type_name("K/N");
    sub->add_option("--worker", a->worker)->group("");  // the collection of a worker process
    sub->add_option("--worker-dir", a->worker_dir)->group("");
    sub->add_option("-e,--environment,--env", o.environment_file, "environment file (Postman, or a JSON object)")
        ->type_name("FILE");
    sub->add_option("-g,--globals", o.globals_file, "globals file (Postman environment format)")->type_name("FILE");
    sub->add_option("-d,--iteration-data", o.data_file, "data for the iterations: CSV or a JSON array")
        ->type_name("FILE");
    sub->add_option("-n,--iteration-count", o.iteration_count, "number of iterations")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()))
        ->type_name("N");
    repeatable(sub->add_option("--env-var,--set", a->env_vars, "environment variable NAME=VALUE (repeatable)")
                   ->type_name("NAME=VALUE"));
    repeatable(sub->add_option("--global-var", a->global_vars, "global variable NAME=VALUE (repeatable)")
                   ->type_name("NAME=VALUE"));
    repeatable(sub->add_option("--folder", o.folders, "only this folder, by name at any depth or as a path "
                                                      "(Admin/Users); repeatable")
                   ->type_name("NAME"));
    a->bail_option = sub->add_option("--bail", a->bail,
                                     "stop at the first failed request; 'folder': at the first request that "
                                     "errs (its transfer or a script), 'failure' (the default): at the first that fails")
                         ->expected(0, 1)
                         ->type_name("[MODIFIERS]");
    sub->add_option("--delay-request,--delay", o.delay_ms, "wait MS milliseconds between requests (default 0)")
        ->expected(0, 1)
        ->default_str("0")
        ->check(CLI::NonNegativeNumber)
        ->type_name("[MS]");
    sub->add_option("--timeout", o.timeout_run_ms,
                    "end the whole run after MS milliseconds (what ran is reported, exit status 1); 0: no limit")
        ->expected(0, 1)
        ->default_str("0")
        ->check(CLI::NonNegativeNumber)
        ->type_name("[MS]");
    sub->add_option("--timeout-request", o.timeout_request_ms, "give each request MS milliseconds (0: no limit)")
        ->expected(0, 1)
        ->default_str("0")
        ->check(CLI::NonNegativeNumber)
        ->type_name("[MS]");
    sub->add_option("--timeout-script", o.timeout_script_ms, "give each script MS milliseconds (0: no limit)")
        ->expected(0, 1)
        ->default_str("0")
        ->check(CLI::NonNegativeNumber)
        ->type_name("[MS]");
    sub->add_flag("--ignore-redirects", o.ignore_redirects, "a 3xx response is the response: no redirect is followed");
    sub->add_flag("--disable-unicode", a->disable_unicode, "plain text in place of Unicode symbols on the terminal");
    sub->add_option("--ssl-extra-ca-certs", o.ca_file, "trust the CA certificates in FILE (PEM)")->type_name("FILE");
    sub->add_option("--ssl-client-cert", o.client_cert, "client certificate for TLS (PEM)")->type_name("FILE");
    sub->add_option("--ssl-client-key", o.client_key, "key of the client certificate (PEM)")->type_name("FILE");
    sub->add_option("--ssl-client-cert-list", o.client_cert_list,
                    "client certificates by URL: newman's JSON list of {name, matches, cert, key, passphrase}")
        ->type_name("FILE");
    sub->add_option("--working-dir", o.working_dir, "read the collection's files from DIR (default: the current one)")
        ->type_name("DIR");
    sub->add_flag("--insecure-file-read,!--no-insecure-file-read", o.insecure_file_read,
                  "also read files outside the working directory (--no-insecure-file-read: never; the default)");
    sub->add_option("--ssl-client-passphrase", o.client_key_password, "pass phrase of the client certificate's key")
        ->type_name("PHRASE");
    sub->add_flag("--no-cookies", a->no_cookies, "keep no cookie jar for the run");
    sub->add_option("--cookie-jar", o.cookie_jar, "start with the cookies of FILE (a tough-cookie JSON jar)")
        ->type_name("FILE");
    sub->add_option("--export-cookie-jar", o.export_cookie_jar,
                    "write the cookie jar at the end to FILE (tough-cookie JSON)")
        ->type_name("FILE");
    sub->add_flag("--fail-on-status", o.fail_on_status, "a status of 400 or more fails a request");
    sub->add_option("--export-environment", o.export_environment, "write the environment at the end to FILE")
        ->type_name("FILE");
    sub->add_option("--export-globals", o.export_globals, "write the globals at the end to FILE")->type_name("FILE");
    sub->add_option("--export-collection", o.export_collection,
                    "write the collection at the end to FILE, with its variables as the run left them")
        ->type_name("FILE");
    a->api_key_option = sub->add_option("--postman-api-key", a->postman_api_key,
                                        "refused: collections, environments and globals are read from files")
                            ->type_name("KEY");
    sub->add_flag("-x,--suppress-exit-code", a->suppress_exit_code, "exit 0 even when a request failed");
    sub->add_flag("--verbose", a->verbose, "also the average DNS lookup and first byte times in the summary");
    sub->add_flag("--silent", a->silent, "print nothing on the terminal");
    sub->add_option("-r,--reporters,--reporter", a->reporters, "cli (default), json, junit, html (or htmlextra); comma-separated")
        ->delimiter(',')
        ->type_name("LIST");
    a->json_export_option =
        sub->add_option("--reporter-json-export", a->json_export,
                        "write the JSON report to FILE (without FILE: newman/newman-run-report-TIME.json)")
            ->expected(0, 1)
            ->type_name("[FILE]");
    a->junit_export_option =
        sub->add_option("--reporter-junit-export", a->junit_export,
                        "write the JUnit report to FILE (without FILE: newman/newman-run-report-TIME.xml)")
            ->expected(0, 1)
            ->type_name("[FILE]");
    // Either name of the HTML reporter's option sets its path.
    for (const char *name : {"--reporter-html-export", "--reporter-htmlextra-export"})
        sub->add_option(name, a->html_export,
                        "write the HTML report to FILE (without FILE or this option: "
                        "newman/newman-run-report-TIME.html)")
            ->expected(0, 1)
            ->type_name("[FILE]");
    sub->add_flag("--reporter-cli-silent", a->cli.silent, "the cli reporter shows nothing");
    sub->add_flag("--reporter-cli-show-timestamps", a->cli.show_timestamps,
                  "the local time before each request, assertion and console line");
    sub->add_flag("--reporter-cli-no-summary", a->cli.no_summary, "no summary table");
    sub->add_flag("--reporter-cli-no-failures", a->cli.no_failures, "no list of the failures");
    sub->add_flag("--reporter-cli-no-assertions", a->cli.no_assertions, "no assertion lines");
    sub->add_flag("--reporter-cli-no-success-assertions", a->cli.no_success_assertions,
                  "no lines of passed assertions");
    sub->add_flag("--reporter-cli-no-console", a->cli.no_console, "no console lines of the scripts");
    sub->add_flag("--reporter-cli-no-banner", a->cli.no_banner, "no banner at the start");
    sub->add_option("--report-file", a->report_file, "write the report to FILE instead of standard output")
        ->type_name("FILE");
    repeatable(sub->add_option("--capture", a->captures,
                               "after each request whose JSON response has PATH, set variable NAME to its value "
                               "(NAME=PATH, repeatable)")
                   ->type_name("NAME=PATH"));
    add_common_options(sub, a->common, kTlsOptions | kStorageOption | kHistoryOption | kColorOption);
    sub->allow_extras();
    sub->callback([a, sub, &selected] {
        check_extras(sub->remaining(), a->files);
        selected = [a] { return run_collection(*a); };
    });
}

}  // namespace cli
