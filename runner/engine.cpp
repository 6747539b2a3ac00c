// The run loop: iterations, the requests of each in order (or as the
// scripts' setNextRequest directs), pre-request scripts, the transfer
// through the library, test scripts, and each request's verdict.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <thread>

#include <strings.h>

#include "apiclient.h"
#include "cookie_jar.h"
#include "data_file.h"
#include "environment.h"
#include "http_text.h"
#include "json_doc.h"
#include "model.h"
#include "run_files.h"
#include "runner.h"
#include "variables.h"
#include "wire.h"

namespace runner {
namespace {

// Runs of up to this many requests reserve their results at the start.
constexpr size_t kReserveResults = 10000;

// The library's own limit for a transfer ("timeout_ms" not given).
constexpr int64_t kLibraryTimeoutMs = 30000;


// The reason phrase of the last response as received; the code's usual one
// when it came without one ("HTTP/1.1 200", HTTP/2), as newman shows it.
std::string received_reason(int code) {
    const char *reason = api_response_reason();
    return *reason ? std::string(reason) : reason_phrase(code);
}

// The last response as scripts see it.
void read_response(ScriptResponse &out, const util::Timing &timing) {
    out.code = api_response_status();
    out.reason = received_reason(out.code);
    out.headers.clear();
    if (util::Doc doc = util::parse_json(api_response_headers_json())) {
        yyjson_obj_iter it = yyjson_obj_iter_with(yyjson_doc_get_root(doc.get()));
        for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
            yyjson_val *v = yyjson_obj_iter_get_val(k);
            if (yyjson_is_arr(v)) {
                yyjson_arr_iter values = yyjson_arr_iter_with(v);
                for (yyjson_val *each; (each = yyjson_arr_iter_next(&values));)
                    out.headers.emplace_back(yyjson_get_str(k), util::text_of(each));
            } else {
                out.headers.emplace_back(yyjson_get_str(k), util::text_of(v));
            }
        }
    }
    if (g_response_body)
        out.body.assign(g_response_body, g_response_body_len);
    else
        out.body.clear();
    out.response_time_ms = timing.present ? timing.total_ms : 0;
    out.response_size = g_response_body_len;
}

// What a report shows of a request as the library was given it: the
// headers (the values of Authorization and Proxy-Authorization as ***) and
// a text body cut to limit.
void note_sent(const std::string &wire_json, RequestResult &res, size_t limit) {
    util::Doc doc = util::parse_json(wire_json);
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    yyjson_obj_iter it = yyjson_obj_iter_with(yyjson_obj_get(root, "headers"));
    for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
        std::string name = yyjson_get_str(k);
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        bool secret = lower == "authorization" || lower == "proxy-authorization";
        res.request_headers.emplace_back(name, secret ? "***" : util::text_of(yyjson_obj_iter_get_val(k)));
    }
    yyjson_val *body = yyjson_obj_get(root, "body");
    if (yyjson_is_str(body)) res.request_body.assign(yyjson_get_str(body), std::min(yyjson_get_len(body), limit));
}

// Zeroes a request object that may carry resolved credentials.
void wipe(std::string &text) { std::fill(text.begin(), text.end(), '\0'); }

// node and the chain entries are indexes into the collection's nodes; the last entry of chain
// equals node.
struct Planned {
    int node;
    std::vector<int> chain;  // the collection, its folders outermost first, then the request
};

// One request on its way: as written, as its pre-request scripts left it,
// and what its transfer gave.
struct Exchange {
    util::Doc written, changed;  // the request as the file gives it; as a script rewrote it
    yyjson_val *request = nullptr;     // in written or changed
    yyjson_val *auth = nullptr;        // the auth that applies (null: none)
    yyjson_val *url_source = nullptr;  // the URL as written, when a script left it untouched
    Behavior behavior;
    std::string script_text;  // the request as the pre-request scripts were given it
    std::string unsendable;   // why it could not be built (then it is not sent)
    bool ok = false;          // the transfer ran and got a response
    std::string transfer_error;
};

// An exception of the host's observer: it is not the request's, and leaves
// the run as it was thrown.
struct ObserverException {
    std::exception_ptr thrown;
};

// What an exception inside a request says.
std::string thrown_text(const std::exception &e) {
    if (dynamic_cast<const std::bad_alloc *>(&e)) return "out of memory";
    return e.what();
}

class Run {
public:
    Run(const RunOptions &o, RunObserver &obs, const std::atomic<int> *stop)
        : o_(o), obs_(obs), stop_(stop), resolver_(scopes_), verbatim_(no_scopes_, false) {}

    RunReport go();

private:
    bool stopping() const { return stop_ && stop_->load() != 0; }
    void prepare();
    void run_request(const Planned &p, int iteration, int iteration_count, RequestResult &res, bool &skipped,
                     ScriptResult &snr);
    void read_written(const Planned &p, Exchange &x);
    void script_context(const Planned &p, int iteration, int iteration_count, ScriptContext &ctx);
    bool any_script(const Planned &p, bool prerequest) const;
    bool run_prerequest(const Planned &p, Exchange &x, ScriptContext &ctx, RequestResult &res, ScriptResult &snr);
    void send(Exchange &x, RequestResult &res);
    void capture(const Exchange &x, RequestResult &res);
    void run_tests(const Planned &p, Exchange &x, ScriptContext &ctx, RequestResult &res, ScriptResult &snr);
    void judge(const Exchange &x, RequestResult &res) const;
    static void fail_inside(RequestResult &res, const std::exception &e);
    template <class Call>
    static void tell(Call call) {
        try {
            call();
        } catch (...) {
            throw ObserverException{std::current_exception()};
        }
    }
    void run_scripts(const Planned &p, bool prerequest, ScriptContext &ctx, RequestResult &res, ScriptResult &snr);
    void warn_unresolved();
    std::string shown_url(const WireRequest &wire) const;
    bool send_for_script(const std::string &request_json, int64_t timeout_ms, ScriptResponse &out, std::string &error);

    const RunOptions &o_;
    RunObserver &obs_;
    const std::atomic<int> *stop_;
    Collection c_;
    Scopes scopes_;
    Resolver resolver_;
    Scopes no_scopes_;
    Resolver verbatim_;  // resolves nothing
    std::vector<DataRow> data_;
    std::vector<Planned> plan_;
    std::unique_ptr<ScriptRuntime> runtime_;
    ClientCertList client_certs_;
    WireOptions wire_;
    RunReport report_;
};

void Run::prepare() {
    c_ = load_collection(o_.file);
    report_.source = o_.file;
    report_.title = c_.name;
    report_.collection_id = c_.id;
    for (const auto &kv : c_.variables) scopes_.collection.set(kv.first, kv.second);
    if (!o_.globals_file.empty()) load_variables_file(o_.globals_file, scopes_.globals, &scopes_.secret);
    for (const auto &kv : o_.global_vars) scopes_.globals.set(kv.first, util::quote_json(kv.second));
    if (!o_.environment_file.empty()) load_variables_file(o_.environment_file, scopes_.environment, &scopes_.secret);
    for (const auto &kv : o_.env_vars) scopes_.environment.set(kv.first, util::quote_json(kv.second));
    if (!o_.data_file.empty()) data_ = load_iteration_data(o_.data_file);

    bool scripts = false;
    for (int node : select_requests(c_, o_.folders)) {
        Planned p{node, {}};
        for (int n = node; n >= 0; n = c_.nodes[static_cast<size_t>(n)].parent) p.chain.push_back(n);
        std::reverse(p.chain.begin(), p.chain.end());
        for (int n : p.chain)
            for (const auto *list : {&c_.nodes[static_cast<size_t>(n)].prerequest, &c_.nodes[static_cast<size_t>(n)].test})
                for (const auto &source : *list) scripts = scripts || !blank_script(*source);
        plan_.push_back(std::move(p));
    }
    if (!o_.folders.empty() && plan_.empty()) throw RunError("no requests under the folders given in '" + o_.file + "'");
    if (scripts) {
        ScriptLimits limits;
        limits.timeout_ms = o_.timeout_script_ms;
        limits.stop = stop_;
        std::string error;
        runtime_ = ScriptRuntime::create(limits, error);
        if (!runtime_) throw RunError("cannot start the script engine: " + error);
    }
    wire_.cookies = o_.cookies;
    wire_.timeout_ms = o_.timeout_request_ms;
    wire_.insecure = o_.insecure;
    wire_.ca_file = o_.ca_file;
    wire_.client_cert = o_.client_cert;
    wire_.client_key = o_.client_key;
    wire_.ca_path = o_.ca_path;
    wire_.client_key_password = o_.client_key_password;
    wire_.file_dir = working_directory(o_.working_dir);
    if (!o_.insecure_file_read) wire_.file_root = wire_.file_dir;
    if (!o_.client_cert_list.empty()) {
        client_certs_ = ClientCertList(o_.client_cert_list, wire_.file_dir, wire_.file_root);
        wire_.client_certs = &client_certs_;
    }
    wire_.skip_missing_files = true;
    report_.iterations = o_.iteration_count > 0 ? o_.iteration_count
                         : data_.empty()       ? 1
                                               : static_cast<int>(data_.size());
}

void Run::warn_unresolved() {
    for (const std::string &name : resolver_.unresolved())
        obs_.warning("variable '" + name + "' is not defined; '{{" + name + "}}' was sent as written");
    for (const std::string &name : resolver_.repeated())
        obs_.warning("variable '" + name + "' refers to itself; '{{" + name + "}}' was sent as written");
}

// The URL that reports show: as sent, with the password of its user
// information, the credentials that its auth adds to the query and the
// values of secret variables as ***.
std::string Run::shown_url(const WireRequest &wire) const {
    std::string url = mask_url_password(wire.sent_url);
    util::Doc doc = util::parse_json(wire.json);
    yyjson_val *auth = yyjson_obj_get(yyjson_doc_get_root(doc.get()), "auth");
    auto is = [](const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; };
    std::string type = util::str_member(auth, "type"), key;
    if (is(type, "apikey") && is(util::str_member(auth, "in"), "query"))
        key = util::str_member(auth, "name", util::str_member(auth, "key", "X-Api-Key"));
    else if (is(type, "oauth2") && is(util::str_member(auth, "addTokenTo"), "queryParams") && !util::str_member(auth, "accessToken").empty())
        key = "access_token";
    if (!key.empty()) {
        size_t hash = url.find('#');
        std::string pair = (url.find('?') < hash ? "&" : "?") + key + "=***";
        url.insert(hash == std::string::npos ? url.size() : hash, pair);
    }
    for (const std::string &name : scopes_.secret) {
        const std::string *json = scopes_.environment.get(name);
        if (!json) json = scopes_.globals.get(name);
        std::string value = json ? placeholder_text(*json) : "";
        if (value.empty()) continue;
        for (size_t at = 0; (at = url.find(value, at)) != std::string::npos; at += 3) url.replace(at, value.size(), "***");
    }
    return url;
}

bool Run::send_for_script(const std::string &request_json, int64_t timeout_ms, ScriptResponse &out,
                          std::string &error) {
    util::Doc doc = util::parse_json(request_json);
    if (!doc) {
        error = "pm.sendRequest: the request is not valid JSON";
        return false;
    }
    yyjson_val *req = yyjson_doc_get_root(doc.get());
    // The transfer gets no more than the script has left.
    WireOptions options = wire_;
    int64_t run_timeout = options.timeout_ms > 0 ? options.timeout_ms : kLibraryTimeoutMs;
    if (timeout_ms > 0 && timeout_ms < run_timeout) options.timeout_ms = timeout_ms;
    // As in newman, pm.sendRequest sends what the script wrote: no variables.
    // Unlike newman, it reads no files: a script chooses its paths at run time.
    options.local_files = false;
    WireRequest wire = wire_postman(req, yyjson_obj_get(req, "auth"), Behavior{}, verbatim_, options);
    int ok = api_request(wire.json.c_str());
    wipe(wire.json);
    if (!ok) {
        error = api_last_error();
        return false;
    }
    read_response(out, util::parse_timing(api_response_time_json()));
    return true;
}

void Run::run_scripts(const Planned &p, bool prerequest, ScriptContext &ctx, RequestResult &res, ScriptResult &snr) {
    ctx.event = prerequest ? "prerequest" : "test";
    for (int n : p.chain) {
        const Node &node = c_.nodes[static_cast<size_t>(n)];
        ctx.event_item_name = node.name;
        for (const auto &source : prerequest ? node.prerequest : node.test) {
            ++(prerequest ? res.prerequest_scripts : res.test_scripts);
            if (blank_script(*source)) continue;  // counted, as newman counts it, with nothing to run
            ScriptResult r;
            try {
                r = runtime_->run(*source, ctx);
            } catch (const std::exception &e) {
                // A failure inside the engine is the script's: the event's
                // remaining scripts do not run.
                res.script_errors.push_back(ScriptError{ctx.event, thrown_text(e)});
                return;
            }
            // Held to the end of the run: no room beyond what is in them.
            res.assertions.reserve(res.assertions.size() + r.assertions.size());
            for (size_t i = 0; i < r.assertions.size(); ++i) {
                r.assertions[i].index = i;
                res.assertions.push_back(std::move(r.assertions[i]));
            }
            for (std::string &e : r.errors) res.script_errors.push_back(ScriptError{ctx.event, std::move(e)});
            for (ScriptConsoleLine &l : r.console) res.console.push_back(std::move(l));
            if (r.interrupted) return;  // the run ends: no further script
            if (r.next_request_set) {
                snr.next_request_set = true;
                snr.next_request_null = r.next_request_null;
                snr.next_request = r.next_request;
            }
            if (r.skip_request && prerequest) {
                snr.skip_request = true;
                return;  // no further pre-request script runs (nor counts), as in newman
            }
        }
    }
}

// The request as the file gives it: the auth and the behaviour that apply
// from its chain of folders.
void Run::read_written(const Planned &p, Exchange &x) {
    const Node &node = c_.nodes[static_cast<size_t>(p.node)];
    x.written = util::parse_json(node.request.unpack());
    if (!x.written) throw RunError("cannot read the request '" + node.name + "'");
    x.request = yyjson_doc_get_root(x.written.get());
    if (o_.ignore_redirects) x.behavior.follow_redirects = 0;
    for (int n : p.chain) {
        const Node &each = c_.nodes[static_cast<size_t>(n)];
        yyjson_val *own = each.folder ? yyjson_doc_get_root(each.auth.get()) : c_.postman ? own_auth(x.request) : nullptr;
        if (own) x.auth = own;
        if (each.behavior) x.behavior.merge(yyjson_doc_get_root(each.behavior.get()));
    }
}

// What the request's scripts are given of the run.
void Run::script_context(const Planned &p, int iteration, int iteration_count, ScriptContext &ctx) {
    const Node &node = c_.nodes[static_cast<size_t>(p.node)];
    ctx.request_name = node.name;
    ctx.request_id = node.id;
    for (size_t k = 1; k < p.chain.size(); ++k) ctx.item_path.push_back(c_.nodes[static_cast<size_t>(p.chain[k])].name);
    ctx.iteration = iteration;
    ctx.iteration_count = iteration_count;
    ctx.scopes = scopes_.view();
    ctx.dynamic_variable = [this](const std::string &name, std::string &value) {
        std::optional<std::string> v = resolver_.dynamic_variable(name);
        if (v) value = std::move(*v);
        return v.has_value();
    };
    ctx.send_request = [this](const std::string &json, int64_t timeout_ms, ScriptResponse &out, std::string &error) {
        return send_for_script(json, timeout_ms, out, error);
    };
}

// Whether the chain has events of the kind (their scripts may all be
// empty: they are counted without the script engine).
bool Run::any_script(const Planned &p, bool prerequest) const {
    for (int n : p.chain) {
        const Node &node = c_.nodes[static_cast<size_t>(n)];
        if (!(prerequest ? node.prerequest : node.test).empty()) return true;
    }
    return false;
}

// The pre-request scripts, and the request as they left it. False when the
// request is not to be sent (skipped, or the run interrupted).
bool Run::run_prerequest(const Planned &p, Exchange &x, ScriptContext &ctx, RequestResult &res, ScriptResult &snr) {
    if (!any_script(p, true)) return true;
    x.script_text = script_request_json(x.request, x.auth);
    ctx.request_json = x.script_text;
    run_scripts(p, true, ctx, res, snr);
    res.prerequest_assertions = res.assertions.size();
    if (snr.skip_request || stopping()) return false;
    if (ctx.request_json == x.script_text) return true;
    x.changed = util::parse_json(ctx.request_json);
    if (!x.changed) return true;
    yyjson_val *root = yyjson_doc_get_root(x.changed.get());
    util::Doc original = util::parse_json(x.script_text);
    // An untouched URL keeps the text it was written as.
    yyjson_val *written_root = yyjson_doc_get_root(x.written.get());
    if (original &&
        yyjson_equals(yyjson_obj_get(root, "url"), yyjson_obj_get(yyjson_doc_get_root(original.get()), "url")))
        x.url_source = yyjson_is_str(written_root) ? written_root : yyjson_obj_get(written_root, "url");
    x.request = root;
    x.auth = yyjson_obj_get(root, "auth");
    if (x.auth && !yyjson_is_obj(x.auth)) x.auth = nullptr;
    return true;
}

// The transfer through the library, and what the report keeps of it. A
// text that its variables would grow without bound is not sent: the
// request fails on its input.
void Run::send(Exchange &x, RequestResult &res) {
    WireRequest wire;
    try {
        wire = c_.postman ? wire_postman(x.request, x.auth, x.behavior, resolver_, wire_, x.url_source)
                          : wire_native(x.request, resolver_, wire_);
    } catch (const ExpansionError &e) {
        x.unsendable = e.what();
        yyjson_val *method = yyjson_obj_get(x.request, "method");
        wire.method = yyjson_is_str(method) ? yyjson_get_str(method) : "GET";
        yyjson_val *url = yyjson_is_str(x.request) ? x.request : yyjson_obj_get(x.request, "url");
        wire.written_url = mask_url_password(yyjson_is_obj(url) ? util::str_member(url, "raw") : util::text_of(url));
    }
    warn_unresolved();
    for (const std::string &w : wire.warnings) tell([&] { obs_.warning(w); });
    res.method = wire.method;
    res.url = wire.sent_url.empty() ? wire.written_url : shown_url(wire);
    if (!x.unsendable.empty()) return;
    if (o_.keep_results || o_.record_exchanges) note_sent(wire.json, res, std::max<size_t>(o_.keep_body_bytes, 4096));
    auto sent = std::chrono::steady_clock::now();
    x.ok = api_request(wire.json.c_str()) != 0;
    double call_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count();
    wipe(wire.json);
    res.timing = util::parse_timing(api_response_time_json());
    // The library counts whole milliseconds; the exchange's time is the
    // call's own duration, which keeps the fraction a fast exchange is made of.
    if (res.timing.present) {
        res.timing.total_ms = call_ms;
        tell([&] { obs_.exchanged(res.method, wire.written_url); });  // the history keeps the URL as written
    }
    if (!x.ok) {
        x.transfer_error = api_last_error();
        if (x.transfer_error.empty()) x.transfer_error = "api_request failed";
        if (x.transfer_error.find(" is outside file_root '") != std::string::npos)
            x.transfer_error += "; --insecure-file-read allows files outside the working directory";
        return;
    }
    res.status = api_response_status();
    res.reason = received_reason(res.status);
    res.response_size = static_cast<long long>(g_response_body_len);
    if (o_.keep_results || o_.record_exchanges) {
        ScriptResponse received;
        read_response(received, res.timing);
        res.response_headers = std::move(received.headers);
        if (o_.keep_body_bytes > 0) {
            received.body.resize(std::min(received.body.size(), o_.keep_body_bytes));
            res.response_body = std::move(received.body);
            res.body_kept = true;
        }
    }
}

// --capture: the values the response has set in the environment.
void Run::capture(const Exchange &x, RequestResult &res) {
    if (!x.ok) return;
    for (const auto &[name, path] : o_.captures) {
        const char *value = api_json_query(path.c_str());
        if (!*value) continue;
        util::Doc parsed = util::parse_json(value);
        scopes_.environment.set(name, parsed && yyjson_is_str(yyjson_doc_get_root(parsed.get())) ? std::string(value)
                                                                                                : util::quote_json(value));
        res.captured.push_back(name);
    }
}

void Run::run_tests(const Planned &p, Exchange &x, ScriptContext &ctx, RequestResult &res, ScriptResult &snr) {
    if (!any_script(p, false)) return;
    ScriptResponse response;
    if (x.unsendable.empty()) read_response(response, res.timing);
    if (!x.ok) response.code = 0;
    ctx.response = &response;
    if (ctx.request_json.empty()) ctx.request_json = script_request_json(x.request, x.auth);
    run_scripts(p, false, ctx, res, snr);
    ctx.response = nullptr;
}

// The verdict and its kind: the transfer, then the assertions, then the
// scripts, then (where it applies) the status.
void Run::judge(const Exchange &x, RequestResult &res) const {
    auto fail = [&res](FailureKind kind, std::string error) {
        res.passed = false;
        res.kind = kind;
        res.error = std::move(error);
    };
    res.passed = true;
    res.kind = FailureKind::none;
    if (!x.unsendable.empty()) return fail(FailureKind::input, x.unsendable);
    if (!x.ok) return fail(FailureKind::transfer, x.transfer_error);
    for (const ScriptAssertion &a : res.assertions)
        if (!a.passed && !a.skipped) return fail(FailureKind::assertion, "assertion '" + a.name + "' failed: " + a.error);
    if (!res.script_errors.empty())
        return fail(FailureKind::script,
                    res.script_errors[0].event + " script error: " + res.script_errors[0].message);
    bool status_rule = !c_.postman || o_.fail_on_status;
    if (status_rule && res.status >= 400) fail(FailureKind::status, "status " + std::to_string(res.status));
}

void Run::run_request(const Planned &p, int iteration, int iteration_count, RequestResult &res, bool &skipped,
                      ScriptResult &snr) {
    Exchange x;
    ScriptContext ctx;
    read_written(p, x);
    if (runtime_) script_context(p, iteration, iteration_count, ctx);
    skipped = !run_prerequest(p, x, ctx, res, snr);
    if (skipped) return;
    send(x, res);
    capture(x, res);
    run_tests(p, x, ctx, res, snr);
    judge(x, res);
}

// An exception inside a request fails that request alone.
void Run::fail_inside(RequestResult &res, const std::exception &e) {
    res.passed = false;
    res.kind = FailureKind::input;
    res.error = thrown_text(e);
}

RunReport Run::go() {
    prepare();
    // One cookie jar per run: what an earlier run of the process kept goes.
    api_cookies_clear();
    if (!o_.cookie_jar.empty()) load_cookie_jar(o_.cookie_jar);
    report_.started_ms = ac_now_millis();
    auto started = std::chrono::steady_clock::now();
    const int count = report_.iterations;
    const size_t length = plan_.size();
    // The results of a run that fits are held in one block from the start:
    // growing it by doubling would hold the old and the new block at once,
    // at the end of the run, where the process peaks.
    if (o_.keep_results && length && static_cast<size_t>(count) <= kReserveResults / length)
        report_.results.reserve(static_cast<size_t>(count) * length);
    StatsBuilder stats, skipped_stats;
    report_.planned = length;
    obs_.run_started(report_);
    bool first = true;
    bool stop_run = false;
    auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    };
    for (int it = 0; it < count && !stop_run; ++it) {
        scopes_.data.clear();
        if (!data_.empty())
            for (const auto &[key, value] : data_[std::min(static_cast<size_t>(it), data_.size() - 1)])
                scopes_.data.set(key, value);
        obs_.iteration_started(it, count);
        report_.iterations_run = it + 1;
        size_t index = 0;
        while (index < length) {
            bool out_of_time = o_.timeout_run_ms > 0 && elapsed_ms() >= static_cast<double>(o_.timeout_run_ms);
            if (stopping() || out_of_time) {
                (out_of_time ? report_.timed_out : report_.interrupted) = true;
                report_.not_run = (length - index) + static_cast<size_t>(count - it - 1) * length;
                stop_run = true;
                break;
            }
            if (!first && o_.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o_.delay_ms));
            first = false;
            if (o_.timeout_run_ms > 0) {
                // The request gets what is left of the run's time at most.
                auto left = static_cast<int64_t>(static_cast<double>(o_.timeout_run_ms) - elapsed_ms()) + 1;
                left = std::max<int64_t>(left, 1);
                wire_.timeout_ms = o_.timeout_request_ms > 0 ? std::min(o_.timeout_request_ms, left) : left;
            }
            const Planned &p = plan_[index];
            const Node &node = c_.nodes[static_cast<size_t>(p.node)];
            RequestResult res;
            res.iteration = it;
            res.folder = folder_path(c_, p.node);
            res.name = node.name;
            res.id = node.id;
            res.position = static_cast<int>(index);
            if (p.chain.size() > 2) {
                const Node &parent = c_.nodes[static_cast<size_t>(p.chain[p.chain.size() - 2])];
                res.parent_id = parent.id;
                res.parent_name = parent.name;
            }
            obs_.request_started(res);
            bool skipped = false;
            ScriptResult snr;
            try {
                run_request(p, it, count, res, skipped, snr);
            } catch (const ObserverException &e) {
                std::rethrow_exception(e.thrown);
            } catch (const std::exception &e) {
                fail_inside(res, e);
                skipped = false;
            }
            if (skipped && stopping()) {
                report_.interrupted = true;
                report_.not_run = (length - index) + static_cast<size_t>(count - it - 1) * length;
                stop_run = true;
                break;
            }
            if (skipped) {
                obs_.request_skipped(res);
                stats.add_skipped(res);
                skipped_stats.add_skipped(res);
            } else {
                obs_.request_finished(res);
                stats.add(res);
                bool passed = res.passed, has_script_error = !res.script_errors.empty();
                bool request_failed = res.request_failed();
                if (o_.keep_results) report_.results.push_back(std::move(res));
                bool errored = request_failed || has_script_error;
                if ((o_.bail && !passed) || (o_.bail_on_error && errored)) {
                    report_.not_run = (length - index - 1) + static_cast<size_t>(count - it - 1) * length;
                    stop_run = true;
                    break;
                }
            }
            if (snr.next_request_set) {
                if (snr.next_request_null) break;  // ends this iteration
                // By id first, then by name (the last of equal names), as newman looks them up.
                int target = -1;
                for (size_t k = 0; k < length && target < 0; ++k)
                    if (!c_.nodes[static_cast<size_t>(plan_[k].node)].id.empty() &&
                        c_.nodes[static_cast<size_t>(plan_[k].node)].id == snr.next_request)
                        target = static_cast<int>(k);
                for (size_t k = 0; k < length && target < 0; ++k)
                    if (c_.nodes[static_cast<size_t>(plan_[length - 1 - k].node)].name == snr.next_request)
                        target = static_cast<int>(length - 1 - k);
                if (target < 0) break;  // an unknown request ends the iteration
                index = static_cast<size_t>(target);
                continue;
            }
            ++index;
        }
    }
    report_.elapsed_ms = elapsed_ms();
    if (o_.timeout_run_ms > 0 && report_.elapsed_ms >= static_cast<double>(o_.timeout_run_ms) && !report_.interrupted)
        report_.timed_out = true;
    report_.stats = stats.finish();
    report_.skipped = skipped_stats.finish();
    report_.planned = length;
    report_.environment = scopes_.environment.items();
    report_.globals = scopes_.globals.items();
    if (!o_.export_environment.empty())
        export_variables_file(o_.export_environment, scopes_.environment, "environment", "environment");
    if (!o_.export_globals.empty()) export_variables_file(o_.export_globals, scopes_.globals, "globals", "globals");
    if (!o_.export_collection.empty()) export_collection_file(o_.file, o_.export_collection, scopes_.collection);
    if (!o_.export_cookie_jar.empty()) export_cookie_jar(o_.export_cookie_jar);
    return std::move(report_);
}

}  // namespace

const char *failure_kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::none: return "";
    case FailureKind::transfer: return "transfer";
    case FailureKind::status: return "status";
    case FailureKind::assertion: return "assertion";
    case FailureKind::script: return "script";
    case FailureKind::input: return "input";
    }
    return "";
}

// Blocks until the run is over. Problems with the input files, the folders or the script engine
// come out as RunError.
RunReport run_collection(const RunOptions &options, RunObserver &observer, const std::atomic<int> *stop) {
    Run run(options, observer, stop);
    return run.go();
}

}  // namespace runner
