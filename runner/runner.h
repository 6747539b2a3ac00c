// The collection run engine as its hosts see it: the options of a run, what
// each executed request gave, the run's report and its JSON, JUnit and HTML
// forms.
// It performs requests through the library's public interface only; the host
// initialises the library (api_init) before a run and records the history.
#ifndef APICLIENT_RUNNER_RUNNER_H
#define APICLIENT_RUNNER_RUNNER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "run_files.h"
#include "script/script_runtime.h"
#include "timing.h"

namespace runner {

using Assignments = std::vector<std::pair<std::string, std::string>>;

struct RunOptions {
    std::string file;              // Postman collection or the library's collection file
    std::string environment_file;  // Postman environment, or a JSON object of variables
    std::string globals_file;
    std::string data_file;   // CSV or JSON array
    int iteration_count = 0; // 0: the data file's rows, or 1
    Assignments env_vars;    // after the environment file
    Assignments global_vars; // after the globals file
    std::vector<std::string> folders;  // by name at any depth, or a slash path
    bool bail = false;           // stop after the first failed request
    bool bail_on_error = false;  // stop after a request whose transfer failed or whose script threw
    bool ignore_redirects = false;  // 3xx answers are the response (a request's protocolProfileBehavior wins)
    int64_t timeout_run_ms = 0;     // the whole run's limit; 0: none
    int64_t delay_ms = 0;
    int64_t timeout_request_ms = 0;  // 0: the library's default
    int64_t timeout_script_ms = 0;   // 0: no limit
    bool insecure = false;
    std::string ca_file, ca_path, client_cert, client_key, client_key_password;
    // newman's list of client certificates by URL (client_certs.h); a
    // request no entry applies to gets client_cert.
    std::string client_cert_list;
    bool cookies = true;
    std::string cookie_jar;         // a tough-cookie jar file loaded before the first request
    std::string export_cookie_jar;  // the jar written there after the last
    // The directory the collection's files are read from (relative paths
    // against it; "" is the current directory); with insecure_file_read,
    // files outside it are read too.
    std::string working_dir;
    bool insecure_file_read = false;
    bool fail_on_status = false;  // a status of 400 or more fails a Postman request too
    Assignments captures;         // NAME, query path: set after each response that has it
    std::string export_environment, export_globals;
    std::string export_collection;  // the collection file with its variables as the run left them
    // false: the report keeps no results, only the stats of them (for a host
    // that writes no report: a long run then holds no record per request).
    bool keep_results = true;
    // Results carry what was sent and received (headers, bodies) even when
    // the report keeps none: for a host whose reports take each request as
    // it finishes (a ReportWriter).
    bool record_exchanges = false;
    size_t keep_body_bytes = 0;  // kept results hold response bodies up to this size (0: none)
};

struct ScriptError {
    std::string event;  // "prerequest" or "test"
    std::string message;
};

// What failed a request: the kind of its verdict's first cause.
enum class FailureKind {
    none,       // it passed
    transfer,   // the library's transfer failed (no response)
    status,     // the status rule: a status of 400 or more
    assertion,  // an assertion of its scripts failed
    script,     // one of its scripts threw, or failed inside the engine
    input,      // it could not be built or carried out from what it was given (a text its
                // variables grow without bound, memory that ran out inside the engine)
};
// "transfer", "status", ...; "" for none.
const char *failure_kind_name(FailureKind kind);

struct RequestResult {
    int iteration = 0;  // from 0
    std::string folder; // folder path, "" at the top level
    std::string name;
    std::string id;
    std::string method;
    std::string url;  // as written, placeholders kept, no password
    int status = 0;
    bool passed = false;
    FailureKind kind = FailureKind::none;
    std::string error;  // the first cause of a failure
    // The library's timing; total_ms is the duration of the api_request()
    // call, measured to the microsecond.
    util::Timing timing;
    std::vector<ScriptAssertion> assertions;  // in the order they ran
    std::vector<ScriptError> script_errors;
    std::vector<ScriptConsoleLine> console;
    std::vector<std::string> captured;  // variables set by --capture
    // What was sent and received (headers and bodies are kept only in the
    // results of a report: RunOptions::keep_results).
    std::string reason;    // the status's reason phrase as received (or the code's usual one)
    Assignments request_headers, response_headers;
    std::string request_body;   // a text body as sent, cut to RunOptions::keep_body_bytes
    std::string response_body;  // cut to RunOptions::keep_body_bytes; body_kept says whether it was kept
    bool body_kept = false;
    long long response_size = 0;  // bytes of the response body
    int prerequest_scripts = 0, test_scripts = 0;  // scripts run for the request
    size_t prerequest_assertions = 0;  // the first assertions came from pre-request scripts
    int position = 0;  // the request's place in the run's order, from 0
    std::string parent_id, parent_name;  // its folder's; "" at the top level

    // The request itself failed (its transfer, or what it was built from):
    // the reports' request error.
    bool request_failed() const { return kind == FailureKind::transfer || kind == FailureKind::input; }
};

struct Stats {
    // Items run, the ones a pre-request script skipped (pm.execution.skipRequest) included.
    size_t items = 0;
    // Requests run (their transfer tried); an item skipped after a failed
    // assertion or a script error counts as failed, as it fails a run.
    size_t requests = 0, passed = 0, failed = 0;
    size_t transfer_errors = 0;  // requests whose transfer failed
    size_t test_scripts = 0, test_scripts_failed = 0, prerequest_scripts = 0, prerequest_scripts_failed = 0;
    long long bytes_received = 0;  // response bodies
    double mean_ms = 0, sd_ms = 0;  // of the total times (sd: of the whole population, as newman)
    double dns_mean_ms = 0, dns_min_ms = 0, dns_max_ms = 0, dns_sd_ms = 0;
    double ttfb_mean_ms = 0, ttfb_min_ms = 0, ttfb_max_ms = 0, ttfb_sd_ms = 0;
    size_t assertions = 0, assertions_failed = 0, assertions_skipped = 0;
    size_t script_errors = 0;
    size_t timed = 0;  // requests with a timing record (the transfer ran)
    double min_ms = 0, median_ms = 0, p95_ms = 0, max_ms = 0;
};

struct RunReport {
    std::string source;  // the file that was run
    std::string title;   // the collection's name
    std::string collection_id;  // its info._postman_id, "" when it has none
    int iterations = 1;
    int iterations_run = 0;  // begun
    size_t planned = 0;      // requests in one iteration's order
    Assignments environment, globals;  // as the run left them, JSON text values
    std::vector<RequestResult> results;
    size_t not_run = 0;  // requests left out after --bail or an interruption
    bool interrupted = false;
    bool timed_out = false;  // the run's own limit (timeout_run_ms) ended it
    int64_t started_ms = 0;
    double elapsed_ms = 0;
    Stats stats;  // of every request run, kept or not, and of the skipped items
    Stats skipped;  // of the items a pre-request script skipped (not in results)
};

// Counts; min, median (the mean of the two middle values for an even
// count), p95 (nearest rank) and max of the total times.
class StatsBuilder {
public:
    void add(const RequestResult &result);
    // An item a pre-request script skipped: the item, its pre-request
    // scripts and their assertions count, as newman counts them.
    void add_skipped(const RequestResult &result);
    // The counts of skipped items (the Stats that add_skipped made).
    void add_skipped(const Stats &skipped);
    Stats finish();

private:
    Stats s_;
    std::vector<double> totals_, dns_, ttfb_;
};
// The stats of the results a report keeps.
Stats summarize(const RunReport &report);

// Text made safe for XML 1.0 attribute values and character data.
std::string xml_escape(const std::string &text);
// A script error's text ("TypeError: x is undefined") as newman's error name
// and message; a text without an error name is an "Error".
std::pair<std::string, std::string> error_name_message(const std::string &text);

// What a host shows while the run goes on. Called in the run's thread.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // Before the first request: the report's source, title, collection_id,
    // iterations, planned and started_ms are set, nothing else.
    virtual void run_started(const RunReport & /*report*/) {}
    virtual void iteration_started(int /*iteration*/, int /*count*/) {}
    // Before the request's scripts and transfer.
    virtual void request_started(const RequestResult & /*partial*/) {}
    // Right after a transfer ran (the library's last response is this one).
    virtual void exchanged(const std::string & /*method*/, const std::string & /*url*/) {}
    virtual void request_finished(const RequestResult & /*result*/) {}
    // An item whose pre-request script skipped its request: what its
    // pre-request scripts did (no transfer, no test scripts).
    virtual void request_skipped(const RequestResult & /*result*/) {}
    virtual void warning(const std::string & /*message*/) {}
};

// Several observers of one run, each told in the order added.
class Observers : public RunObserver {
public:
    void add(RunObserver &o) { list_.push_back(&o); }
    void run_started(const RunReport &r) override {
        for (RunObserver *o : list_) o->run_started(r);
    }
    void iteration_started(int iteration, int count) override {
        for (RunObserver *o : list_) o->iteration_started(iteration, count);
    }
    void request_started(const RequestResult &r) override {
        for (RunObserver *o : list_) o->request_started(r);
    }
    void exchanged(const std::string &method, const std::string &url) override {
        for (RunObserver *o : list_) o->exchanged(method, url);
    }
    void request_finished(const RequestResult &r) override {
        for (RunObserver *o : list_) o->request_finished(r);
    }
    void request_skipped(const RequestResult &r) override {
        for (RunObserver *o : list_) o->request_skipped(r);
    }
    void warning(const std::string &message) override {
        for (RunObserver *o : list_) o->warning(message);
    }

private:
    std::vector<RunObserver *> list_;
};

// A report written as the run goes: as an observer of the run it sets each
// finished request's part aside (in spools: unnamed files in a folder, or
// memory), and finish() writes the whole report in its layout, the run's
// totals where the layout has them, with nothing of a request held in
// memory meanwhile. stats: those of every request the writer was given.
class ReportWriter : public RunObserver {
public:
    virtual void finish(const RunReport &report, const Stats &stats, TextSink &out) = 0;
};
// spool_dir: where the spools go ("": memory).
// newman's JSON report: the collection, the environment and globals, and
// "run" with its stats, timings, executions, transfers and failures.
std::unique_ptr<ReportWriter> json_report_writer(const std::string &spool_dir = "");
// newman's JUnit report: a <testsuite> per request, a <testcase> per assertion.
std::unique_ptr<ReportWriter> junit_report_writer(const std::string &spool_dir = "");
// One self-contained HTML page (styles and script inline): the counts, a
// chart of the verdicts and of the response times, the failures, every
// request with its headers, bodies and assertions, the console lines.
std::unique_ptr<ReportWriter> html_report_writer(const std::string &spool_dir = "");
// The whole report of the results a report keeps, through writer.
std::string report_text(ReportWriter &writer, const RunReport &report);
std::string json_report(const RunReport &report);
std::string junit_report(const RunReport &report);
std::string html_report(const RunReport &report);

// Runs the collection. stop, when given and non-zero, ends the run before
// the next request (an interruption). Throws RunError for what keeps the
// run from starting (files, folders, the script engine), before the first
// request. Inside a request, an exception of the engine (memory that ran
// out, among others) fails that request alone (FailureKind::input, or
// ::script in its scripts) and the run goes on; one that the observer
// throws leaves the run.
// Of the library's state, a run changes the cookie jar (emptied at the
// start: each run begins with no cookies; --cookie-jar loads into it), the
// last response and the error buffer; it leaves the environment, the
// history (the observer's exchanged() is where a host records it) and the
// collection store as they were.
RunReport run_collection(const RunOptions &options, RunObserver &observer, const std::atomic<int> *stop = nullptr);

// The name of the collection in the file (its info.name; "" for the
// library's own collection file). Throws RunError as a run would.
std::string collection_name(const std::string &path);

}  // namespace runner

#endif
