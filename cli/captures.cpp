/*
 * Recognises, without running any script, the statements that store part of a JSON response in a
 * variable, and later carries them out. scan_script() tries statement() at each "pm." it finds,
 * and a Cursor does the matching and tracks how far it got. postman_captures() walks a collection
 * and gives each request the captures of the collection, its folders and itself, in that order.
 * After a response has arrived, apply_captures() looks up each path in it and sets the variables.
 */
#include "captures.h"

#include <cctype>
#include <cstring>

#include "apiclient.h"
#include "json.h"

namespace cli {
namespace {

// A cursor over one script text; every step either matches and advances or
// leaves the position where it was.
struct Cursor {
    // Held by reference, so the script text must outlive the cursor.
    const std::string &s;
    size_t i;

    void skip_space() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    bool literal(const char *text) {
        size_t n = std::strlen(text);
        // compare() stops at the end of the text, so a literal that is cut short there simply
        // fails to match.
        if (s.compare(i, n, text) != 0) return false;
        i += n;
        return true;
    }
    // 'text' or "text" without escapes or line breaks.
    bool quoted(std::string &out) {
        if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return false;
        char quote = s[i];
        size_t end = s.find(quote, i + 1);
        if (end == std::string::npos) return false;
        std::string text = s.substr(i + 1, end - i - 1);
        if (text.find_first_of("\\\r\n") != std::string::npos) return false;
        out = text;
        i = end + 1;
        return true;
    }
    bool identifier(std::string &out) {
        auto start_char = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
        if (i >= s.size() || !start_char(s[i])) return false;
        size_t start = i;
        while (i < s.size() && (start_char(s[i]) || std::isdigit(static_cast<unsigned char>(s[i])))) ++i;
        out = s.substr(start, i - start);
        return true;
    }
    bool digits(std::string &out) {
        size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        out = s.substr(start, i - start);
        return i > start;
    }
};

// Escapes a name for use in a JSON Pointer: a/b~c becomes a~1b~0c. Working character by character
// keeps the new tildes from being escaped again.
std::string pointer_segment(const std::string &name) {
    std::string out;
    for (char c : name) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

// Matches one statement at cur: pm.<scope>.set("NAME", pm.response.json()<steps>)
bool statement(Cursor &cur, Capture &out) {
    // The scope is only matched, not kept: all four forms give the same kind of Capture.
    static const char *const scopes[] = {"pm.environment.set(", "pm.collectionVariables.set(", "pm.globals.set(",
                                         "pm.variables.set("};
    bool scoped = false;
    for (const char *scope : scopes)
        if (cur.literal(scope)) {
            scoped = true;
            break;
        }
    if (!scoped) return false;
    cur.skip_space();
    std::string name;
    if (!cur.quoted(name) || name.empty()) return false;
    cur.skip_space();
    if (!cur.literal(",")) return false;
    cur.skip_space();
    // Spaces are accepted around the arguments and inside brackets, but not within this call or
    // between the steps.
    if (!cur.literal("pm.response.json()")) return false;

    std::string pointer;
    for (;;) {
        std::string step;
        size_t mark = cur.i;
        if (cur.literal(".")) {
            if (!cur.identifier(step)) return false;
        } else if (cur.literal("[")) {
            cur.skip_space();
            // An index and a quoted member give the same sort of segment, so [0] and ["0"] both
            // become /0.
            if (!cur.digits(step) && !cur.quoted(step)) return false;
            cur.skip_space();
            if (!cur.literal("]")) return false;
        } else {
            cur.i = mark;
            break;
        }
        // For .users[0]["a/b"] the pointer grows to /users, /users/0 and then /users/0/a~1b.
        pointer += "/" + pointer_segment(step);
    }
    if (pointer.empty()) return false;  // the whole body is no variable value
    cur.skip_space();
    // Anything after the steps, as in .id + 1 or .name.toString(), fails here. The statement is
    // then dropped whole, and out is untouched.
    if (!cur.literal(")")) return false;
    out = Capture{name, pointer};
    return true;
}

// Appends to out. When exec is an array, each line is scanned alone, so a statement split over two
// elements is not found; in a single string, line breaks between the arguments are accepted.
void scan_event_list(yyjson_val *events, std::vector<Capture> &out) {
    yyjson_arr_iter iter = yyjson_arr_iter_with(events);
    yyjson_val *event;
    while ((event = yyjson_arr_iter_next(&iter))) {
        if (str_member(event, "listen") != "test") continue;
        yyjson_val *exec = yyjson_obj_get(yyjson_obj_get(event, "script"), "exec");
        if (yyjson_is_str(exec)) {
            for (Capture &c : scan_script(yyjson_get_str(exec))) out.push_back(std::move(c));
            continue;
        }
        yyjson_arr_iter lines = yyjson_arr_iter_with(exec);
        yyjson_val *line;
        while ((line = yyjson_arr_iter_next(&lines)))
            if (yyjson_is_str(line))
                for (Capture &c : scan_script(yyjson_get_str(line))) out.push_back(std::move(c));
    }
}

}  // namespace

std::vector<Capture> scan_script(const std::string &script) {
    std::vector<Capture> found;
    size_t pos = 0;
    while ((pos = script.find("pm.", pos)) != std::string::npos) {
        Cursor cur{script, pos};
        Capture capture;
        if (statement(cur, capture)) {
            found.push_back(std::move(capture));
            pos = cur.i;
        } else {
            // Steps over this "pm." only, so that a statement beginning further on in the rejected
            // text is still tried.
            pos += 3;
        }
    }
    return found;
}

std::vector<PostmanRequestScripts> postman_captures(yyjson_val *root) {
    std::vector<PostmanRequestScripts> requests;
    yyjson_val *items = yyjson_obj_get(root, "item");
    if (!yyjson_is_arr(items)) return requests;

    // Folders nest without bound: walk with a stack of open item arrays, in
    // the order in which the import files the requests.
    struct Frame {
        yyjson_arr_iter iter;
        // Each folder has its own copy, so captures of one folder do not reach its siblings.
        std::vector<Capture> inherited;
    };
    std::vector<Frame> stack;
    Frame top{yyjson_arr_iter_with(items), {}};
    scan_event_list(yyjson_obj_get(root, "event"), top.inherited);
    stack.push_back(std::move(top));

    while (!stack.empty()) {
        yyjson_val *element = yyjson_arr_iter_next(&stack.back().iter);
        if (!element) {
            stack.pop_back();
            continue;
        }
        if (!yyjson_is_obj(element) || yyjson_obj_size(element) == 0) continue;
        // Copied before any push: growing the stack may move its frames, so no reference into it
        // may be held across that.
        std::vector<Capture> captures = stack.back().inherited;
        scan_event_list(yyjson_obj_get(element, "event"), captures);
        yyjson_val *children = yyjson_obj_get(element, "item");
        // An element with an item array is treated as a folder, even if it also has a request.
        if (yyjson_is_arr(children)) {
            stack.push_back(Frame{yyjson_arr_iter_with(children), std::move(captures)});
            continue;
        }
        if (yyjson_is_obj(yyjson_obj_get(element, "request")))
            requests.push_back(PostmanRequestScripts{str_member(element, "name", "Request"), std::move(captures)});
    }
    return requests;
}

// Captures are applied in list order, so for a repeated name the request's own is set after those
// of its folders and the collection. A name set twice is also returned twice.
std::vector<std::string> apply_captures(const std::vector<Capture> &captures) {
    std::vector<std::string> names;
    for (const Capture &c : captures) {
        const char *value = api_json_query(c.path.c_str());
        // The query gives JSON text, so an empty string in the response arrives as two quote
        // characters and is still captured.
        if (value[0] == '\0') continue;  // this response has no such value
        if (api_env_set(c.name.c_str(), display_value(value).c_str())) names.push_back(c.name);
    }
    return names;
}

}  // namespace cli
