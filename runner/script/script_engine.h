// The engine behind ScriptRuntime: one QuickJS runtime and context with the
// sandbox loaded, the embedded bundle of library bytecode, the cache of
// compiled scripts and the state of the script being run. Internal to
// runner/script.
#pragma once

#include <quickjs/quickjs.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "script_runtime.h"

namespace runner {
namespace script {

// The bytecode bundle embedded at build time: modules by id and the names
// they are known by.
class Bundle {
public:
    struct Module {
        std::string deps;  // JSON object: request -> module id
        const uint8_t *code = nullptr;
        size_t code_size = 0;
    };
    // Reads the embedded bundle; false when it is damaged.
    bool open();
    const Module *find(const std::string &id) const;
    const std::string *alias(const std::string &name) const;

private:
    std::unordered_map<std::string, Module> modules_;
    std::unordered_map<std::string, std::string> aliases_;
};

struct RuntimeDeleter {
    void operator()(JSRuntime *rt) const { JS_FreeRuntime(rt); }
};
struct ContextDeleter {
    void operator()(JSContext *ctx) const { JS_FreeContext(ctx); }
};

struct Engine {
    ~Engine();

    // Creates the runtime and loads the sandbox; false with `error` set.
    bool start(const ScriptLimits &limits, std::string &error);

    // Text of the pending exception ("Name: message"), cleared from the context.
    std::string take_exception();

    std::unique_ptr<JSRuntime, RuntimeDeleter> rt;
    std::unique_ptr<JSContext, ContextDeleter> ctx;  // freed before rt
    Bundle bundle;
    ScriptLimits limits;

    // the sandbox's exports (js/sandbox/run.js) and its functions
    JSValue sandbox = JS_UNDEFINED;
    JSValue begin_fn = JS_UNDEFINED;
    JSValue end_fn = JS_UNDEFINED;
    JSValue recover_fn = JS_UNDEFINED;
    JSValue tick_fn = JS_UNDEFINED;
    JSValue is_skip_fn = JS_UNDEFINED;
    JSValue describe_fn = JS_UNDEFINED;
    std::string parameters;                    // the parameter list of every compiled script
    std::vector<std::string> parameter_names;  // ... one by one

    // A compiled script: its function and which parameters its source names.
    struct Compiled {
        JSValue fn = JS_UNDEFINED;
        uint32_t uses = 0;
    };
    // compiled scripts by source; sources that do not compile map to their error
    std::unordered_map<std::string, Compiled> compiled;
    std::unordered_map<std::string, std::string> compile_errors;

    // the script being run
    const std::string *source = nullptr;
    ScriptContext *context = nullptr;
    ScriptResult *result = nullptr;
    VariableScope spare_scopes[5];  // stand in for scopes the run engine did not give
    bool deadline_set = false;
    bool timed_out = false;
    bool waiting = false;      // past the body: timers, promise jobs, pm.sendRequest
    bool timed_out_waiting = false;
    bool interrupted = false;  // limits.stop was set
    bool over_kept = false;    // a script went past limits.kept_bytes
    std::chrono::steady_clock::time_point deadline;
    size_t kept = 0;  // bytes the run keeps from its scripts (see ScriptLimits::kept_bytes)

    // Milliseconds the script has left (at least 1), or 0 when it has no deadline.
    int64_t time_left() const;
    // Whether the script must end now (time out or interrupt), marking which.
    bool must_stop();
    // Counts `bytes` against the run's limit for what scripts hand over;
    // false (with the limit's error thrown in ctx) when they do not fit.
    // A transient use (`keep` false) must fit but counts nothing.
    bool keep_bytes(JSContext *ctx, size_t bytes, bool keep = true);
    // Forgets bytes the run no longer keeps (a variable unset or replaced).
    void release_bytes(size_t bytes) { kept -= bytes < kept ? bytes : kept; }
    // The message of a script that went past the kept-bytes limit.
    std::string kept_error() const;
};

// The uncatchable error that ends a script at once (its cause is in Engine).
JSValue throw_stop(JSContext *ctx);

// Adds the bridge functions to `native` (the object the sandbox reads them from).
bool install_bridge(JSContext *ctx, JSValue native);

// {code, reason, headers: [[name, value]...], body, time, size} for the sandbox.
JSValue make_response_object(JSContext *ctx, const ScriptResponse &response);

// The variable scope with the bridge's index (0 globals ... 4 local).
VariableScope &scope_at(Engine &engine, int index);

}  // namespace script
}  // namespace runner
