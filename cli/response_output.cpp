// The status line, headers, verbose lines, write-out text and readable JSON
// of `apiclient request`.
#include "response_output.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <fmt/core.h>

#include "apiclient.h"
#include "failure.h"
#include "http_status.h"
#include "json.h"
#include "request_object.h"
#include "session.h"
#include "terminal.h"
#include "timing.h"

namespace cli {

namespace {

// Every "name: value" of the last response, in order.
template <typename F>
void each_response_header(F &&f) {
    Doc doc = try_parse_json(api_response_headers_json());
    yyjson_val *headers = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    yyjson_obj_iter iter = yyjson_obj_iter_with(headers);
    yyjson_val *key;
    while ((key = yyjson_obj_iter_next(&iter))) {
        yyjson_val *val = yyjson_obj_iter_get_val(key);
        f(std::string(yyjson_get_str(key), yyjson_get_len(key)),
          yyjson_is_str(val) ? std::string(yyjson_get_str(val), yyjson_get_len(val)) : std::string());
    }
}

std::string status_line() {
    int status = api_response_status();
    std::string line = fmt::format("HTTP {} {}", status, reason_phrase(status));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_secret_name(const std::string &name) {
    std::string n = lower(name);
    for (const char *word : {"authorization", "cookie", "token", "secret", "password", "api-key", "apikey",
                             "api_key", "x-auth", "session"})
        if (n.find(word) != std::string::npos) return true;
    return false;
}

std::string response_header(const std::string &wanted) {
    std::string found;
    bool seen = false;
    each_response_header([&](const std::string &name, const std::string &value) {
        if (!seen && strcasecmp(name.c_str(), wanted.c_str()) == 0) {
            found = value;
            seen = true;
        }
    });
    return found;
}

// SGR colour of a status: green 2xx, yellow 3xx, red 4xx and 5xx.
const char *status_color(int status) { return status >= 400 ? "31" : status >= 300 ? "33" : "32"; }

std::string colored(const std::string &text, const char *sgr, bool on) {
    return on ? fmt::format("\033[{}m{}\033[0m", sgr, text) : text;
}

}  // namespace

std::string response_head(std::FILE *out) {
    bool color = out == stdout && color_enabled(stdout);
    std::string head =
        colored(for_stream(status_line(), out), status_color(api_response_status()), color) + "\r\n";
    each_response_header([&](const std::string &name, const std::string &value) {
        head += colored(for_stream(name, out), "36", color) + ": " + for_stream(value, out) + "\r\n";
    });
    return head + "\r\n";
}

std::string masked_header_value(const std::string &name, const std::string &value) {
    if (!is_secret_name(name) || value.empty()) return value;
    std::string n = lower(name);
    if (n == "authorization" || n == "proxy-authorization") {
        size_t space = value.find(' ');
        return space == std::string::npos ? "***" : value.substr(0, space) + " ***";
    }
    if (n == "cookie" || n == "set-cookie") {
        // name=*** for each cookie; Set-Cookie's attributes stay.
        std::string out;
        size_t start = 0;
        bool first = true;
        while (start <= value.size()) {
            size_t semi = value.find(';', start);
            std::string part = value.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            size_t eq = part.find('=');
            bool mask = n == "cookie" || first;
            out += (first ? "" : ";") + (mask && eq != std::string::npos ? part.substr(0, eq + 1) + "***" : part);
            first = false;
            if (semi == std::string::npos) break;
            start = semi + 1;
        }
        return out;
    }
    return "***";
}

std::string verbose_request(yyjson_val *request, const std::string &method, const std::string &url) {
    std::string shown = mask_url_password(url);
    size_t scheme = shown.find("://");
    size_t host_start = scheme == std::string::npos ? 0 : scheme + 3;
    size_t path_start = shown.find_first_of("/?#", host_start);
    std::string host = shown.substr(host_start, path_start == std::string::npos ? std::string::npos : path_start - host_start);
    size_t at = host.rfind('@');
    if (at != std::string::npos) host = host.substr(at + 1);
    std::string target = path_start == std::string::npos ? "/" : shown.substr(path_start);
    target = target.substr(0, target.find('#'));
    if (target.empty() || target[0] != '/') target = "/" + target;

    std::string out = "> " + for_stderr(method + " " + target) + "\n";
    out += "> Host: " + for_stderr(host) + "\n";
    yyjson_obj_iter iter = yyjson_obj_iter_with(yyjson_obj_get(request, "headers"));
    yyjson_val *key;
    while ((key = yyjson_obj_iter_next(&iter))) {
        yyjson_val *val = yyjson_obj_iter_get_val(key);
        std::string name(yyjson_get_str(key), yyjson_get_len(key));
        if (!yyjson_is_str(val)) continue;  // a header left out
        std::string value = substitute(std::string(yyjson_get_str(val), yyjson_get_len(val)));
        out += "> " + for_stderr(name) + ":" + (value.empty() ? "" : " " + for_stderr(masked_header_value(name, value))) + "\n";
    }
    yyjson_val *auth = yyjson_obj_get(request, "auth");
    std::string type = lower(str_member(auth, "type"));
    if (type == "basic") out += "> Authorization: Basic ***\n";
    if (type == "bearer") out += "> Authorization: Bearer ***\n";
    if (type == "apikey" && lower(str_member(auth, "in", "header")) != "query") {
        std::string name = str_member(auth, "name", str_member(auth, "key", "X-Api-Key"));
        out += "> " + for_stderr(name) + ": ***\n";
    }
    return out + ">\n";
}

std::string verbose_response() {
    std::string out = "< " + colored(for_stderr(status_line()), status_color(api_response_status()),
                                     color_enabled(stderr)) + "\n";
    each_response_header([&](const std::string &name, const std::string &value) {
        out += "< " + for_stderr(name) + ": " + for_stderr(masked_header_value(name, value)) + "\n";
    });
    return out + "<\n";
}

std::string write_out(const std::string &format, const std::string &method, const std::string &url, int exit_code) {
    Timing t = parse_timing(api_response_time_json());
    auto seconds = [](double ms) { return fmt::format("{:.6f}", ms / 1000.0); };
    // What a server sent reaches a terminal escaped, as -i shows it.
    auto from_server = [](const std::string &text) { return for_stream(text, stdout); };
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c == '\\' && i + 1 < format.size()) {
            char e = format[++i];
            if (e == 'n')
                out += '\n';
            else if (e == 'r')
                out += '\r';
            else if (e == 't')
                out += '\t';
            else if (e == '\\')
                out += '\\';
            else
                out += std::string("\\") + e;
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        if (format.compare(i, 2, "%%") == 0) {
            out += '%';
            ++i;
            continue;
        }
        if (format.compare(i, 8, "%header{") == 0) {
            size_t close = format.find('}', i + 8);
            if (close != std::string::npos) {
                out += from_server(response_header(format.substr(i + 8, close - i - 8)));
                i = close;
                continue;
            }
        }
        if (format.compare(i, 2, "%{") != 0) {
            out += c;
            continue;
        }
        size_t close = format.find('}', i + 2);
        if (close == std::string::npos) {
            out += format.substr(i);
            break;
        }
        std::string name = format.substr(i + 2, close - i - 2);
        i = close;
        int status = api_response_status();
        if (name == "http_code" || name == "response_code")
            out += fmt::format("{:03d}", status);
        else if (name == "time_total")
            out += seconds(t.total_ms);
        else if (name == "time_namelookup")
            out += seconds(t.dns_ms);
        else if (name == "time_connect")
            out += seconds(t.connect_ms);
        else if (name == "time_appconnect")
            out += seconds(t.tls_ms);
        else if (name == "time_starttransfer")
            out += seconds(t.ttfb_ms);
        else if (name == "size_download")
            out += std::to_string(t.bytes);
        else if (name == "url_effective" || name == "url")
            out += from_server(mask_url_password(url));
        else if (name == "content_type")
            out += from_server(response_header("content-type"));
        else if (name == "method")
            out += method;
        else if (name == "num_headers") {
            int n = 0;
            each_response_header([&](const std::string &, const std::string &) { ++n; });
            out += std::to_string(n);
        } else if (name == "exitcode")
            out += std::to_string(exit_code);
        else
            print_warning(fmt::format("unknown --write-out variable: '{}'", name));
    }
    return out;
}

namespace {

// Colours JSON text token by token: member names blue, strings green,
// numbers cyan, true/false/null magenta; punctuation and blanks as they are.
std::string color_json(const std::string &text) {
    const char *key = "34", *string = "32", *number = "36", *literal = "35";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, text.size());
            size_t k = j;
            while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
            bool is_key = k < text.size() && text[k] == ':';
            out += fmt::format("\033[{}m{}\033[0m", is_key ? key : string, text.substr(i, j - i));
            i = j;
        } else if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) ||
                                       std::strchr("+-.eE", text[j])))
                ++j;
            out += fmt::format("\033[{}m{}\033[0m", number, text.substr(i, j - i));
            i = j;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) ++j;
            out += fmt::format("\033[{}m{}\033[0m", literal, text.substr(i, j - i));
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace

bool pretty_json(const char *body, size_t len, const Pretty &pretty, std::string &shown) {
    Doc doc = try_parse_json(std::string_view(body, len));
    if (!doc) return false;
    std::string text(body, len);
    if (pretty.format) {
        size_t out_len = 0;
        char *written = yyjson_write(doc.get(), YYJSON_WRITE_PRETTY_TWO_SPACES, &out_len);
        if (!written) return false;
        text.assign(written, out_len);
        std::free(written);
        text += '\n';
    }
    text = escape_controls(text, true);  // the writer leaves U+0080..U+009F as they are
    shown = pretty.colors ? color_json(text) : text;
    return true;
}

}  // namespace cli
