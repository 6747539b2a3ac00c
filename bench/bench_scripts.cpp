// The scripts of the scripted run, per request, in process: the sandbox (the
// run engine's ScriptRuntime running the pre-request script and the test
// script of three pm.test) against the floor, bare QuickJS running chai on
// the same assertions (a variable set, the status, a header, a member of the
// JSON answer, each assertion in a try/catch as a test does). Both get the
// same response of nginx's JSON route, handed over afresh for each request.
//
//   bench_scripts sandbox|floor COUNT
//
// Prints {"mode":..,"count":..,"seconds":..}: the wall time of COUNT
// requests after one untimed request. Under callgrind, only the COUNT
// requests are measured (run with --collect-atstart=no).
#include <quickjs/quickjs.h>
#include <valgrind/callgrind.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "script_runtime.h"

namespace {

// The value set here is never read back: a request counts as passed if this script reports no
// errors and the three tests of the next script pass.
const char kPreRequest[] = "pm.variables.set('sent_at', Date.now());";
const char kTests[] =
    "pm.test('status is 200', () => pm.response.to.have.status(200));\n"
    "pm.test('answers JSON', () => pm.response.to.have.header('Content-Type', 'application/json'));\n"
    "pm.test('ok is true', () => pm.expect(pm.response.json().ok).to.equal(true));";
// These are 29 bytes, the figure that Content-Length in kHeaders gives; change both together.
const char kBody[] = R"({"ok":true,"service":"bench"})";
// Adjacent raw strings join with nothing between them, so each piece must end exactly where the
// next one goes on. The placeholders {{base}} and {{token}} stay in the text as written.
const char kRequest[] =
    R"({"url":{"raw":"{{base}}/api/orders/7?trace=7","host":["{{base}}"],"path":["api","orders","7"],)"
    R"("query":[{"key":"trace","value":"7"}]},"method":"POST","header":[{"key":"Accept","value":"application/json"},)"
    R"({"key":"X-Request-Id","value":"req-000007"},{"key":"X-Client","value":"bench/1.0"},)"
    R"({"key":"Content-Type","value":"application/json"}],"body":{"mode":"raw","raw":"{\"id\":7}"},)"
    R"("auth":{"type":"bearer","bearer":[{"key":"token","value":"{{token}}","type":"string"}]}})";
// Sandbox passes these names on as spelled, while Floor puts them in lower case first, because its
// script looks up 'content-type'.
const std::pair<const char *, const char *> kHeaders[] = {
    {"Server", "nginx/1.22.1"}, {"Date", "Fri, 01 Jan 2027 06:00:00 GMT"}, {"Content-Type", "application/json"},
    {"Content-Length", "29"}, {"Connection", "keep-alive"}};

// The floor's script: what the sandbox's scripts do, in bare chai.
const char kFloor[] = R"((function (expect) {
    var vars = {}, results = [];
    function test(name, fn) {
        try { fn(); results.push(name); } catch (e) { results.push(name + ': ' + e.message); }
    }
    return function (response) {
        results = [];
        vars.sent_at = Date.now();
        test('status is 200', () => expect(response.code).to.equal(200));
        test('answers JSON', () => expect(response.headers['content-type']).to.equal('application/json'));
        test('ok is true', () => expect(JSON.parse(response.body).ok).to.equal(true));
        return results.length === 3 && results.every((r) => r.indexOf(':') < 0);
    };
}))";

// A monotonic clock, so a change of the system time cannot distort the span; only the difference
// of two readings means anything.
double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One of the two contenders that measure() drives through start() and request(). The runtime and
// the five scopes live as long as the object, so all requests share them.
class Sandbox {
public:
    bool start() {
        std::string error;
        runtime_ = runner::ScriptRuntime::create(runner::ScriptLimits{}, error);
        if (!runtime_) std::fprintf(stderr, "bench_scripts: %s\n", error.c_str());
        return runtime_ != nullptr;
    }
    // Runs both scripts as one request would, building contexts and response anew so that their
    // cost is part of the measured time. Only the test context gets a response.
    bool request() {
        runner::ScriptContext pre = context("prerequest");
        runner::ScriptResult a = runtime_->run(kPreRequest, pre);
        runner::ScriptResponse response;
        response.code = 200;
        response.reason = "OK";
        for (const auto &h : kHeaders) response.headers.emplace_back(h.first, h.second);
        response.body = kBody;
        response.response_time_ms = 1;
        response.response_size = response.body.size();
        runner::ScriptContext test = context("test");
        // The context holds just the address, so response has to stay alive until run() returns.
        test.response = &response;
        runner::ScriptResult b = runtime_->run(kTests, test);
        // The count matters as much as the outcomes: a script that recorded only two assertions,
        // both passed, must not count as a success.
        bool passed = a.errors.empty() && b.errors.empty() && b.assertions.size() == 3;
        for (const auto &x : b.assertions) passed = passed && x.passed;
        return passed;
    }

private:
    runner::ScriptContext context(const char *event) {
        runner::ScriptContext c;
        c.event = event;
        c.request_name = "post order 7";
        c.request_id = "7";
        c.item_path = {"area 0", "group 0", "leaf 0", "post order 7"};
        c.request_json = kRequest;
        // All five arguments have the same type, so the compiler would not notice two of them
        // swapped.
        c.scopes = runner::ScriptScopes{&globals_, &collection_, &environment_, &data_, &local_};
        return c;
    }
    std::unique_ptr<runner::ScriptRuntime> runtime_;
    runner::VariableScope globals_, collection_, environment_, data_, local_;
};

// The other contender, with the same start() and request(). It owns the QuickJS runtime, the
// context and the function run_ that handles one request.
class Floor {
public:
    // The order is fixed: values go before their context, and the context before its runtime.
    // After a start() that stopped early, run_ is still JS_UNDEFINED, which is harmless to free.
    ~Floor() {
        if (ctx_) {
            JS_FreeValue(ctx_, run_);
            JS_FreeContext(ctx_);
        }
        if (rt_) JS_FreeRuntime(rt_);
    }
    bool start() {
        std::ifstream in("/usr/share/nodejs/chai/chai.js", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        rt_ = JS_NewRuntime();
        ctx_ = rt_ ? JS_NewContext(rt_) : nullptr;
        if (!ctx_) return false;
        // Chai expects CommonJS names, so the wrapper supplies module, exports and global and
        // yields module.exports as the value of the expression. The newline before the return
        // keeps a line comment at the end of the file from swallowing it.
        std::string chai = "(function () { var module = {exports: {}}, exports = module.exports, global = globalThis;\n" + text.str() +
                           "\nreturn module.exports; })()";
        JSValue lib = eval(chai);
        JSValue expect = JS_GetPropertyStr(ctx_, lib, "expect");
        JS_FreeValue(ctx_, lib);
        JSValue make = eval(kFloor);
        // kFloor evaluates to a function of expect; calling it gives the inner function, whose
        // closure keeps expect and vars from request to request. JS_Call leaves its arguments with
        // the caller, hence the two frees below.
        run_ = JS_Call(ctx_, make, JS_UNDEFINED, 1, &expect);
        JS_FreeValue(ctx_, make);
        JS_FreeValue(ctx_, expect);
        return JS_IsFunction(ctx_, run_);
    }
    bool request() {
        JSValue response = JS_NewObject(ctx_);
        // JS_SetPropertyStr takes over the value it is given, so the strings and headers are not
        // freed here, only response itself.
        JS_SetPropertyStr(ctx_, response, "code", JS_NewInt32(ctx_, 200));
        JSValue headers = JS_NewObject(ctx_);
        for (const auto &h : kHeaders) {
            std::string lower = h.first;
            // The cast to unsigned char is needed because tolower is undefined for negative values
            // other than EOF.
            for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            JS_SetPropertyStr(ctx_, headers, lower.c_str(), JS_NewString(ctx_, h.second));
        }
        JS_SetPropertyStr(ctx_, response, "headers", headers);
        JS_SetPropertyStr(ctx_, response, "body", JS_NewString(ctx_, kBody));
        JSValue r = JS_Call(ctx_, run_, JS_UNDEFINED, 1, &response);
        JS_FreeValue(ctx_, response);
        // JS_ToBool gives -1 for an exception, so the comparison with 0 counts a script that threw
        // as failed.
        bool passed = JS_ToBool(ctx_, r) > 0;
        JS_FreeValue(ctx_, r);
        return passed;
    }

private:
    // Prints the error when the source throws, then still returns the exception value. The caller
    // owns the result. QuickJS needs a zero byte after the source, which std::string::data()
    // provides.
    JSValue eval(const std::string &source) {
        JSValue v = JS_Eval(ctx_, source.data(), source.size(), "floor", JS_EVAL_TYPE_GLOBAL);
        if (JS_IsException(v)) {
            JSValue e = JS_GetException(ctx_);
            const char *s = JS_ToCString(ctx_, e);
            std::fprintf(stderr, "bench_scripts: %s\n", s ? s : "?");
            JS_FreeCString(ctx_, s);
            JS_FreeValue(ctx_, e);
        }
        return v;
    }
    JSRuntime *rt_ = nullptr;
    JSContext *ctx_ = nullptr;
    JSValue run_ = JS_UNDEFINED;
};

// A template, so the contenders need no common base class or virtual calls. The request in the
// condition is the untimed one; it also stops a broken setup before anything is measured.
template <class Contender>
int measure(Contender &c, const char *mode, long count) {
    if (!c.start() || !c.request()) {
        std::fprintf(stderr, "bench_scripts: %s: the assertions did not pass\n", mode);
        return 1;
    }
    bool passed = true;
    CALLGRIND_START_INSTRUMENTATION;
    double start = now_s();
    // request() stands to the left of && so that it still runs after a failure; the other way
    // round, the remaining iterations would do no work.
    for (long i = 0; i < count; ++i) passed = c.request() && passed;
    double seconds = now_s() - start;
    CALLGRIND_STOP_INSTRUMENTATION;
    // On failure no JSON line is printed, so standard output carries a figure only for a run that
    // passed throughout.
    if (!passed) {
        std::fprintf(stderr, "bench_scripts: %s: an assertion failed\n", mode);
        return 1;
    }
    std::printf("{\"mode\":\"%s\",\"count\":%ld,\"seconds\":%.9f}\n", mode, count, seconds);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "";
    long count = argc > 2 ? std::atol(argv[2]) : 0;
    // atol gives 0 for text that is not a number, so "abc" ends here with the usage message, as
    // does a missing COUNT.
    if ((mode != "sandbox" && mode != "floor") || count <= 0) {
        std::fprintf(stderr, "usage: bench_scripts sandbox|floor COUNT\n");
        return 2;
    }
    // Each contender is created only in its own mode, so the other one's setup does not run in
    // this process.
    if (mode == "sandbox") {
        Sandbox s;
        return measure(s, "sandbox", count);
    }
    Floor f;
    return measure(f, "floor", count);
}
