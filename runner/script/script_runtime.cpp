// ScriptRuntime: one QuickJS engine per run with the sandbox loaded once,
// each distinct script compiled once, and every script run bounded by the
// memory and stack limits and its own timeout.
#include "script_runtime.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "script_engine.h"

namespace runner {

// The extern declarations in script_runtime.h give these three constants external linkage; without
// them a const at namespace scope would be private to this file.
const char kSyncTimeout[] = "sandbox: synchronous script execution timeout";
const char kAsyncTimeout[] = "sandbox: asynchronous script execution timeout";
const char kInterrupted[] = "script interrupted";

namespace script {

namespace {

// Timer callbacks a script may leave behind; an interval that keeps
// rescheduling itself ends here when no timeout bounds it.
constexpr int kMaxTimerCallbacks = 10000;

// take_exception() turns QuickJS's own out-of-memory error into this text, and record_exception()
// compares against it, so the wording must stay the same in both places.
const char kMemoryError[] = "script exceeded the memory limit";

// The longest sleep of a timer wait between looks at limits.stop.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

// Bytes from 0x80 up count as word characters, so an identifier with UTF-8 letters is read as one
// word. The cast matters where char is signed: such bytes would be negative there.
bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The source with ` e = __nodeError(e);` after the brace of each
// `catch (e) {` outside strings, comments, templates and regular expression
// literals, so that an error a script catches reads in node's words (the
// sandbox's __nodeError). A text the scan misreads only keeps QuickJS's
// words; the inserted code stays on the catch's line.
std::string with_node_errors(const std::string &src) {
    if (src.find("catch") == std::string::npos) return src;
    std::string out;
    // Each insertion for a one-letter name adds 20 bytes, so the spare 64 hold three of them
    // before the string has to grow.
    out.reserve(src.size() + 64);
    const size_t n = src.size();
    size_t i = 0;
    // Decides what a slash means: after `=` it opens a regular expression, after a word or `)` it
    // divides. 0 stands for the start of the source, where no operand can precede it.
    char prev = 0;                  // the last significant character of code
    int depth = 0;                  // braces open in code
    // Tells the } that ends a ${ from the } of an inner block. In `${ {a: 1}.a }` the ${ pushes
    // depth 0, the inner { raises depth to 1, so its } does not match and lowers it again; the
    // next } finds 0 and returns to the template text.
    std::vector<int> templates;     // the depth at which each open ${ closes
    auto copy_quoted = [&](char quote) {  // from the opening quote to the closing one
        out += src[i++];
        // A line break also ends the literal, so an unclosed quote misleads the scan for the rest
        // of its line at most.
        while (i < n && src[i] != quote && src[i] != '\n') {
            // A backslash is copied together with the character after it, so \" does not close the
            // string and an escaped line break does not end it.
            if (src[i] == '\\' && i + 1 < n) out += src[i++];
            out += src[i++];
        }
        if (i < n) out += src[i++];
    };
    auto copy_template = [&]() {  // after ` or the } of a ${...}: up to ` or ${
        while (i < n) {
            char c = src[i];
            if (c == '\\' && i + 1 < n) {
                out += src[i++];
                out += src[i++];
            } else if (c == '`') {
                out += src[i++];
                prev = '`';
                return;
            } else if (c == '$' && i + 1 < n && src[i + 1] == '{') {
                out += "${";
                i += 2;
                templates.push_back(depth);
                // The code after ${ starts a new expression, so a slash there opens a regular
                // expression, as after any opening brace.
                prev = '{';
                return;
            } else {
                out += src[i++];
            }
        }
    };
    while (i < n) {
        char c = src[i];
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n') out += src[i++];
        } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            size_t end = src.find("*/", i + 2);
            end = end == std::string::npos ? n : end + 2;
            out.append(src, i, end - i);
            i = end;
        } else if (c == '\'' || c == '"') {
            copy_quoted(c);
            prev = c;
        } else if (c == '`') {
            out += src[i++];
            copy_template();
        } else if (c == '}' && !templates.empty() && templates.back() == depth) {
            templates.pop_back();
            out += src[i++];
            copy_template();
        } else if (c == '/' && (prev == 0 || std::strchr("(,=:[!&|?{};+-*%<>~^", prev))) {
            // a regular expression literal: up to its closing slash, [classes] kept whole
            out += src[i++];
            bool in_class = false;
            // Inside [ ] a slash is an ordinary character, so /[/]/ ends at its third slash. A
            // line break stops the loop, which limits the damage when a division was taken for a
            // literal.
            while (i < n && src[i] != '\n' && (in_class || src[i] != '/')) {
                if (src[i] == '\\' && i + 1 < n) out += src[i++];
                else if (src[i] == '[') in_class = true;
                else if (src[i] == ']') in_class = false;
                out += src[i++];
            }
            if (i < n && src[i] == '/') out += src[i++];
            // The literal counts as an operand, so a slash after it divides. Its flags are picked
            // up as a word on the next round.
            prev = 'a';
        } else if (word_char(c)) {
            size_t start = i;
            while (i < n && word_char(src[i])) ++i;
            std::string word = src.substr(start, i - start);
            out += word;
            // The test for a dot leaves `promise.catch(...)` alone, which is a method call and not
            // a catch clause.
            if (word == "catch" && prev != '.') {
                // The look-ahead moves j and leaves i where it is, so when the text turns out not
                // to be `(name) {` nothing was consumed and the main loop scans it normally. A
                // bare `catch {` and a destructuring `catch ({message}) {` therefore pass through
                // unchanged.
                size_t j = i;
                auto blanks = [&]() { while (j < n && std::isspace(static_cast<unsigned char>(src[j]))) ++j; };
                blanks();
                if (j < n && src[j] == '(') {
                    ++j;
                    blanks();
                    size_t name_start = j;
                    while (j < n && word_char(src[j])) ++j;
                    std::string name = src.substr(name_start, j - name_start);
                    blanks();
                    if (!name.empty() && !(name[0] >= '0' && name[0] <= '9') && j < n && src[j] == ')') {
                        ++j;
                        blanks();
                        if (j < n && src[j] == '{') {
                            // Copies everything from after the word up to and including the brace:
                            // `catch (e) {` becomes `catch (e) { e = __nodeError(e);`, with the
                            // original spacing kept.
                            out.append(src, i, j + 1 - i);
                            out += " " + name + " = __nodeError(" + name + ");";
                            i = j + 1;
                            // The brace was copied here and skips the general branch, so it has to
                            // be counted here; otherwise its } would upset the depths that end
                            // template expressions.
                            ++depth;
                            prev = '{';
                            continue;
                        }
                    }
                }
            }
            // after these words an expression begins: a slash opens a regular expression
            static const char *const kBeforeExpression[] = {"return", "typeof", "case", "do", "else", "in",
                                                            "of", "new", "delete", "void", "throw", "yield", "await"};
            // A word is an operand by default, so `total / 2` divides; for the listed keywords
            // prev becomes `(` and `return /x/` starts a literal.
            prev = 'a';
            for (const char *k : kBeforeExpression)
                if (word == k) prev = '(';
        } else {
            if (c == '{') ++depth;
            if (c == '}') --depth;
            if (!std::isspace(static_cast<unsigned char>(c))) prev = c;
            out += src[i++];
        }
    }
    return out;
}

// QuickJS calls this now and then while it runs script code; a non-zero answer ends the execution
// with an error the script cannot catch.
int interrupt_handler(JSRuntime *, void *opaque) { return static_cast<Engine *>(opaque)->must_stop() ? 1 : 0; }

// Converting an object can run its toString, which may throw. That exception is dropped so that
// none stays pending. The explicit length keeps text with embedded zero bytes whole.
std::string value_text(JSContext *ctx, JSValueConst v) {
    size_t len = 0;
    const char *s = JS_ToCStringLen(ctx, &len, v);
    if (!s) {
        JS_FreeValue(ctx, JS_GetException(ctx));
        return "(an error that cannot be shown)";
    }
    std::string out(s, len);
    JS_FreeCString(ctx, s);
    return out;
}

}  // namespace

// Looks at the stop flag and the clock and records the reason in the engine's flags. These stay
// set until the run is over, so once it has answered true it goes on doing so. The stop flag is
// read before the deadline, so an interrupt wins when both apply.
bool Engine::must_stop() {
    if (!result) return false;  // no script runs: the sandbox is loading
    if (interrupted || timed_out || over_kept) return true;
    // Relaxed order is enough because the number alone matters; no other data is published through
    // it.
    if (limits.stop && limits.stop->load(std::memory_order_relaxed) != 0) {
        interrupted = true;
        return true;
    }
    if (!deadline_set || std::chrono::steady_clock::now() < deadline) return false;
    timed_out = true;
    // Remembers the phase at the moment of the timeout, which later chooses between the
    // synchronous and the asynchronous message.
    timed_out_waiting = waiting;
    return true;
}

int64_t Engine::time_left() const {
    // 0 is reserved for "no timeout", so with a deadline the result is at least 1, even when it
    // has passed: 0.3 ms left gives 1, and so does -5 ms.
    if (!deadline_set) return 0;
    // Rounded up: a transfer given this much ends at the deadline or after it.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 1 ? left.count() : 1;
}

// With `keep` false the bytes are checked against what is left but not added. On failure an
// uncatchable exception is left pending, which the caller must pass on or clear.
bool Engine::keep_bytes(JSContext *c, size_t bytes, bool keep) {
    // Compares by subtraction because kept + bytes could overflow. With a limit of 100 and 90
    // kept, 10 more fit (90 <= 90) and 11 do not (90 <= 89 fails).
    if (bytes <= limits.kept_bytes && kept <= limits.kept_bytes - bytes) {
        if (keep) kept += bytes;
        return true;
    }
    over_kept = true;
    throw_stop(c);
    return false;
}

std::string Engine::kept_error() const {
    size_t n = limits.kept_bytes;
    // Whole mebibytes are shown as such: 256u << 20 reads "256 MiB", 1000 reads "1000 bytes". The
    // first test keeps a limit of zero from reading "0 MiB".
    std::string amount = n && n % (1u << 20) == 0 ? std::to_string(n >> 20) + " MiB" : std::to_string(n) + " bytes";
    return "scripts went past the run's limit of " + amount +
           " for console lines, test names, variable values and pm.sendRequest bodies";
}

JSValue throw_stop(JSContext *ctx) {
    JS_ThrowInternalError(ctx, "interrupted");
    JSValue e = JS_GetException(ctx);
    // Without this mark a try/catch in the script could swallow the stop and carry on. The error
    // has to be taken out and thrown again because the mark goes on the error object.
    JS_SetUncatchableError(ctx, e, true);
    return JS_Throw(ctx, e);
}

Engine::~Engine() {
    // Every JavaScript value must be released while the context lives, and the context before its
    // runtime; QuickJS requires that order. Without a context no value was ever made.
    if (ctx) {
        JSContext *c = ctx.get();
        for (auto &entry : compiled) JS_FreeValue(c, entry.second.fn);
        compiled.clear();
        JS_FreeValue(c, begin_fn);
        JS_FreeValue(c, end_fn);
        JS_FreeValue(c, recover_fn);
        JS_FreeValue(c, tick_fn);
        JS_FreeValue(c, is_skip_fn);
        JS_FreeValue(c, describe_fn);
        JS_FreeValue(c, sandbox);
    }
    ctx.reset();
    rt.reset();
}

// Takes the pending exception off the context, so afterwards none is pending. A TypeError with
// message "x is null" gives "TypeError: x is null"; an error without a message gives its name, and
// a thrown string gives itself.
std::string Engine::take_exception() {
    JSContext *c = ctx.get();
    JSValue e = JS_GetException(c);
    std::string text;
    if (JS_IsError(c, e)) {
        JSValue name = JS_GetPropertyStr(c, e, "name");
        JSValue message = JS_GetPropertyStr(c, e, "message");
        std::string n = JS_IsUndefined(name) ? "Error" : value_text(c, name);
        std::string m = JS_IsUndefined(message) ? "" : value_text(c, message);
        JS_FreeValue(c, name);
        JS_FreeValue(c, message);
        if (n == "InternalError" && m == "out of memory")
            text = kMemoryError;
        else
            text = m.empty() ? n : n + ": " + m;
    } else if (JS_IsNull(e)) {
        text = kMemoryError;  // no exception object could be made
    } else {
        text = value_text(c, e);
    }
    JS_FreeValue(c, e);
    return text;
}

// The limits are in place before the context is made, so loading the sandbox is held to them too.
// QuickJS is given `this` here, so the engine must stay at its address from now on.
bool Engine::start(const ScriptLimits &l, std::string &error) {
    limits = l;
    if (!bundle.open()) {
        error = "the sandbox bundle is damaged";
        return false;
    }
    rt.reset(JS_NewRuntime());
    if (!rt) {
        error = "cannot create the script engine";
        return false;
    }
    if (limits.memory_bytes) JS_SetMemoryLimit(rt.get(), limits.memory_bytes);
    if (limits.stack_bytes) JS_SetMaxStackSize(rt.get(), limits.stack_bytes);
    JS_SetInterruptHandler(rt.get(), interrupt_handler, this);
    ctx.reset(JS_NewContext(rt.get()));
    if (!ctx) {
        error = "cannot create the script engine";
        return false;
    }
    JSContext *c = ctx.get();
    JS_SetContextOpaque(c, this);

    const std::string *id = bundle.alias("sandbox");
    const Bundle::Module *m = id ? bundle.find(*id) : nullptr;
    if (!m) {
        error = "the sandbox bundle has no sandbox";
        return false;
    }
    // The ROM flag lets QuickJS use the bytecode in place instead of copying it, so the module's
    // buffer must stay valid and unchanged as long as the context does.
    JSValue code = JS_ReadObject(c, m->code, m->code_size, JS_READ_OBJ_BYTECODE | JS_READ_OBJ_ROM_DATA);
    // JS_EvalFunction takes over `code`, so `wrapper` is the one value left to free, whichever way
    // this goes.
    JSValue wrapper = JS_IsException(code) ? code : JS_EvalFunction(c, code);
    JSValue module = JS_NewObject(c);
    JSValue native = JS_NewObject(c);
    JSValue exports = JS_NewObject(c);
    // Setting a property takes over the value passed, hence the duplicates: the local references
    // are still needed for the call and are freed at the end.
    bool ok = !JS_IsException(wrapper) && !JS_IsException(module) && !JS_IsException(native) &&
              !JS_IsException(exports) && install_bridge(c, native) &&
              JS_SetPropertyStr(c, module, "native", JS_DupValue(c, native)) >= 0 &&
              JS_SetPropertyStr(c, module, "exports", JS_DupValue(c, exports)) >= 0;
    if (ok) {
        JSValueConst argv[3] = {exports, JS_UNDEFINED, module};
        JSValue r = JS_Call(c, wrapper, JS_UNDEFINED, 3, argv);
        ok = !JS_IsException(r);
        JS_FreeValue(c, r);
    }
    if (ok) {
        // Read back from the module rather than taken from `exports`, because the sandbox code may
        // have put another object in its place.
        sandbox = JS_GetPropertyStr(c, module, "exports");
        begin_fn = JS_GetPropertyStr(c, sandbox, "begin");
        end_fn = JS_GetPropertyStr(c, sandbox, "end");
        recover_fn = JS_GetPropertyStr(c, sandbox, "recover");
        tick_fn = JS_GetPropertyStr(c, sandbox, "tick");
        is_skip_fn = JS_GetPropertyStr(c, sandbox, "isSkip");
        describe_fn = JS_GetPropertyStr(c, sandbox, "describe");
        JSValue params = JS_GetPropertyStr(c, sandbox, "parameters");
        parameters = value_text(c, params);
        JS_FreeValue(c, params);
        JSValue names = JS_GetPropertyStr(c, sandbox, "parameterNames");
        // Ends at the first element that is not a string, which for a plain array is the undefined
        // past its end.
        for (uint32_t i = 0;; ++i) {
            JSValue name = JS_GetPropertyUint32(c, names, i);
            bool done = !JS_IsString(name);
            if (!done) parameter_names.push_back(value_text(c, name));
            JS_FreeValue(c, name);
            if (done) break;
        }
        JS_FreeValue(c, names);
        // The upper bound of 32 comes from Compiled::uses, filled by parameters_used() with one
        // bit of a 32-bit number for each parameter.
        ok = JS_IsFunction(c, begin_fn) && JS_IsFunction(c, end_fn) && JS_IsFunction(c, recover_fn) &&
             JS_IsFunction(c, tick_fn) && JS_IsFunction(c, is_skip_fn) && JS_IsFunction(c, describe_fn) && parameter_names.size() <= 32;
    }
    // A missing export throws nothing, so there may be no exception to describe; "bad exports"
    // covers that case.
    if (!ok) error = "cannot load the sandbox: " + (JS_HasException(c) ? take_exception() : std::string("bad exports"));
    JS_FreeValue(c, wrapper);
    JS_FreeValue(c, module);
    JS_FreeValue(c, native);
    JS_FreeValue(c, exports);
    return ok;
}

namespace {

// Holds the engine by value, so the object must not be moved once started; create() keeps it on
// the heap for its whole life.
class QuickJsRuntime final : public ScriptRuntime {
public:
    bool start(const ScriptLimits &limits, std::string &error) { return engine_.start(limits, error); }

    ScriptResult run(const std::string &source, ScriptContext &context) override {
        ScriptResult result;
        // Catches failed allocations on the C++ side, such as strings and result entries; those
        // inside QuickJS arrive as exceptions of the script.
        try {
            run_script(source, context, result);
        } catch (const std::bad_alloc &) {
            result.errors.push_back(kMemoryError);
        }
        // Has to be read before the flags are cleared below.
        bool stopped_early = stopped();
        engine_.source = nullptr;
        engine_.context = nullptr;
        engine_.result = nullptr;  // no stop from here on
        if (stopped_early) {
            JSContext *c = engine_.ctx.get();
            // A stop can cut the sandbox's own code short halfway. This call must come after
            // `result` is cleared: with a stop flag still set, must_stop() would otherwise end it
            // as well. An exception it throws is dropped.
            JSValue r = JS_Call(c, engine_.recover_fn, JS_UNDEFINED, 0, nullptr);
            if (JS_IsException(r)) JS_FreeValue(c, JS_GetException(c));
            JS_FreeValue(c, r);
        }
        engine_.deadline_set = false;
        engine_.timed_out = false;
        engine_.interrupted = false;
        engine_.over_kept = false;
        return result;
    }

private:
    // Which parameters (legacy globals) a source names as a word.
    uint32_t parameters_used(const std::string &source) const {
        uint32_t uses = 0;
        auto word = [](char ch) {
            return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '$';
        };
        for (size_t i = 0; i < engine_.parameter_names.size(); ++i) {
            const std::string &name = engine_.parameter_names[i];
            // After a hit inside a longer word the search moves on by one: in "mytests; tests" the
            // first hit for "tests" is refused and the second counts. Names in strings and
            // comments count as well.
            for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
                bool before = at > 0 && word(source[at - 1]);
                bool after = at + name.size() < source.size() && word(source[at + name.size()]);
                if (!before && !after) {
                    uses |= 1u << i;
                    break;
                }
            }
        }
        return uses;
    }

    // The compiled script of a source, or null with `error` set.
    const Engine::Compiled *compiled(const std::string &source, std::string &error) {
        auto hit = engine_.compiled.find(source);
        if (hit != engine_.compiled.end()) return &hit->second;
        // Failures are remembered too, so a broken script run in many iterations is parsed once
        // and gives the same error each time.
        auto failed = engine_.compile_errors.find(source);
        if (failed != engine_.compile_errors.end()) {
            error = failed->second;
            return nullptr;
        }
        JSContext *c = engine_.ctx.get();
        // The header shares a line with the start of the source, so line numbers in errors fit the
        // script. The line break before the closing brace keeps a final // comment from swallowing
        // it.
        std::string text = "(function (" + engine_.parameters + ") {" + with_node_errors(source) + "\n})";
        // Evaluating the text yields the function without running its body, so one compiled value
        // can serve many runs.
        JSValue fn = JS_Eval(c, text.data(), text.size(), "script", JS_EVAL_TYPE_GLOBAL);
        if (JS_IsException(fn)) {
            error = engine_.take_exception();
            // Running out of time says nothing about the source, so that error is not remembered
            // and a later run compiles it again.
            if (!engine_.timed_out) engine_.compile_errors.emplace(source, error);
            return nullptr;
        }
        Engine::Compiled entry;
        entry.fn = fn;
        // Searches the bare source, not `text`, whose header names every parameter.
        entry.uses = parameters_used(source);
        return &engine_.compiled.emplace(source, entry).first->second;
    }

    // Returns an object the caller must free, or JS_EXCEPTION with everything built so far
    // released.
    JSValue info_object(const ScriptContext &context) {
        JSContext *c = engine_.ctx.get();
        JSValue info = JS_NewObject(c);
        if (JS_IsException(info)) return info;
        auto str = [&](const std::string &s) { return JS_NewStringLen(c, s.data(), s.size()); };
        bool ok = JS_SetPropertyStr(c, info, "event", str(context.event)) >= 0 &&
                  JS_SetPropertyStr(c, info, "requestName", str(context.request_name)) >= 0 &&
                  JS_SetPropertyStr(c, info, "requestId", str(context.request_id)) >= 0 &&
                  JS_SetPropertyStr(c, info, "iteration", JS_NewInt32(c, context.iteration)) >= 0 &&
                  JS_SetPropertyStr(c, info, "iterationCount", JS_NewInt32(c, context.iteration_count)) >= 0 &&
                  JS_SetPropertyStr(c, info, "request",
                                    context.request_json.empty() ? JS_UNDEFINED : str(context.request_json)) >= 0 &&
                  JS_SetPropertyStr(c, info, "eventItemName", str(context.event_item_name)) >= 0;
        JSValue path = ok ? JS_NewArray(c) : JS_UNDEFINED;
        ok = ok && !JS_IsException(path);
        for (uint32_t i = 0; ok && i < context.item_path.size(); ++i)
            ok = JS_SetPropertyUint32(c, path, i, str(context.item_path[i])) >= 0;
        // Setting the property takes over `path` even when it fails, so it is freed separately
        // just when that step was not reached.
        if (ok)
            ok = JS_SetPropertyStr(c, info, "itemPath", path) >= 0;
        else if (!JS_IsException(path))
            JS_FreeValue(c, path);
        if (!ok) {
            JS_FreeValue(c, info);
            return JS_EXCEPTION;
        }
        return info;
    }

    // Records the pending exception as a script error, unless it is the
    // signal of pm.execution.skipRequest(). An error thrown later, in a timer
    // or a pm.sendRequest callback (`deferred`), fails nothing in newman: it
    // becomes a console line at level "error", unless it is the timeout or
    // the memory limit.
    void record_exception(ScriptResult &result, bool deferred = false) {
        JSContext *c = engine_.ctx.get();
        // When the script was stopped, the pending exception is merely what unwound it; it is
        // thrown away and the reason for the stop is reported instead.
        if (engine_.timed_out || engine_.interrupted || engine_.over_kept) {
            JS_FreeValue(c, JS_GetException(c));
            stop_error(result);
            return;
        }
        JSValue e = JS_GetException(c);
        JSValue skip = JS_Call(c, engine_.is_skip_fn, JS_UNDEFINED, 1, &e);
        bool is_skip = !JS_IsException(skip) && JS_ToBool(c, skip) > 0;
        if (JS_IsException(skip)) JS_FreeValue(c, JS_GetException(c));
        JS_FreeValue(c, skip);
        if (is_skip) {
            JS_FreeValue(c, e);
            return;
        }
        // Describing it runs the thrown value's own code (getters, toString).
        JSValue text = JS_Call(c, engine_.describe_fn, JS_UNDEFINED, 1, &e);
        std::string message;
        // The description may have used up the time or been interrupted, so the stop is checked
        // again before its text is used.
        if (stopped()) {
            if (JS_IsException(text)) JS_FreeValue(c, JS_GetException(c));
            JS_FreeValue(c, e);
            JS_FreeValue(c, text);
            stop_error(result);
            return;
        }
        if (JS_IsString(text)) {
            message = value_text(c, text);
            JS_FreeValue(c, e);
        } else {
            if (JS_IsException(text)) JS_FreeValue(c, JS_GetException(c));
            // When describing failed, the value is thrown again so that take_exception() can read
            // its name and message directly. JS_Throw takes over `e`, so this branch does not free
            // it.
            JS_Throw(c, e);
            message = engine_.take_exception();
        }
        JS_FreeValue(c, text);
        // What is kept must fit the run's limit; a message that does not
        // becomes the limit's own.
        if (!engine_.keep_bytes(c, message.size())) {
            JS_FreeValue(c, JS_GetException(c));
            stop_error(result);
            return;
        }
        if (deferred && message != kMemoryError)
            result.console.push_back({"error", message});
        else
            result.errors.push_back(std::move(message));
    }

    // The error of a script ended by its timeout, an interrupt or the
    // kept-bytes limit (once).
    void stop_error(ScriptResult &result) {
        std::string message = engine_.interrupted ? kInterrupted
                              : engine_.timed_out ? (engine_.timed_out_waiting ? kAsyncTimeout : kSyncTimeout)
                                                  : engine_.kept_error();
        result.interrupted = engine_.interrupted;
        // One stop can be reported twice, by the exception that unwound a callback and again at
        // the end of drain(); comparing with the last error keeps a single entry.
        if (result.errors.empty() || result.errors.back() != message) result.errors.push_back(std::move(message));
    }

    // Reads the recorded flags alone; unlike must_stop() it looks at neither the clock nor the
    // stop flag.
    bool stopped() const { return engine_.timed_out || engine_.interrupted || engine_.over_kept; }

    // Drops the promise jobs still queued without running a script's code:
    // with no stack to spare, each job fails at its first call, before the
    // callee runs, and so queues nothing.
    void drop_jobs() {
        JSContext *c = engine_.ctx.get();
        JSRuntime *rt = engine_.rt.get();
        if (!JS_IsJobPending(rt)) return;
        // The stack limit is measured from this mark, so it must match the current thread and call
        // depth before the limit is lowered.
        JS_UpdateStackTop(rt);
        JS_SetMaxStackSize(rt, 1);
        while (JS_IsJobPending(rt)) {
            JSContext *job_ctx = nullptr;
            if (JS_ExecutePendingJob(rt, &job_ctx) < 0) JS_FreeValue(c, JS_GetException(c));
        }
        // Without this the next script would fail at its first call.
        JS_SetMaxStackSize(rt, engine_.limits.stack_bytes);
    }

    // Sleeps `pause` or until the script must stop; false when it must.
    bool sleep_for(std::chrono::duration<double, std::milli> pause) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(pause);
        // A 5000 ms timer with 200 ms left sleeps 200 ms; the final must_stop() then records the
        // timeout.
        if (engine_.deadline_set && engine_.deadline < until) until = engine_.deadline;
        for (;;) {
            if (engine_.must_stop()) return false;
            auto now = std::chrono::steady_clock::now();
            if (now >= until) return !engine_.must_stop();
            // A pause of 50 ms is slept in pieces of at most 20, 20 and 10 ms, with a look at the
            // stop flag between them.
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kStopPoll));
        }
    }

    // Runs promise jobs and timers until none is left or the script must
    // stop; whatever is still queued then is dropped.
    void drain(ScriptResult &result) {
        JSContext *c = engine_.ctx.get();
        JSRuntime *rt = engine_.rt.get();
        // From here on a timeout counts as asynchronous.
        engine_.waiting = true;
        for (int fired = 0; !stopped();) {
            // Promise jobs run to the end before each timer step, as microtasks do in node,
            // including jobs queued by other jobs.
            while (JS_IsJobPending(rt) && !stopped()) {
                JSContext *job_ctx = nullptr;
                if (JS_ExecutePendingJob(rt, &job_ctx) < 0) record_exception(result, true);
            }
            // Asked directly because short callbacks may finish without QuickJS ever calling the
            // interrupt handler.
            if (stopped() || engine_.must_stop()) break;
            JSValue next = JS_Call(c, engine_.tick_fn, JS_UNDEFINED, 0, nullptr);
            if (JS_IsException(next)) {
                record_exception(result, true);
                if (++fired >= kMaxTimerCallbacks) break;
                continue;
            }
            // The answer of tick_fn steers the loop: below zero ends it, zero counts as a fired
            // callback and goes round again, and a positive number is the milliseconds to wait.
            // Starting at -1 ends the loop if the conversion fails.
            double wait = -1;
            JS_ToFloat64(c, &wait, next);
            JS_FreeValue(c, next);
            if (wait < 0) break;
            if (wait == 0) {
                if (++fired >= kMaxTimerCallbacks) break;
                continue;
            }
            if (!sleep_for(std::chrono::duration<double, std::milli>(wait))) break;
        }
        if (stopped()) stop_error(result);
        drop_jobs();
    }

    void run_script(const std::string &source, ScriptContext &context, ScriptResult &result) {
        JSContext *c = engine_.ctx.get();
        // QuickJS measures stack use from this mark, and run() may be entered from another depth
        // or thread than last time.
        JS_UpdateStackTop(engine_.rt.get());
        engine_.source = &source;
        engine_.context = &context;
        // Arms must_stop(). The flags and the deadline below must be set before any JavaScript
        // runs, or a value left by the previous script could end this one.
        engine_.result = &result;
        engine_.timed_out = false;
        engine_.timed_out_waiting = false;
        engine_.waiting = false;
        engine_.interrupted = false;
        engine_.over_kept = false;
        // The clock starts before compilation, so that counts against the timeout as well.
        engine_.deadline_set = engine_.limits.timeout_ms > 0;
        if (engine_.deadline_set)
            engine_.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(engine_.limits.timeout_ms);

        std::string compile_error;
        const Engine::Compiled *script = compiled(source, compile_error);
        if (!script) {
            if (stopped())
                stop_error(result);
            else
                result.errors.push_back(compile_error);
            return;
        }

        JSValue info = info_object(context);
        if (JS_IsException(info)) {
            record_exception(result);
            return;
        }
        // The bits in `uses` tell begin_fn which parameters the source names. The number holds no
        // reference, so `info` alone is freed after the call.
        JSValue begin_args[2] = {info, JS_NewUint32(c, script->uses)};
        JSValue args = JS_Call(c, engine_.begin_fn, JS_UNDEFINED, 2, begin_args);
        JS_FreeValue(c, info);
        if (JS_IsException(args)) {
            record_exception(result);
            finish(context, result);
            return;
        }
        std::vector<JSValue> argv(engine_.parameter_names.size());
        // Element i of the array belongs to parameter name i, the order of the compiled function's
        // header. Each entry holds its own reference, so the array can be freed before the call.
        for (size_t i = 0; i < argv.size(); ++i) argv[i] = JS_GetPropertyUint32(c, args, static_cast<uint32_t>(i));
        JS_FreeValue(c, args);
        JSValue r = JS_Call(c, script->fn, JS_UNDEFINED, static_cast<int>(argv.size()), argv.data());
        for (JSValue &v : argv) JS_FreeValue(c, v);
        if (JS_IsException(r))
            record_exception(result);
        else
            JS_FreeValue(c, r);
        // Runs even when the body threw, so timers and promises it had set up before the error
        // still get their turn.
        drain(result);
        finish(context, result);
    }

    // Legacy tests[] become assertions; a changed request goes back to the
    // run engine. Both are the script's code (getters, toJSON), so they run
    // within its time; a script that had to stop hands back neither.
    void finish(ScriptContext &context, ScriptResult &result) {
        JSContext *c = engine_.ctx.get();
        if (stopped()) return;
        // Reading the legacy tests and the request counts as the script's body again, so a timeout
        // here gets the synchronous message.
        engine_.waiting = false;
        size_t assertions = result.assertions.size();
        JSValue changed = JS_Call(c, engine_.end_fn, JS_UNDEFINED, 0, nullptr);
        if (JS_IsException(changed)) record_exception(result);
        drop_jobs();
        // Takes back the assertions end_fn added before it was stopped: with 3 from the script and
        // 2 added here, the list returns to 3.
        if (stopped()) result.assertions.resize(assertions);
        if (JS_IsException(changed)) return;
        // A string is the changed request as JSON; for another value context.request_json is left
        // as it was.
        if (JS_IsString(changed)) {
            size_t len = 0;
            const char *s = JS_ToCStringLen(c, &len, changed);
            if (s) {
                context.request_json.assign(s, len);
                JS_FreeCString(c, s);
            } else {
                result.errors.push_back(engine_.take_exception());
            }
        }
        JS_FreeValue(c, changed);
    }

    script::Engine engine_;
};

}  // namespace

}  // namespace script

std::unique_ptr<ScriptRuntime> ScriptRuntime::create(const ScriptLimits &limits, std::string &error) {
    try {
        auto runtime = std::make_unique<script::QuickJsRuntime>();
        // When start() fails, the half-built runtime is destroyed on return, so ~Engine must cope
        // with an engine that has no context yet.
        if (!runtime->start(limits, error)) return nullptr;
        return runtime;
    } catch (const std::bad_alloc &) {
        error = "out of memory";
        return nullptr;
    }
}

}  // namespace runner
