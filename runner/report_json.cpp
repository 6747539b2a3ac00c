// The JSON report of a run in newman's layout: the collection, the
// environment and globals as the run left them, and "run" with its stats,
// timings, executions, transfers and failures. Members newman leaves out of
// a clean run (a request's requestError, a script's error) are left out
// alike; "console" of an execution is this program's own.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <new>

#include "json_doc.h"
#include "json_walk.h"
#include "run_files.h"
#include "runner.h"

namespace runner {

// Splits a thrown error's text into name and message at the first ": ", provided that what stands
// before it is one alphanumeric word ending in "Error". "TypeError: x is null" gives {"TypeError",
// "x is null"}; "My Error: x" has a space in the prefix, so it comes back whole as the message
// under the plain name "Error".
std::pair<std::string, std::string> error_name_message(const std::string &text) {
    size_t colon = text.find(": ");
    // The test colon >= 5 comes first because colon - 5 would wrap round for a shorter prefix. A
    // bare "Error: x" has its colon at exactly 5 and passes.
    if (colon != std::string::npos && colon >= 5 && text.compare(colon - 5, 5, "Error") == 0 &&
        std::all_of(text.begin(), text.begin() + static_cast<long>(colon),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
        return {text.substr(0, colon), text.substr(colon + 2)};
    return {"Error", text};
}

namespace {

// The key is a bare pointer that yyjson stores without copying, so it has to outlive the document;
// the callers here pass string literals.
struct Number {
    const char *key;
    double value;
};

// Number members, in the order given.
void add_numbers(yyjson_mut_doc *doc, yyjson_mut_val *obj, std::initializer_list<Number> members) {
    for (const Number &m : members) yyjson_mut_obj_add_real(doc, obj, m.key, m.value);
}

// Adds one stats entry under key. Pending is written as 0 since the report is made once the run is
// over. As with the other literal keys here, yyjson keeps the pointer to key and not a copy.
yyjson_mut_val *counts(yyjson_mut_doc *doc, yyjson_mut_val *stats, const char *key, size_t total, size_t failed) {
    yyjson_mut_val *o = yyjson_mut_obj_add_obj(doc, stats, key);
    yyjson_mut_obj_add_uint(doc, o, "total", total);
    yyjson_mut_obj_add_uint(doc, o, "pending", 0);
    yyjson_mut_obj_add_uint(doc, o, "failed", failed);
    return o;
}

// [{"key","value"}] of name/value pairs.
void add_pairs(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const Assignments &pairs) {
    yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, obj, key);
    for (const auto &[name, value] : pairs) {
        yyjson_mut_val *h = yyjson_mut_arr_add_obj(doc, list);
        util::add_string(doc, h, "key", name);
        util::add_string(doc, h, "value", value);
    }
}

// A URL as postman-collection's Url.toJSON() gives it: protocol, host and
// path split, port, query as key/value pairs.
yyjson_mut_val *url_object(yyjson_mut_doc *doc, const std::string &url) {
    // The pieces are cut from a shrinking copy of the URL: fragment, query, scheme, then authority
    // and path. "a.b:81/c/d?x=1&y" gives port "81", path ["c","d"], host ["a","b"] and the query
    // pairs x = "1" and y = null. The object comes back unattached, for the caller to link into
    // its tree.
    yyjson_mut_val *o = yyjson_mut_obj(doc);
    std::string rest = url;
    std::string hash;
    // The fragment goes first because a '?' after the '#' belongs to it; cutting the query first
    // would take such text for parameters.
    if (size_t h = rest.find('#'); h != std::string::npos) {
        hash = rest.substr(h + 1);
        rest.erase(h);
    }
    std::string query;
    if (size_t q = rest.find('?'); q != std::string::npos) {
        query = rest.substr(q + 1);
        rest.erase(q);
    }
    if (size_t p = rest.find("://"); p != std::string::npos) {
        util::add_string(doc, o, "protocol", rest.substr(0, p));
        rest.erase(0, p + 3);
    }
    // Without a slash, substr(0, npos) makes the whole rest the authority, and the path becomes
    // the empty string.
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "" : rest.substr(slash + 1);
    // Drops user info, so a name or password in front of the host does not reach the split URL.
    // The last '@' counts, because an earlier one may be part of the user info.
    if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    std::string port;
    // A colon with a ']' after it lies inside a bracketed IPv6 host and marks no port: "[::1]"
    // keeps its text whole, while "[::1]:80" gives port "80".
    if (size_t colon = authority.rfind(':');
        colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        port = authority.substr(colon + 1);
        authority.erase(colon);
    }
    if (!port.empty()) util::add_string(doc, o, "port", port);
    // Adds an array of the parts between separators, empty parts included: "a/" gives ["a",""],
    // and an empty text gives [""], since the loop runs once while start equals the size. The
    // parts are temporaries, hence the copying strncpy call.
    auto split = [&](const char *key, const std::string &text, char sep) {
        yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, o, key);
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(sep, start);
            if (end == std::string::npos) end = text.size();
            std::string part = text.substr(start, end - start);
            yyjson_mut_arr_add_strncpy(doc, list, part.data(), part.size());
            start = end + 1;
        }
    };
    split("path", path, '/');
    // A bracketed IPv6 host stays one element, as a dotted tail inside it must not be split up.
    if (authority.size() && authority[0] == '[') {
        yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, o, "host");
        yyjson_mut_arr_add_strncpy(doc, list, authority.data(), authority.size());
    } else {
        split("host", authority, '.');
    }
    yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, o, "query");
    size_t start = 0;
    // The check for an empty query keeps the list empty when there are no parameters; by the
    // second condition alone it would get one pair with an empty key.
    while (!query.empty() && start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        start = end + 1;
        yyjson_mut_val *q = yyjson_mut_arr_add_obj(doc, list);
        // Only the first '=' separates, so "a=b=c" has the value "b=c". A pair without '=' gets
        // null, which keeps "x" distinct from "x=", whose value is the empty string.
        size_t eq = pair.find('=');
        util::add_string(doc, q, "key", pair.substr(0, eq));
        if (eq == std::string::npos)
            yyjson_mut_obj_add_null(doc, q, "value");
        else
            util::add_string(doc, q, "value", pair.substr(eq + 1));
    }
    if (!hash.empty()) util::add_string(doc, o, "hash", hash);
    yyjson_mut_obj_add_arr(doc, o, "variable");
    return o;
}

// What a request's cursor tells of the run: its order's length, the iterations.
struct RunShape {
    size_t planned = 0;
    int iterations = 1;
    int64_t started_ms = 0;
};

// Builds a fresh cursor on each call. An execution and each of its failures need one of their own,
// because a yyjson mutable value can be linked into one container only.
yyjson_mut_val *cursor(yyjson_mut_doc *doc, const RequestResult &r, const RunShape &run) {
    yyjson_mut_val *c = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_int(doc, c, "position", r.position);
    yyjson_mut_obj_add_int(doc, c, "iteration", r.iteration);
    yyjson_mut_obj_add_uint(doc, c, "length", run.planned);
    yyjson_mut_obj_add_int(doc, c, "cycles", run.iterations);
    // Planned and iterations come from run_started; before that call they hold the defaults 0 and
    // 1, and a cursor would claim an empty run.
    yyjson_mut_obj_add_bool(doc, c, "empty", run.planned == 0);
    yyjson_mut_obj_add_bool(doc, c, "eof", false);
    yyjson_mut_obj_add_bool(doc, c, "bof", r.position == 0);
    yyjson_mut_obj_add_bool(doc, c, "cr", false);
    // newman's ids of the run's parts; this run names none of them.
    util::add_string(doc, c, "ref", "");
    util::add_string(doc, c, "httpRequestId", "");
    return c;
}

// Makes an unattached id and name pair, used for the item of an execution as well as the source
// and parent of a failure.
yyjson_mut_val *item_ref(yyjson_mut_doc *doc, const std::string &id, const std::string &name) {
    yyjson_mut_val *o = yyjson_mut_obj(doc);
    util::add_string(doc, o, "id", id);
    util::add_string(doc, o, "name", name);
    return o;
}

// Makes an unattached error. The type is fixed as "Error" while name carries the specific kind,
// such as "TypeError".
yyjson_mut_val *error_object(yyjson_mut_doc *doc, const char *name, const std::string &message) {
    yyjson_mut_val *e = yyjson_mut_obj(doc);
    util::add_string(doc, e, "type", "Error");
    util::add_string(doc, e, "name", name);
    util::add_string(doc, e, "message", message);
    return e;
}

// A variable scope as newman exports it: {"id","name","values":[...]}.
void add_scope(yyjson_mut_doc *doc, yyjson_mut_val *root, const char *key, const Assignments &values) {
    // The key serves twice, as the member's name in root and as the scope's own "name".
    yyjson_mut_val *o = yyjson_mut_obj_add_obj(doc, root, key);
    util::add_string(doc, o, "id", "");
    util::add_string(doc, o, "name", key);
    yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, o, "values");
    for (const auto &[name, json] : values) {
        yyjson_mut_val *v = yyjson_mut_arr_add_obj(doc, list);
        util::add_string(doc, v, "type", "any");
        // Values arrive as JSON text, so 5 becomes a number and "5" in quotes a string. Text that
        // does not parse is written as a plain string, so the variable still appears in the
        // report.
        util::Doc parsed = util::parse_json(json);
        // The value is copied deep into doc because parsed is freed at the end of each pass,
        // before the tree is written.
        yyjson_mut_obj_add_val(doc, v, "value",
                               parsed ? yyjson_val_mut_copy(doc, yyjson_doc_get_root(parsed.get()))
                                      : yyjson_mut_strncpy(doc, json.data(), json.size()));
        util::add_string(doc, v, "key", name);
    }
}

// Pretty text of a value that sits indent spaces deep in the document.
std::string indented(yyjson_mut_val *val, size_t indent) {
    // JSON escapes line breaks inside strings, so each newline in this text is layout and padding
    // after it cannot change a value. The first line gets no padding: the caller has already
    // written what precedes the value on that line.
    std::string text = util::write_json_pretty(val);
    std::string pad(indent, ' ');
    std::string out;
    // The extra eighth is only a guess at the room the padding takes; the string grows if it needs
    // more.
    out.reserve(text.size() + text.size() / 8);
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        out.append(text, start, nl + 1 - start).append(pad);
        start = nl + 1;
    }
    return out.append(text, start, std::string::npos);
}

// Containers deeper than this are written from one parse of their own, not
// walked further.
constexpr size_t kWalkDepth = 64;

// Goes over the value at the walk's cursor, every part of it read.
void walk_over(JsonWalk &w, size_t depth = 0) {
    // Peeking leaves the value unread, so one of the branches below has to consume it before the
    // walk can go on.
    char c = w.peek();
    std::string key;
    if (c == '{' && depth < kWalkDepth) {
        w.enter_object();
        while (w.next_key(key)) walk_over(w, depth + 1);
    } else if (c == '[' && depth < kWalkDepth) {
        w.enter_array();
        while (w.next_element()) walk_over(w, depth + 1);
    } else {
        // Takes scalars and also containers at the depth limit, which bounds the recursion however
        // deeply the file is nested.
        w.skip();
    }
}

// Writes the value at the walk's cursor as the pretty document has it,
// indent spaces deep: containers member by member, each other value from
// its own parse, so that a collection of many megabytes is never held whole.
void write_walked(JsonWalk &w, size_t indent, TextSink &out, size_t depth = 0) {
    // The caller has already placed the cursor and written any key, so output starts directly with
    // the value. For {"a":[1]} at indent 4, "a" stands 8 spaces in, the 1 stands 12 in, and the
    // closing brackets return to 8 and 4.
    char c = w.peek();
    if ((c == '{' || c == '[') && depth < kWalkDepth) {
        bool object = c == '{';
        object ? w.enter_object() : w.enter_array();
        std::string pad(indent + 4, ' '), key;
        bool first = true;
        while (object ? w.next_key(key) : w.next_element()) {
            // The opening bracket waits for the first member, and the comma is written before each
            // later one. That way an empty container can still become {} or [] on one line, and no
            // comma trails after the last member.
            out.write(first ? (object ? "{\n" : "[\n") : ",\n");
            first = false;
            out.write(pad);
            if (object) {
                // A string value on the stack, serialized by itself, gives the key its quotes and
                // escapes. It only points at key's bytes, so it has to be written before next_key
                // changes them.
                yyjson_mut_val name;
                yyjson_mut_set_strn(&name, key.data(), key.size());
                out.write(util::write_json(&name) + ": ");
            }
            write_walked(w, indent + 4, out, depth + 1);
        }
        if (first)
            out.write(object ? "{}" : "[]");
        else
            out.write("\n" + std::string(indent, ' ') + (object ? "}" : "]"));
        return;
    }
    // The parsed value is immutable, so it is copied into a short-lived mutable document for
    // indented. Both are freed on return, which limits the memory in use to one such value at a
    // time.
    util::Doc value = w.value();
    util::MutDoc holder = util::new_object_doc();
    out.write(indented(yyjson_val_mut_copy(holder.get(), yyjson_doc_get_root(value.get())), indent));
}

// Whether the file is a Postman collection: an object whose first "info"
// member is an object, and nothing in it that is not JSON.
bool postman_file(const std::string &path) {
    try {
        JsonWalk w(path);
        if (w.peek() != '{') return false;
        w.enter_object();
        bool info = false, seen = false;
        std::string key;
        while (w.next_key(key)) {
            // Later members of the same name are ignored, so a duplicate "info" cannot change the
            // answer.
            if (key == "info" && !seen) {
                seen = true;
                info = w.peek() == '{';
            }
            // The walk goes on after "info" is found, because a syntax error further down must
            // also make the answer false. By the time write_walked runs, text is already going out
            // and a switch to the short form would come too late.
            walk_over(w);
        }
        w.finish();
        return info;
    } catch (const RunError &) {
        return false;
    }
}

// The collection as its file gives it, walked through twice (read, then
// written); a collection file of this program's own, or one that cannot be
// read again, by its name.
void write_collection(const RunReport &report, TextSink &out) {
    if (postman_file(report.source)) {
        JsonWalk w(report.source);
        write_walked(w, 4, out);
        return;
    }
    // The short form holds just {"info": {"name": title}, "item": []}, indented by 4 like the
    // walked one, so the surrounding text is the same either way.
    util::MutDoc holder = util::new_object_doc();
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *c = yyjson_mut_doc_get_root(doc);
    yyjson_mut_val *info = yyjson_mut_obj_add_obj(doc, c, "info");
    util::add_string(doc, info, "name", report.title);
    yyjson_mut_obj_add_arr(doc, c, "item");
    out.write(indented(c, 4));
}

// The elements of an array of the "run" object, written as the pretty
// document has them, one after another.
class ArraySpool {
public:
    // Elements are turned into text as they are added, so the caller can free an element's
    // document right after add. Once all are added, write_member copies the text into place.
    explicit ArraySpool(const std::string &dir) : spool_(dir) {}
    void add(yyjson_mut_val *val) {
        // The separator goes before the element, and the post-increment leaves the comma off the
        // first. Twelve spaces is the depth of an element: 4 for "run", 8 for the array's key, 12
        // inside the array.
        spool_.append(count_++ ? ",\n            " : "\n            ");
        spool_.append(indented(val, 12));
    }
    void write_member(TextSink &out, const char *key) {
        // The key is written as it stands, without escaping. Both exits end with a comma, so
        // another member has to follow the array in "run".
        out.write(std::string("        \"") + key + "\": [");
        if (count_ == 0) {
            out.write("],\n");
            return;
        }
        spool_.copy_to(out);
        out.write("\n        ],\n");
    }
    size_t count() const { return count_; }

private:
    Spool spool_;
    size_t count_ = 0;
};

// Calls must come in the order run_started, request_finished per request, finish. The two spools
// fill up while the run goes on, because their arrays sit in the middle of "run", between members
// that are known only at the end.
class JsonWriter : public ReportWriter {
public:
    explicit JsonWriter(const std::string &dir) : executions_(dir), failures_(dir) {}
    void run_started(const RunReport &report) override {
        // Copied because request_finished is given no report, yet its cursors and error timestamps
        // need these values.
        run_.planned = report.planned;
        run_.iterations = report.iterations;
        run_.started_ms = report.started_ms;
    }
    void request_finished(const RequestResult &r) override;
    void finish(const RunReport &report, const Stats &s, TextSink &out) override;

private:
    RunShape run_;
    ArraySpool executions_, failures_;
};

void JsonWriter::request_finished(const RequestResult &r) {
    // One document per request owns all the values built below. It is freed on return, by which
    // time the spools hold the text.
    util::MutDoc holder = util::new_object_doc();
    yyjson_mut_doc *doc = holder.get();
    // Wraps an error in a failure entry and spools it at once. It takes over the error and adds
    // members to it, so it must be given a fresh one that is not linked anywhere else. For one
    // request the entries come out as assertions first, then scripts, then the request itself.
    auto failure = [&](yyjson_mut_val *error, const std::string &at) {
        yyjson_mut_val *f = yyjson_mut_obj(doc);
        yyjson_mut_obj_add_val(doc, f, "error", error);
        util::add_string(doc, f, "at", at);
        yyjson_mut_obj_add_val(doc, f, "source", item_ref(doc, r.id, r.name));
        // An item without a named parent gets no "parent" member at all, rather than an empty one.
        if (!r.parent_name.empty()) yyjson_mut_obj_add_val(doc, f, "parent", item_ref(doc, r.parent_id, r.parent_name));
        yyjson_mut_val *c = cursor(doc, r, run_);
        util::add_string(doc, c, "scriptId", "");
        util::add_string(doc, c, "execution", "");
        yyjson_mut_obj_add_val(doc, f, "cursor", c);
        util::add_string(doc, error, "checksum", "");
        util::add_string(doc, error, "id", "");
        yyjson_mut_obj_add_int(doc, error, "timestamp", run_.started_ms);
        failures_.add(f);
    };
    yyjson_mut_val *e = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_val(doc, e, "cursor", cursor(doc, r, run_));
    yyjson_mut_obj_add_val(doc, e, "item", item_ref(doc, r.id, r.name));
    yyjson_mut_val *request = yyjson_mut_obj_add_obj(doc, e, "request");
    yyjson_mut_obj_add_val(doc, request, "url", url_object(doc, r.url));
    add_pairs(doc, request, "header", r.request_headers);
    util::add_string(doc, request, "method", r.method);
    if (!r.request_body.empty()) {
        yyjson_mut_val *body = yyjson_mut_obj_add_obj(doc, request, "body");
        util::add_string(doc, body, "mode", "raw");
        util::add_string(doc, body, "raw", r.request_body);
    }
    // A status of 0 means there is no response to describe, so the member is left out.
    if (r.status > 0) {
        yyjson_mut_val *response = yyjson_mut_obj_add_obj(doc, e, "response");
        util::add_string(doc, response, "id", "");
        util::add_string(doc, response, "status", r.reason);
        yyjson_mut_obj_add_int(doc, response, "code", r.status);
        add_pairs(doc, response, "header", r.response_headers);
        yyjson_mut_obj_add_real(doc, response, "responseTime", r.timing.total_ms);
        yyjson_mut_obj_add_int(doc, response, "responseSize", r.response_size);
        // A body that was not kept is left out, so it cannot be mistaken for one that was empty.
        if (r.body_kept) util::add_string(doc, response, "body", r.response_body);
    }
    util::add_string(doc, e, "id", r.id);
    yyjson_mut_val *assertions = yyjson_mut_obj_add_arr(doc, e, "assertions");
    for (size_t i = 0; i < r.assertions.size(); ++i) {
        const ScriptAssertion &a = r.assertions[i];
        yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, assertions);
        util::add_string(doc, o, "assertion", a.name);
        yyjson_mut_obj_add_bool(doc, o, "skipped", a.skipped);
        yyjson_mut_obj_add_bool(doc, o, "passed", a.passed);  // this program's own
        if (a.passed || a.skipped) continue;
        size_t index = a.index;
        // A function, not a value, because the same error goes into two trees, the execution's
        // assertion and the failures list, and each needs its own copy.
        auto error = [&] {
            yyjson_mut_val *err = yyjson_mut_obj(doc);
            util::add_string(doc, err, "name", "AssertionError");
            yyjson_mut_obj_add_uint(doc, err, "index", index);
            util::add_string(doc, err, "test", a.name);
            util::add_string(doc, err, "message", a.error);
            util::add_string(doc, err, "stack", "AssertionError: " + a.error);
            return err;
        };
        yyjson_mut_obj_add_val(doc, o, "error", error());
        // An assertion with index 2 gives "assertion:2 in test-script".
        failure(error(), "assertion:" + std::to_string(index) + " in test-script");  // newman's words, for a pre-request one too
    }
    // Going through the errors once per event puts pre-request errors ahead of test errors,
    // whatever their order in script_errors.
    for (const char *event : {"prerequest", "test"}) {
        yyjson_mut_val *list = nullptr;
        for (const ScriptError &se : r.script_errors) {
            if (se.event != event) continue;
            bool pre = se.event == "prerequest";
            // The array is made at the first matching error, so an event without errors leaves no
            // member behind.
            if (!list) list = yyjson_mut_obj_add_arr(doc, e, pre ? "prerequestScript" : "testScript");
            yyjson_mut_val *entry = yyjson_mut_arr_add_obj(doc, list);
            auto [name, message] = error_name_message(se.message);
            yyjson_mut_val *thrown = error_object(doc, name.c_str(), message);
            util::add_string(doc, thrown, "checksum", "");
            util::add_string(doc, thrown, "id", "");
            yyjson_mut_obj_add_int(doc, thrown, "timestamp", run_.started_ms);
            yyjson_mut_obj_add_arr(doc, thrown, "stacktrace");
            yyjson_mut_obj_add_val(doc, entry, "error", thrown);
            // Builds a second error instead of passing thrown, which already hangs in the
            // execution and has its own checksum, id and timestamp.
            failure(error_object(doc, name.c_str(), message), pre ? "prerequest-script" : "test-script");
        }
    }
    // Both branches add a failure, but only a failed request gets "requestError"; one that failed
    // by its status has a response and is named "StatusError".
    if (r.request_failed()) {
        yyjson_mut_val *re = yyjson_mut_obj_add_obj(doc, e, "requestError");
        util::add_string(doc, re, "message", r.error);
        failure(error_object(doc, "Error", r.error), "request");
    } else if (r.kind == FailureKind::status) {
        // This program's own rule (a status of 400 or more) failed it.
        failure(error_object(doc, "StatusError", r.error), "request");
    }
    // This program's own: the folder, the URL as shown, the verdict, its
    // cause and the cause's kind, the timing in full, the variables
    // --capture set.
    util::add_string(doc, e, "folder", r.folder);
    util::add_string(doc, e, "url", r.url);
    yyjson_mut_obj_add_bool(doc, e, "passed", r.passed);
    if (r.passed) {
        yyjson_mut_obj_add_null(doc, e, "error");
        yyjson_mut_obj_add_null(doc, e, "kind");
    } else {
        util::add_string(doc, e, "error", r.error);
        // yyjson stores this pointer without copying, so the name has to stay valid until
        // executions_.add(e) writes the tree out.
        yyjson_mut_obj_add_str(doc, e, "kind", failure_kind_name(r.kind));
    }
    yyjson_mut_val *timing = yyjson_mut_obj_add_obj(doc, e, "timing");
    // Without measurements "timing" stays an empty object, so zeros are not taken for measured
    // times.
    if (r.timing.present) {
        add_numbers(doc, timing,
                    {{"dns_ms", r.timing.dns_ms}, {"connect_ms", r.timing.connect_ms}, {"tls_ms", r.timing.tls_ms},
                     {"ttfb_ms", r.timing.ttfb_ms}, {"total_ms", r.timing.total_ms}});
        yyjson_mut_obj_add_int(doc, timing, "bytes", r.timing.bytes);
    }
    yyjson_mut_val *captured = yyjson_mut_obj_add_arr(doc, e, "captured");
    for (const std::string &name : r.captured) yyjson_mut_arr_add_strncpy(doc, captured, name.data(), name.size());
    yyjson_mut_val *console = yyjson_mut_obj_add_arr(doc, e, "console");
    for (const ScriptConsoleLine &l : r.console) {
        yyjson_mut_val *o = yyjson_mut_arr_add_obj(doc, console);
        util::add_string(doc, o, "level", l.level);
        util::add_string(doc, o, "text", l.text);
    }
    // Has to come last: the tree becomes text here, and members added to it afterwards would be
    // lost.
    executions_.add(e);
}

// Writes the report from top to bottom as text, since the collection and the spooled arrays are
// streamed and never join a yyjson tree. Commas and closing braces are therefore set by hand, and
// the order of the calls is the order of the members.
void JsonWriter::finish(const RunReport &report, const Stats &s, TextSink &out) {
    // The members around the two arrays, written as parts of one document.
    auto member = [&out](size_t indent, const char *key, yyjson_mut_val *val, bool last) {
        out.write(std::string(indent, ' ') + "\"" + key + "\": " + indented(val, indent) + (last ? "\n" : ",\n"));
    };
    {
        util::MutDoc holder = util::new_object_doc();
        yyjson_mut_doc *doc = holder.get();
        // Root is only a place for add_scope to hang the two scopes; it is never written itself.
        // Each scope is looked up in it and written as a top-level member.
        yyjson_mut_val *root = yyjson_mut_obj(doc);
        out.write("{\n    \"collection\": ");
        write_collection(report, out);
        out.write(",\n");
        add_scope(doc, root, "environment", report.environment);
        add_scope(doc, root, "globals", report.globals);
        for (const char *key : {"environment", "globals"}) member(4, key, yyjson_mut_obj_get(root, key), false);
    }
    util::MutDoc holder = util::new_object_doc();
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *stats = yyjson_mut_obj(doc);
    // Counts the iterations that ran, and falls back on the requested number when that is 0: 5
    // requested and 2 run gives 2.
    counts(doc, stats, "iterations", report.iterations_run > 0 ? report.iterations_run : report.iterations, 0);
    counts(doc, stats, "items", s.items, 0);
    counts(doc, stats, "scripts", s.test_scripts + s.prerequest_scripts,
           s.test_scripts_failed + s.prerequest_scripts_failed);
    counts(doc, stats, "prerequests", s.items, 0);
    // The failed count here covers transfer errors; the overall verdicts go into "outcome" further
    // down.
    counts(doc, stats, "requests", s.requests, s.transfer_errors);
    counts(doc, stats, "tests", s.requests, 0);
    counts(doc, stats, "assertions", s.assertions, s.assertions_failed);
    counts(doc, stats, "testScripts", s.test_scripts, s.test_scripts_failed);
    counts(doc, stats, "prerequestScripts", s.prerequest_scripts, s.prerequest_scripts_failed);

    yyjson_mut_val *timings = yyjson_mut_obj(doc);
    add_numbers(doc, timings,
                {{"responseAverage", s.mean_ms}, {"responseMin", s.min_ms}, {"responseMax", s.max_ms},
                 {"responseSd", s.sd_ms},
                 {"dnsAverage", s.dns_mean_ms}, {"dnsMin", s.dns_min_ms}, {"dnsMax", s.dns_max_ms},
                 {"dnsSd", s.dns_sd_ms},
                 {"firstByteAverage", s.ttfb_mean_ms}, {"firstByteMin", s.ttfb_min_ms},
                 {"firstByteMax", s.ttfb_max_ms}, {"firstByteSd", s.ttfb_sd_ms}});
    yyjson_mut_obj_add_int(doc, timings, "started", report.started_ms);
    // Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest millisecond:
    // 1234.6 becomes 1235.
    yyjson_mut_obj_add_int(doc, timings, "completed",
                           report.started_ms + static_cast<int64_t>(report.elapsed_ms + 0.5));
    out.write("    \"run\": {\n");
    member(8, "stats", stats, false);
    member(8, "timings", timings, false);
    executions_.write_member(out, "executions");

    yyjson_mut_val *transfers = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_int(doc, transfers, "responseTotal", s.bytes_received);
    member(8, "transfers", transfers, false);
    failures_.write_member(out, "failures");
    // This program's own: the verdicts of the requests.
    yyjson_mut_val *outcome = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_uint(doc, outcome, "passed", s.passed);
    yyjson_mut_obj_add_uint(doc, outcome, "failed", s.failed);
    yyjson_mut_obj_add_uint(doc, outcome, "notRun", report.not_run);
    yyjson_mut_obj_add_bool(doc, outcome, "interrupted", report.interrupted);
    yyjson_mut_obj_add_bool(doc, outcome, "timedOut", report.timed_out);
    yyjson_mut_obj_add_uint(doc, outcome, "assertionsSkipped", s.assertions_skipped);
    yyjson_mut_val *times = yyjson_mut_obj_add_obj(doc, outcome, "responseTimes");
    // Without timed requests "responseTimes" stays an empty object.
    if (s.timed) {
        add_numbers(doc, times, {{"min", s.min_ms}, {"median", s.median_ms}, {"p95", s.p95_ms}, {"max", s.max_ms}});
    }
    yyjson_mut_obj_add_real(doc, outcome, "elapsedMs", report.elapsed_ms);
    member(8, "outcome", outcome, false);
    // Passes true because it is the last member of "run", and a comma before the closing brace
    // would make the report invalid JSON. It is null unless the run timed out.
    member(8, "error", report.timed_out ? error_object(doc, "Error", "callback timed out") : yyjson_mut_null(doc), true);
    out.write("    }\n}\n");
}

}  // namespace

// The caller owns the writer; spool_dir is handed on to both of its spools.
std::unique_ptr<ReportWriter> json_report_writer(const std::string &spool_dir) {
    return std::make_unique<JsonWriter>(spool_dir);
}

// Replays a finished run through any ReportWriter in the order it needs, and returns the report as
// one string held in memory.
std::string report_text(ReportWriter &writer, const RunReport &report) {
    writer.run_started(report);
    for (const RequestResult &r : report.results) writer.request_finished(r);
    StringSink out;
    writer.finish(report, summarize(report), out);
    return out.take();
}

std::string json_report(const RunReport &report) {
    std::unique_ptr<ReportWriter> writer = json_report_writer();
    return report_text(*writer, report);
}

}  // namespace runner
