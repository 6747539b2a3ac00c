// The JSON report of a run: the summary and every executed request with its
// assertions, script errors and console output.
#include <ctime>
#include <new>

#include "json.h"
#include "runner.h"

namespace runner {
namespace {

// Turns milliseconds since the epoch into UTC text of whole seconds. The integer division drops
// the rest, so 1999 becomes second 1 and reads as 1970-01-01T00:00:01Z. gmtime_r rather than
// localtime_r is what makes the literal Z true.
std::string iso_time(int64_t millis) {
    std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The strncpy form copies the value into the document, so a temporary such as iso_time's result
// may be passed. The key is not copied and must outlive the document; the callers here pass string
// literals. Passing the length keeps a NUL inside a value from cutting it short.
void add_string(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const std::string &value) {
    yyjson_mut_obj_add_strncpy(doc, obj, key, value.data(), value.size());
}

}  // namespace

std::string json_report(const RunReport &report) {
    // The counts and times are worked out again from the results in the report, so they describe
    // the same requests as the list further down.
    Stats s = summarize(report);
    MutDoc holder(yyjson_mut_doc_new(nullptr));
    yyjson_mut_doc *doc = holder.get();
    // yyjson_mut_doc_new returns null when memory runs out. The values made below live in the
    // document's own pool, so none of them is freed by itself.
    if (!doc) throw std::bad_alloc();
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    // Without a root the document has nothing to write, however many values have been created in
    // it.
    yyjson_mut_doc_set_root(doc, root);
    add_string(doc, root, "collection", report.title);
    add_string(doc, root, "file", report.source);
    add_string(doc, root, "started", iso_time(report.started_ms));

    yyjson_mut_val *summary = yyjson_mut_obj_add_obj(doc, root, "summary");
    yyjson_mut_obj_add_int(doc, summary, "iterations", report.iterations);
    yyjson_mut_obj_add_uint(doc, summary, "requests", s.requests);
    yyjson_mut_obj_add_uint(doc, summary, "passed", s.passed);
    yyjson_mut_obj_add_uint(doc, summary, "failed", s.failed);
    // Requests that were left out have no entry in results, so their number can only come from the
    // report itself.
    yyjson_mut_obj_add_uint(doc, summary, "not_run", report.not_run);
    yyjson_mut_obj_add_bool(doc, summary, "interrupted", report.interrupted);
    yyjson_mut_val *assertions = yyjson_mut_obj_add_obj(doc, summary, "assertions");
    yyjson_mut_obj_add_uint(doc, assertions, "total", s.assertions);
    yyjson_mut_obj_add_uint(doc, assertions, "failed", s.assertions_failed);
    yyjson_mut_obj_add_uint(doc, assertions, "skipped", s.assertions_skipped);
    yyjson_mut_obj_add_uint(doc, summary, "script_errors", s.script_errors);
    yyjson_mut_val *times = yyjson_mut_obj_add_obj(doc, summary, "total_ms");
    // With no timed request the object stays empty. Writing zeros would look like a measured time
    // of 0 ms.
    if (s.timed) {
        yyjson_mut_obj_add_real(doc, times, "min", s.min_ms);
        yyjson_mut_obj_add_real(doc, times, "median", s.median_ms);
        yyjson_mut_obj_add_real(doc, times, "p95", s.p95_ms);
        yyjson_mut_obj_add_real(doc, times, "max", s.max_ms);
    }
    yyjson_mut_obj_add_real(doc, summary, "elapsed_ms", report.elapsed_ms);

    // This array sits at the root, while the "requests" inside the summary is a number; a reader
    // of the report must tell them apart by their place.
    yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, root, "requests");
    for (const RequestResult &r : report.results) {
        yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc, list);
        yyjson_mut_obj_add_int(doc, item, "iteration", r.iteration);
        add_string(doc, item, "folder", r.folder);
        add_string(doc, item, "name", r.name);
        add_string(doc, item, "method", r.method);
        add_string(doc, item, "url", r.url);
        yyjson_mut_obj_add_int(doc, item, "status", r.status);
        yyjson_mut_obj_add_bool(doc, item, "passed", r.passed);
        // The "error" key is there in both cases, null for a pass, so a consumer can read it
        // without testing for it.
        if (r.passed)
            yyjson_mut_obj_add_null(doc, item, "error");
        else
            add_string(doc, item, "error", r.error);
        yyjson_mut_val *timing = yyjson_mut_obj_add_obj(doc, item, "timing");
        // A request without a timing record still gets a "timing" object, but an empty one, just
        // as the summary does with its times.
        if (r.timing.present) {
            yyjson_mut_obj_add_real(doc, timing, "dns_ms", r.timing.dns_ms);
            yyjson_mut_obj_add_real(doc, timing, "connect_ms", r.timing.connect_ms);
            yyjson_mut_obj_add_real(doc, timing, "tls_ms", r.timing.tls_ms);
            yyjson_mut_obj_add_real(doc, timing, "ttfb_ms", r.timing.ttfb_ms);
            yyjson_mut_obj_add_real(doc, timing, "total_ms", r.timing.total_ms);
            yyjson_mut_obj_add_int(doc, timing, "bytes", r.timing.bytes);
        }
        yyjson_mut_val *list_a = yyjson_mut_obj_add_arr(doc, item, "assertions");
        for (const ScriptAssertion &a : r.assertions) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, list_a);
            add_string(doc, o, "name", a.name);
            yyjson_mut_obj_add_bool(doc, o, "passed", a.passed);
            yyjson_mut_obj_add_bool(doc, o, "skipped", a.skipped);
            // A skipped assertion gets a null error even when its passed flag is false, so a
            // reader must look at "skipped" before counting it as a failure.
            if (a.passed || a.skipped)
                yyjson_mut_obj_add_null(doc, o, "error");
            else
                add_string(doc, o, "error", a.error);
        }
        yyjson_mut_val *errors = yyjson_mut_obj_add_arr(doc, item, "script_errors");
        for (const ScriptError &e : r.script_errors) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, errors);
            add_string(doc, o, "event", e.event);
            add_string(doc, o, "message", e.message);
        }
        yyjson_mut_val *console = yyjson_mut_obj_add_arr(doc, item, "console");
        for (const ScriptConsoleLine &l : r.console) {
            yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, console);
            add_string(doc, o, "level", l.level);
            add_string(doc, o, "text", l.text);
        }
        yyjson_mut_val *captured = yyjson_mut_obj_add_arr(doc, item, "captured");
        // The array holds plain strings, the variable names; the captured values are not written
        // out.
        for (const std::string &name : r.captured) yyjson_mut_arr_add_strncpy(doc, captured, name.data(), name.size());
    }
    return write_json_pretty(doc) + "\n";
}

}  // namespace runner
