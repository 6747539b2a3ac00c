// The script runtime of a collection run: Postman pre-request and test
// scripts executed in a sandboxed JavaScript engine (QuickJS) with the pm API,
// the legacy API and the sandbox libraries (chai, lodash, moment, ...).
//
// The run engine owns the data (request, response, variable scopes) and
// hands it to one ScriptRuntime per run; the runtime reads and changes it
// through the ScriptContext and reports what the script did in ScriptResult.
// No file, process or network access is given to scripts beyond
// ScriptContext::send_request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runner/variable_scope.h"

namespace runner {

struct ScriptScopes {
    VariableScope *globals = nullptr;
    VariableScope *collection = nullptr;
    VariableScope *environment = nullptr;
    VariableScope *iteration_data = nullptr;
    VariableScope *local = nullptr;  // pm.variables.set; lasts the whole run
};

// A response as scripts see it (pm.response, responseBody, ...).
struct ScriptResponse {
    int code = 0;
    std::string reason;                                        // as received ("OK", "Not Found")
    std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
    std::string body;                                          // raw bytes
    double response_time_ms = 0;
    uint64_t response_size = 0;
};

struct ScriptAssertion {
    std::string name;
    bool passed = false;
    bool skipped = false;
    std::string error;  // chai's message when failed, empty otherwise
    size_t index = 0;   // its place among the assertions of its script, from 0 (newman's error.index)
};

struct ScriptConsoleLine {
    std::string level;  // "log", "info", "warn", "error", "debug"
    // The arguments as console.log shows them in node: strings as they are,
    // other values inspected ("a 1 { b: [ 1, 'x' ] }"), joined by spaces. The
    // legacy globals add newman's deprecation warnings ("Using \"tests\" is
    // deprecated. Use \"pm.test()\" instead.") at level "warn".
    std::string text;
};

struct ScriptContext {
    std::string event;  // "prerequest" or "test"
    // pm.info
    std::string request_name;
    std::string request_id;
    // pm.execution.location: the names of the folders holding the request and
    // the request's own, outermost first, and the name of the item (request,
    // folder or collection) whose event script this is. Empty: the request
    // name stands for both.
    std::vector<std::string> item_path;
    std::string event_item_name;
    int iteration = 0;  // from 0
    int iteration_count = 1;
    // pm.request: a Postman v2.1 request object as JSON text ("url" as a
    // string, which the sandbox reads into its parts as the Postman SDK does,
    // or an object with "raw", "host", "path", "query"...; "method";
    // "header"; "body"; "auth"). A pre-request script may change it; the
    // runtime writes the changed object back here, and the run engine sends
    // what it holds. It is rewritten only when the script changed it, with
    // "url" as an object of parts and "url.raw" made from them (host, port,
    // path, query) as they then are.
    std::string request_json;
    const ScriptResponse *response = nullptr;  // null in pre-request scripts
    ScriptScopes scopes;
    // pm.sendRequest: performs a request (a URL string or a Postman request
    // object, as JSON text) and fills `out`; returns false with `error` set
    // when the transfer failed. Provided by the run engine. It is called
    // while the script runs; the script's callback runs after the script
    // body, before run() returns (its assertions come after the script's).
    // timeout_ms: the time the script has left, which bounds the transfer
    // (0: the script has no timeout).
    std::function<bool(const std::string &request_json, int64_t timeout_ms, ScriptResponse &out, std::string &error)>
        send_request;
    // The run's dynamic variables for replaceIn() ("$guid", "$randomInt"...):
    // returns true with `value` set when `name` is one. Optional: without it
    // (or for a name it declines), replaceIn() takes dynamic_value()'s.
    std::function<bool(const std::string &name, std::string &value)> dynamic_variable;
};

struct ScriptResult {
    std::vector<ScriptAssertion> assertions;  // in the order they ran, legacy tests[] last
    // Script errors: kSyncTimeout or kAsyncTimeout, kInterrupted, "script
    // exceeded the memory limit", the kept-bytes limit's message,
    // "Name: message" for a thrown error (node's wording for the common
    // engine errors: "ReferenceError: x is not defined"), or the text of a
    // thrown value that is not an error. A syntax error is one error. An
    // error thrown in a timer or a pm.sendRequest callback fails nothing (as
    // in newman) and is a console line at level "error" instead.
    std::vector<std::string> errors;
    std::vector<ScriptConsoleLine> console;
    bool next_request_set = false;  // setNextRequest was called
    bool next_request_null = false; // ... with null: end the current iteration
    std::string next_request;       // ... with this name or id
    bool skip_request = false;      // pm.execution.skipRequest() in a pre-request script
    bool interrupted = false;       // ScriptLimits::stop ended the script
};

// The errors of a script that ran out of time: in its body (the legacy
// tests object and pm.request included), or afterwards, in its timers,
// promise jobs or a pm.sendRequest (newman's words for both).
extern const char kSyncTimeout[];   // "sandbox: synchronous script execution timeout"
extern const char kAsyncTimeout[];  // "sandbox: asynchronous script execution timeout"
extern const char kInterrupted[];   // "script interrupted"


// Limits of the engine. The memory limit covers the engine as a whole (the
// loaded libraries take a few megabytes of it); a script that goes past it or
// past the stack limit gets a script error and the engine goes on. The
// timeout bounds one run() from its start: the body, its timers, promise
// jobs and pm.sendRequest transfers, reading the legacy tests object and
// handing back pm.request; what is still queued then is dropped, and a
// script that timed out hands back no request changes and no legacy tests.
// kept_bytes bounds what the scripts of the runtime hand over to be kept,
// summed over its whole life: console lines, test names and their errors,
// error messages and variable values (a value replaced or unset no longer
// counts); a pm.sendRequest's request must fit in what is left, without
// counting. Past it the script ends with an error saying so. stop, when set
// and non-zero, interrupts a running script at once (kInterrupted, and
// ScriptResult::interrupted).
struct ScriptLimits {
    size_t memory_bytes = 256u << 20;
    size_t stack_bytes = 1u << 20;
    int64_t timeout_ms = 0;  // 0: no limit for one script
    size_t kept_bytes = 256u << 20;
    const std::atomic<int> *stop = nullptr;
};

// One engine for a whole run: the sandbox libraries are loaded once (each on
// first use), each distinct source is compiled once, and each script runs in
// a fresh function scope of the same context: its var and function
// declarations are its own, and so are console and the timer functions,
// while assignments to other undeclared names stay global for the later
// scripts, as in newman. Timers (setTimeout,
// setInterval) fire after the script body at their time, before run()
// returns; an interval ends after 10,000 callbacks. One thread at a time.
class ScriptRuntime {
public:
    // Returns nullptr with `error` set when the engine or a library cannot be loaded.
    static std::unique_ptr<ScriptRuntime> create(const ScriptLimits &limits, std::string &error);
    virtual ~ScriptRuntime() = default;

    // Runs the concatenated source lines of one event script. Never throws;
    // every failure is a script error in the result.
    virtual ScriptResult run(const std::string &source, ScriptContext &context) = 0;
};

}  // namespace runner
