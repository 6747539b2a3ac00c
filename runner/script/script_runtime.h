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

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace runner {

// One variable scope (globals, collection variables, environment, iteration
// data, local pm.variables). Values are JSON texts so that stored values keep
// their JSON type ("\"abc\"", "42", "true", "{\"a\":1}"); insertion order is
// kept for toObject() and exports.
class VariableScope {
public:
    // JSON text of the value, or nullptr when the key is not set.
    const std::string *get(const std::string &key) const {
        for (const auto &item : items_)
            if (item.first == key) return &item.second;
        return nullptr;
    }
    void set(const std::string &key, std::string json_value) {
        for (auto &item : items_)
            if (item.first == key) {
                item.second = std::move(json_value);
                return;
            }
        items_.emplace_back(key, std::move(json_value));
    }
    bool unset(const std::string &key) {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == key) {
                items_.erase(it);
                return true;
            }
        return false;
    }
    void clear() { items_.clear(); }
    const std::vector<std::pair<std::string, std::string>> &items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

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
    std::string reason;                                        // "OK", "Not Found"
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
};

struct ScriptConsoleLine {
    std::string level;  // "log", "info", "warn", "error"
    std::string text;
};

struct ScriptContext {
    std::string event;  // "prerequest" or "test"
    // pm.info
    std::string request_name;
    std::string request_id;
    int iteration = 0;  // from 0
    int iteration_count = 1;
    // pm.request: a Postman v2.1 request object as JSON text ("url" as an
    // object with "raw", "host", "path", "query"...; "method"; "header";
    // "body"; "auth"). A pre-request script may change it; the runtime writes
    // the changed object back here, and the run engine sends what it holds.
    std::string request_json;
    const ScriptResponse *response = nullptr;  // null in pre-request scripts
    ScriptScopes scopes;
    // pm.sendRequest: performs a request (a URL string or a Postman request
    // object, as JSON text) and fills `out`; returns false with `error` set
    // when the transfer failed. Provided by the run engine.
    std::function<bool(const std::string &request_json, ScriptResponse &out, std::string &error)>
        send_request;
};

struct ScriptResult {
    std::vector<ScriptAssertion> assertions;  // in the order they ran, legacy tests[] last
    std::vector<std::string> errors;          // script errors ("script timed out", thrown errors)
    std::vector<ScriptConsoleLine> console;
    bool next_request_set = false;  // setNextRequest was called
    bool next_request_null = false; // ... with null: end the current iteration
    std::string next_request;       // ... with this name or id
    bool skip_request = false;      // pm.execution.skipRequest() in a pre-request script
};

struct ScriptLimits {
    size_t memory_bytes = 256u << 20;
    size_t stack_bytes = 1u << 20;
    int64_t timeout_ms = 0;  // 0: no limit for one script
};

// One engine for a whole run: the sandbox libraries are loaded once, each
// script runs in a fresh function scope of the same context.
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
