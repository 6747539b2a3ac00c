// The bridge between the sandbox's JavaScript and the run engine's data: module
// loading from the embedded bundle, variable scopes, console lines,
// assertions, setNextRequest/skipRequest and pm.sendRequest. These functions
// are handed to the sandbox (js/sandbox/) only; scripts cannot reach them.
#include <string>

#include "dynamic.h"
#include "script_engine.h"

namespace runner {
namespace script {

namespace {

// Turns calls from the sandbox into reads and writes on the Engine held in the context's opaque
// pointer, which must be set before these functions run. install_bridge() hangs them on the
// sandbox's native object, and a failed argument conversion comes back as JS_EXCEPTION with the
// error pending. Variables go through scope_at() and are stored as JSON text, while script output
// goes to the ScriptResult of the running script. Variables, console lines and assertions are
// counted with keep_bytes() before they are stored, so a refused one leaves nothing behind.
Engine &engine_of(JSContext *ctx) { return *static_cast<Engine *>(JS_GetContextOpaque(ctx)); }

// Copies by length, so a NUL inside the text survives. On false the conversion's exception is
// still pending, and callers just return JS_EXCEPTION.
bool to_string(JSContext *ctx, JSValueConst v, std::string &out) {
    size_t len = 0;
    const char *s = JS_ToCStringLen(ctx, &len, v);
    if (!s) return false;
    out.assign(s, len);
    JS_FreeCString(ctx, s);
    return true;
}

JSValue new_string(JSContext *ctx, const std::string &s) { return JS_NewStringLen(ctx, s.data(), s.size()); }

// A stored JSON text as a value; a text that is not JSON reads as a string.
JSValue from_json_text(JSContext *ctx, const std::string &text) {
    // JS_ParseJSON() needs a NUL behind the last byte, which c_str() provides. The text 12 comes
    // back as a number, while abc fails to parse and comes back as the string "abc".
    JSValue v = JS_ParseJSON(ctx, text.c_str(), text.size(), "<variable>");
    if (!JS_IsException(v)) return v;
    // Taking the exception clears it from the context; otherwise the fallback string would be
    // returned with an error still pending.
    JS_FreeValue(ctx, JS_GetException(ctx));
    return new_string(ctx, text);
}

bool to_json_text(JSContext *ctx, JSValueConst v, std::string &out) {
    // A value that cannot be written as JSON, such as a cyclic object, makes this throw, and the
    // exception stays pending for the caller.
    JSValue text = JS_JSONStringify(ctx, v, JS_UNDEFINED, JS_UNDEFINED);
    if (JS_IsException(text)) return false;
    if (JS_IsUndefined(text)) {
        out = "null";  // undefined and functions have no JSON form
        return true;
    }
    bool ok = to_string(ctx, text, out);
    JS_FreeValue(ctx, text);
    return ok;
}

bool scope_arg(JSContext *ctx, JSValueConst v, int &index) {
    int32_t i = 0;
    if (JS_ToInt32(ctx, &i, v) < 0) return false;
    // scope_at() indexes two arrays of five without a check of its own, so the range has to be
    // enforced here.
    if (i < 0 || i > 4) {
        JS_ThrowRangeError(ctx, "no such variable scope");
        return false;
    }
    index = i;
    return true;
}

// Null means that an error has already been thrown in ctx; callers return JS_EXCEPTION without
// throwing another.
ScriptResult *result_of(JSContext *ctx) {
    ScriptResult *r = engine_of(ctx).result;
    if (!r) JS_ThrowInternalError(ctx, "no script is running");
    return r;
}

JSValue js_load(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    std::string id;
    if (!to_string(ctx, argv[0], id)) return JS_EXCEPTION;
    const Bundle::Module *m = engine_of(ctx).bundle.find(id);
    if (!m) return JS_ThrowReferenceError(ctx, "Cannot find module '%s'", id.c_str());
    // The ROM flag lets QuickJS use the bytecode where it lies instead of copying it, which needs
    // memory that outlives the function; the embedded array lasts as long as the program.
    JSValue code = JS_ReadObject(ctx, m->code, m->code_size, JS_READ_OBJ_BYTECODE | JS_READ_OBJ_ROM_DATA);
    if (JS_IsException(code)) return code;
    // JS_EvalFunction() takes over the reference to code, so it must not be freed here.
    return JS_EvalFunction(ctx, code);  // the module's wrapper function
}

JSValue js_deps(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    std::string id;
    if (!to_string(ctx, argv[0], id)) return JS_EXCEPTION;
    const Bundle::Module *m = engine_of(ctx).bundle.find(id);
    // An unknown id gives an empty object here; the ReferenceError for it comes from js_load().
    if (!m) return JS_NewObject(ctx);
    return JS_ParseJSON(ctx, m->deps.c_str(), m->deps.size(), "<deps>");
}

JSValue js_alias(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    std::string name;
    if (!to_string(ctx, argv[0], name)) return JS_EXCEPTION;
    const std::string *id = engine_of(ctx).bundle.alias(name);
    return id ? new_string(ctx, *id) : JS_UNDEFINED;
}

JSValue js_get(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    int index;
    std::string key;
    if (!scope_arg(ctx, argv[0], index) || !to_string(ctx, argv[1], key)) return JS_EXCEPTION;
    const std::string *value = scope_at(engine_of(ctx), index).get(key);
    return value ? from_json_text(ctx, *value) : JS_UNDEFINED;
}

// Stores the value as JSON text, so the string abc is kept with its quotes and js_get() can tell
// the string "12" from the number 12.
JSValue js_set(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    int index;
    std::string key, value;
    if (!scope_arg(ctx, argv[0], index) || !to_string(ctx, argv[1], key) || !to_json_text(ctx, argv[2], value))
        return JS_EXCEPTION;
    Engine &engine = engine_of(ctx);
    VariableScope &scope = scope_at(engine, index);
    // Looked up only after all conversions, because turning the value into JSON can run its toJSON
    // method, and that may change the same variable.
    const std::string *old = scope.get(key);
    // Only the difference is charged. With key id, replacing 7 by "abc" goes from 2 + 1 to 2 + 5
    // bytes and keeps 4 more; the reverse releases 4. When the growth does not fit, the old value
    // stays in place.
    size_t before = old ? key.size() + old->size() : 0, after = key.size() + value.size();
    if (after > before && !engine.keep_bytes(ctx, after - before)) return JS_EXCEPTION;
    if (after < before) engine.release_bytes(before - after);
    scope.set(key, std::move(value));
    return JS_UNDEFINED;
}

JSValue js_unset(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    int index;
    std::string key;
    if (!scope_arg(ctx, argv[0], index) || !to_string(ctx, argv[1], key)) return JS_EXCEPTION;
    Engine &engine = engine_of(ctx);
    VariableScope &scope = scope_at(engine, index);
    // The size has to be read before unset() drops the value. release_bytes() stops at zero, so
    // removing a variable that was never counted cannot wrap the total.
    if (const std::string *old = scope.get(key)) engine.release_bytes(key.size() + old->size());
    scope.unset(key);
    return JS_UNDEFINED;
}

JSValue js_has(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    int index;
    std::string key;
    if (!scope_arg(ctx, argv[0], index) || !to_string(ctx, argv[1], key)) return JS_EXCEPTION;
    return JS_NewBool(ctx, scope_at(engine_of(ctx), index).get(key) != nullptr);
}

JSValue js_clear(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    int index;
    if (!scope_arg(ctx, argv[0], index)) return JS_EXCEPTION;
    Engine &engine = engine_of(ctx);
    VariableScope &scope = scope_at(engine, index);
    // Releases the same key and value sizes that js_set() counted, and must come before clear()
    // while the items still exist.
    for (const auto &item : scope.items()) engine.release_bytes(item.first.size() + item.second.size());
    scope.clear();
    return JS_UNDEFINED;
}

JSValue js_object(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    int index;
    if (!scope_arg(ctx, argv[0], index)) return JS_EXCEPTION;
    JSValue obj = JS_NewObject(ctx);
    if (JS_IsException(obj)) return obj;
    for (const auto &item : scope_at(engine_of(ctx), index).items()) {
        JSValue v = from_json_text(ctx, item.second);
        // JS_SetPropertyStr() consumes v even when it fails, so only obj is left to free.
        if (JS_IsException(v) || JS_SetPropertyStr(ctx, obj, item.first.c_str(), v) < 0) {
            JS_FreeValue(ctx, obj);
            return JS_EXCEPTION;
        }
    }
    return obj;
}

JSValue js_console(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    ScriptConsoleLine line;
    if (!to_string(ctx, argv[0], line.level) || !to_string(ctx, argv[1], line.text)) return JS_EXCEPTION;
    ScriptResult *r = result_of(ctx);
    if (!r || !engine_of(ctx).keep_bytes(ctx, line.level.size() + line.text.size())) return JS_EXCEPTION;
    r->console.push_back(std::move(line));
    return JS_UNDEFINED;
}

JSValue js_assertion(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    ScriptAssertion a;
    if (!to_string(ctx, argv[0], a.name)) return JS_EXCEPTION;
    // JS_ToBool() returns -1 on an exception, hence the comparison with 0 instead of a plain truth
    // test.
    a.passed = JS_ToBool(ctx, argv[1]) > 0;
    a.skipped = JS_ToBool(ctx, argv[2]) > 0;
    // Conversion turns undefined into the text "undefined", so an assertion without an error needs
    // an empty string in this argument.
    if (!to_string(ctx, argv[3], a.error)) return JS_EXCEPTION;
    ScriptResult *r = result_of(ctx);
    if (!r || !engine_of(ctx).keep_bytes(ctx, a.name.size() + a.error.size())) return JS_EXCEPTION;
    r->assertions.push_back(std::move(a));
    return JS_UNDEFINED;
}

// The last call with null or a name wins, since each rewrites all three fields. Undefined changes
// nothing and does not undo an earlier call.
JSValue js_next(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    ScriptResult *r = result_of(ctx);
    if (!r) return JS_EXCEPTION;
    if (JS_IsUndefined(argv[0])) return JS_UNDEFINED;
    // Null is tested before the conversion, which would otherwise turn it into a request named
    // "null".
    if (JS_IsNull(argv[0])) {
        r->next_request_set = true;
        r->next_request_null = true;
        r->next_request.clear();
        return JS_UNDEFINED;
    }
    std::string name;
    if (!to_string(ctx, argv[0], name)) return JS_EXCEPTION;
    // Set only once the name has been converted, so a failed conversion leaves the earlier choice
    // untouched.
    r->next_request_set = true;
    r->next_request_null = false;
    r->next_request = std::move(name);
    return JS_UNDEFINED;
}

JSValue js_skip(JSContext *ctx, JSValueConst, int, JSValueConst *) {
    ScriptResult *r = result_of(ctx);
    if (!r) return JS_EXCEPTION;
    r->skip_request = true;
    return JS_UNDEFINED;
}

// The response as the sandbox builds pm.response from it.
JSValue response_object(JSContext *ctx, const ScriptResponse &response) {
    JSValue obj = JS_NewObject(ctx);
    if (JS_IsException(obj)) return obj;
    JSValue headers = JS_NewArray(ctx);
    if (JS_IsException(headers)) {
        JS_FreeValue(ctx, obj);
        return headers;
    }
    uint32_t i = 0;
    bool ok = true;
    // Each header becomes its own [name, value] pair, so a name that occurs twice, such as
    // Set-Cookie, stays two entries instead of one overwriting the other.
    for (const auto &h : response.headers) {
        JSValue pair = JS_NewArray(ctx);
        ok = !JS_IsException(pair) && JS_SetPropertyUint32(ctx, pair, 0, new_string(ctx, h.first)) >= 0 &&
             JS_SetPropertyUint32(ctx, pair, 1, new_string(ctx, h.second)) >= 0 &&
             JS_SetPropertyUint32(ctx, headers, i++, pair) >= 0;
        if (!ok) break;
    }
    ok = ok && JS_SetPropertyStr(ctx, obj, "headers", headers) >= 0;
    if (!ok) JS_FreeValue(ctx, headers);
    // The size is passed as a double because JS_NewInt32() ends at 2147483647, while a double
    // holds whole numbers exactly up to 2^53.
    ok = ok && JS_SetPropertyStr(ctx, obj, "code", JS_NewInt32(ctx, response.code)) >= 0 &&
         JS_SetPropertyStr(ctx, obj, "reason", new_string(ctx, response.reason)) >= 0 &&
         JS_SetPropertyStr(ctx, obj, "body", new_string(ctx, response.body)) >= 0 &&
         JS_SetPropertyStr(ctx, obj, "time", JS_NewFloat64(ctx, response.response_time_ms)) >= 0 &&
         JS_SetPropertyStr(ctx, obj, "size", JS_NewFloat64(ctx, static_cast<double>(response.response_size))) >= 0;
    if (!ok) {
        JS_FreeValue(ctx, obj);
        return JS_EXCEPTION;
    }
    return obj;
}

// A value of a dynamic variable: the run engine's when it gives one, else
// the one generator's; undefined for a name newman does not know.
JSValue js_dynamic(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    Engine &engine = engine_of(ctx);
    std::string name, value;
    if (!to_string(ctx, argv[0], name)) return JS_EXCEPTION;
    if (engine.context && engine.context->dynamic_variable && engine.context->dynamic_variable(name, value))
        return new_string(ctx, value);
    // Seeded once per thread, at the first name the run engine did not answer; later calls
    // continue the same sequence.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return dynamic_value(name, rng, value) ? new_string(ctx, value) : JS_UNDEFINED;
}

// The source of the script being run (to name the callee of an error).
JSValue js_source(JSContext *ctx, JSValueConst, int, JSValueConst *) {
    Engine &engine = engine_of(ctx);
    return engine.source ? new_string(ctx, *engine.source) : JS_UNDEFINED;
}

// The response under test, or undefined in a pre-request script.
JSValue js_response(JSContext *ctx, JSValueConst, int, JSValueConst *) {
    Engine &engine = engine_of(ctx);
    if (!engine.context || !engine.context->response) return JS_UNDEFINED;
    // Builds a new object on every call, so changes made to one do not reach the engine's response
    // or a later result.
    return response_object(ctx, *engine.context->response);
}

// pm.sendRequest within the time the script has left: the transfer gets no
// more, and a script whose time ran out during it ends there.
JSValue js_send(JSContext *ctx, JSValueConst, int, JSValueConst *argv) {
    std::string request;
    if (!to_string(ctx, argv[0], request)) return JS_EXCEPTION;
    Engine &engine = engine_of(ctx);
    // The request text must fit in what is left of the limit, but it is not charged, as the run
    // does not keep it.
    if (!engine.keep_bytes(ctx, request.size(), false)) return JS_EXCEPTION;
    ScriptResponse response;
    std::string error;
    bool ok = false;
    // The transfer is the script's wait, as newman's callback is.
    bool waiting = engine.waiting;
    engine.waiting = true;
    // Asked before the transfer because time_left() gives at least 1 while there is a deadline, so
    // an expired script would still start a request.
    if (engine.must_stop()) {
        engine.waiting = waiting;
        return throw_stop(ctx);
    }
    if (engine.context && engine.context->send_request)
        ok = engine.context->send_request(request, engine.time_left(), response, error);
    else
        error = "pm.sendRequest is not available here";
    // Asked again while waiting is still set, so that a time out during the transfer is judged as
    // one of the waiting phase. A response that arrives too late is dropped.
    bool stop = engine.must_stop();
    engine.waiting = waiting;
    if (stop) return throw_stop(ctx);
    JSValue out = JS_NewObject(ctx);
    if (JS_IsException(out)) return out;
    // A failed transfer is returned as data, not thrown: the result has either a response or an
    // error member. An empty error text becomes "request failed", so the script gets a message in
    // that case too.
    JSValue member = ok ? response_object(ctx, response) : new_string(ctx, error.empty() ? "request failed" : error);
    if (JS_IsException(member) || JS_SetPropertyStr(ctx, out, ok ? "response" : "error", member) < 0) {
        JS_FreeValue(ctx, out);
        return JS_EXCEPTION;
    }
    return out;
}

}  // namespace

JSValue make_response_object(JSContext *ctx, const ScriptResponse &response) { return response_object(ctx, response); }

// The index must be 0 to 4, which scope_arg() ensures for bridge calls. With no context, or a null
// pointer in it, the engine's own scope of that index is used: index 2 without an environment
// gives spare_scopes[2].
VariableScope &scope_at(Engine &engine, int index) {
    VariableScope *scope = nullptr;
    if (engine.context) {
        const ScriptScopes &s = engine.context->scopes;
        // This order is the meaning of the index the sandbox passes; moving an entry would send
        // its reads and writes to another scope.
        VariableScope *const all[5] = {s.globals, s.collection, s.environment, s.iteration_data, s.local};
        scope = all[index];
    }
    return scope ? *scope : engine.spare_scopes[index];
}

bool install_bridge(JSContext *ctx, JSValue native) {
    struct Entry {
        const char *name;
        JSCFunction *fn;
        int length;
    };
    // The functions read argv without looking at the argument count. QuickJS fills missing
    // arguments with undefined up to the declared length, so each length must cover the highest
    // index its function reads: js_assertion() reads argv[3] and needs 4.
    static const Entry functions[] = {
        {"load", js_load, 1},     {"deps", js_deps, 1},       {"alias", js_alias, 1},
        {"get", js_get, 2},       {"set", js_set, 3},         {"unset", js_unset, 2},
        {"has", js_has, 2},       {"clear", js_clear, 1},     {"object", js_object, 1},
        {"console", js_console, 2}, {"assertion", js_assertion, 4}, {"next", js_next, 1},
        {"skip", js_skip, 0},     {"send", js_send, 1},       {"response", js_response, 0},
        {"source", js_source, 0},   {"dynamic", js_dynamic, 1},
    };
    for (const Entry &e : functions) {
        JSValue fn = JS_NewCFunction(ctx, e.fn, e.name, e.length);
        // The property takes over the reference to fn, while native stays with the caller. After a
        // failure the functions added so far remain on it and the exception is pending.
        if (JS_IsException(fn) || JS_SetPropertyStr(ctx, native, e.name, fn) < 0) return false;
    }
    return true;
}

}  // namespace script
}  // namespace runner
