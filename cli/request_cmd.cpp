// `apiclient request`: one request, its body on standard output.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <strings.h>
#include <unistd.h>

#include <fmt/core.h>

#include "apiclient.h"
#include "commands.h"
#include "environment.h"
#include "failure.h"
#include "files.h"
#include "json.h"
#include "options.h"
#include "request_object.h"
#include "session.h"
#include "storage.h"
#include "terminal.h"
#include "timing.h"

namespace cli {
namespace {

struct RequestOptions {
    std::string first;
    std::string second;
    std::vector<std::string> args;  // first, and second when given
    std::vector<std::string> headers;
    std::string data;
    bool has_data = false;
    CommonOptions common;
    std::vector<std::string> queries;
    bool include = false;
    bool timing = false;
};

const char *reason_phrase(int status) {
    switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
    }
}

bool looks_like_object_argument(const std::string &arg) {
    if (arg == "-" || (!arg.empty() && arg[0] == '@')) return true;
    size_t first = arg.find_first_not_of(" \t\r\n");
    return first != std::string::npos && (arg[first] == '{' || arg[first] == '[');
}

// The request object from the arguments: an object (text, @FILE or -), a URL
// alone, or METHOD URL; then -H and -d on top.
std::string build_request_object(const RequestOptions &o) {
    MutDoc doc(yyjson_mut_doc_new(nullptr));
    if (!doc) throw std::bad_alloc();
    yyjson_mut_doc *d = doc.get();
    yyjson_mut_val *root = nullptr;
    Doc source;

    if (o.args.size() == 1 && looks_like_object_argument(o.args[0])) {
        const std::string &arg = o.args[0];
        std::string where = arg == "-" ? " on standard input" : arg[0] == '@' ? " in '" + arg.substr(1) + "'" : "";
        source = parse_json(read_argument_text(arg), "the request object" + where);
        yyjson_val *src = yyjson_doc_get_root(source.get());
        if (!yyjson_is_obj(src))
            throw Failure(kExitInput, fmt::format("the request object{} must be a JSON object", where));
        root = yyjson_val_mut_copy(d, src);
    } else {
        root = yyjson_mut_obj(d);
        if (!root) throw std::bad_alloc();
        // Like curl: a URL alone is a GET, or a POST when -d gives a body.
        std::string method = o.args.size() == 2 ? o.args[0] : o.has_data ? "POST" : "GET";
        const std::string &url = o.args.back();
        yyjson_mut_obj_add_strncpy(d, root, "method", method.data(), method.size());
        yyjson_mut_obj_add_strncpy(d, root, "url", url.data(), url.size());
    }
    if (!root) throw std::bad_alloc();
    yyjson_mut_doc_set_root(d, root);

    if (!o.headers.empty()) {
        yyjson_mut_val *headers = yyjson_mut_obj_get(root, "headers");
        if (!yyjson_mut_is_obj(headers)) {
            yyjson_mut_obj_remove_key(root, "headers");
            headers = yyjson_mut_obj(d);
            yyjson_mut_obj_add_val(d, root, "headers", headers);
        }
        for (const std::string &line : o.headers) {
            size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                throw Failure(kExitUsage, fmt::format("-H expects 'Name: value', got '{}'", line));
            std::string name = line.substr(0, colon);
            size_t value_start = line.find_first_not_of(' ', colon + 1);
            std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
            // -H replaces a header of the same name (names ignore case).
            yyjson_mut_obj_iter iter = yyjson_mut_obj_iter_with(headers);
            yyjson_mut_val *key;
            while ((key = yyjson_mut_obj_iter_next(&iter)))
                if (strcasecmp(yyjson_mut_get_str(key), name.c_str()) == 0) yyjson_mut_obj_iter_remove(&iter);
            yyjson_mut_obj_add(headers, yyjson_mut_strncpy(d, name.data(), name.size()),
                               yyjson_mut_strncpy(d, value.data(), value.size()));
        }
    }
    if (o.has_data) {
        yyjson_mut_obj_remove_key(root, "body");
        yyjson_mut_obj_add_strncpy(d, root, "body", o.data.data(), o.data.size());
    }
    return write_json(d);
}

void print_head() {
    int status = api_response_status();
    std::string line = fmt::format("HTTP {} {}", status, reason_phrase(status));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    fmt::print(stderr, "{}\n", line);
    Doc doc = try_parse_json(api_response_headers_json());
    yyjson_val *headers = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    yyjson_obj_iter iter = yyjson_obj_iter_with(headers);
    yyjson_val *key;
    while ((key = yyjson_obj_iter_next(&iter))) {
        yyjson_val *val = yyjson_obj_iter_get_val(key);
        fmt::print(stderr, "{}: {}\n", yyjson_get_str(key), yyjson_is_str(val) ? yyjson_get_str(val) : "");
    }
    fmt::print(stderr, "\n");
}

int run_request(const RequestOptions &o) {
    std::string object_text = build_request_object(o);
    Doc request = parse_json(object_text, "the request object");
    yyjson_val *root = yyjson_doc_get_root(request.get());

    check_common_options(o.common);
    Session session(o.common.no_history ? "" : prepare_storage(o.common.storage), !o.common.no_history);
    apply_environment(o.common.env_file, o.common.sets);

    std::string method = str_member(root, "method", "GET");
    std::string url = str_member(root, "url");  // recorded as written, placeholders and all
    std::string prepared = prepare_request(root, o.common.request);
    int ok = api_request(prepared.c_str());
    std::fill(prepared.begin(), prepared.end(), '\0');  // it may carry resolved credentials
    bool transfer_ran = parse_timing(api_response_time_json()).present;
    if (transfer_ran) session.record(method, url);
    if (!ok) throw Failure(transfer_ran ? kExitFailed : kExitInput, library_error("api_request failed"));

    if (o.include) print_head();

    int status = kExitOk;
    if (!o.queries.empty()) {
        for (const std::string &path : o.queries) {
            const char *value = api_json_query(path.c_str());
            if (value[0] == '\0') {
                print_error(library_error("query found nothing"));
                status = kExitFailed;
                continue;
            }
            fmt::print(stdout, "{}\n", display_value(value));
        }
    } else if (g_response_body_len > 0) {
        std::fwrite(g_response_body, 1, g_response_body_len, stdout);
        // Keep a following drawing off the body's last line on a terminal.
        if (o.timing && ::isatty(STDOUT_FILENO) && g_response_body[g_response_body_len - 1] != '\n')
            std::fputc('\n', stdout);
    }
    std::fflush(stdout);

    if (o.timing) {
        int width = std::clamp(terminal_columns() - 34, 20, 60);
        fmt::print(stderr, "{}", draw_waterfall(parse_timing(api_response_time_json()), width,
                                               utf8_locale() && stderr_is_terminal()));
    }
    return status;
}

}  // namespace

void add_request_command(CLI::App &app, Runner &selected) {
    auto o = std::make_shared<RequestOptions>();
    CLI::App *sub = app.add_subcommand("request", "Perform one request; its body goes to standard output");
    sub->footer(
        "REQUEST is a request object (JSON text, @FILE, or - for standard input), a URL (GET, or\n"
        "POST with -d), or METHOD URL. Examples:\n"
        "  apiclient request GET http://127.0.0.1:8080/users -H 'Accept: application/json'\n"
        "  apiclient request '{\"url\":\"{{base}}/users\",\"method\":\"POST\",\"body\":\"{}\",\"body_type\":\"json\"}' --set base=http://127.0.0.1:8080\n"
        "  apiclient request @login.json --env env.json --query $.token\n");
    sub->add_option("REQUEST", o->first, "request object, URL, or the METHOD of METHOD URL")
        ->required()
        ->type_name("");
    CLI::Option *url = sub->add_option("URL", o->second, "the URL of METHOD URL")->type_name("");
    repeatable(sub->add_option("-H,--header", o->headers, "header 'Name: value' (repeatable; replaces one of the same name)")
                   ->type_name("HEADER"));
    CLI::Option *data = sub->add_option("-d,--data", o->data, "request body (text, sent as given)")->type_name("BODY");
    repeatable(sub->add_option("--query", o->queries,
                               "print the value at PATH of the JSON response instead of the body (repeatable; "
                               "$.a.b[0], /a/b/0 or a member name; strings print without quotes)")
                   ->type_name("PATH"));
    sub->add_flag("-i,--include", o->include, "status line and response headers first (standard error)");
    sub->add_flag("--timing", o->timing, "draw the timing waterfall on standard error");
    add_common_options(sub, o->common, kRequestOptionGroups, "-m,--timeout,--max-time");
    sub->callback([o, data, url, &selected] {
        o->has_data = data->count() > 0;
        o->args = {o->first};
        if (url->count() > 0) o->args.push_back(o->second);
        selected = [o] { return run_request(*o); };
    });
}

}  // namespace cli
