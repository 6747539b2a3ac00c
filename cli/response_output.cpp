// The status line, headers, verbose lines, write-out text and readable JSON
// of `apiclient request`.
#include "response_output.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include <fmt/core.h>

#include "apiclient.h"
#include "failure.h"
#include "http_status.h"
#include "json_input.h"
#include "request_object.h"
#include "session.h"
#include "terminal.h"
#include "waterfall.h"

namespace cli {

namespace {

// The library's description of the last exchange.
util::Doc exchange_info() { return util::parse_json(api_response_info_json()); }

// Parses the whole description anew on each call and returns the string as its own copy, so
// nothing here points into the document once it is gone.
std::string info_str(const char *key) {
    util::Doc info = exchange_info();
    return util::str_member(info ? yyjson_doc_get_root(info.get()) : nullptr, key);
}

// Takes the length from the value, so a NUL inside the string does not cut it. A null pointer or a
// value that is not a string gives "".
std::string str_of(yyjson_val *v) { return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : ""; }

// Every "name: value" of the last response, in order, names as received.
template <typename F>
void each_response_header(F &&f) {
    // The values read below point into this document, so it must stay alive until the last call of
    // f.
    util::Doc info = exchange_info();
    yyjson_val *lines = info ? yyjson_obj_get(yyjson_doc_get_root(info.get()), "headers") : nullptr;
    // An iterator over a null or non-array value is empty, so f is not called when there are no
    // headers to read.
    yyjson_arr_iter iter = yyjson_arr_iter_with(lines);
    yyjson_val *pair;
    while ((pair = yyjson_arr_iter_next(&iter))) f(str_of(yyjson_arr_get(pair, 0)), str_of(yyjson_arr_get(pair, 1)));
}

// The status line as received; "HTTP <status> <reason>" when there was none
// to read.
std::string status_line() {
    std::string received = info_str("status_line");
    if (!received.empty()) return received;
    int status = api_response_status();
    // An empty reason phrase would leave a blank at the end ("HTTP 599 "), which the loop below
    // trims to "HTTP 599".
    std::string line = fmt::format("HTTP {} {}", status, reason_phrase(status));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values, which a plain char above 0x7F can be; hence the
    // cast to unsigned char first.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Matches by substring and in any case, so "Set-Cookie", "X-Session-Id" and "Proxy-Authorization"
// all count as secret. The words listed must be lower case, since they are compared with the
// lowered name.
bool is_secret_name(const std::string &name) {
    std::string n = lower(name);
    for (const char *word : {"authorization", "cookie", "token", "secret", "password", "api-key", "apikey",
                             "api_key", "x-auth", "session"})
        if (n.find(word) != std::string::npos) return true;
    return false;
}

// SGR colour of a status: green 2xx, yellow 3xx, red 4xx and 5xx.
const char *status_color(int status) { return status >= 400 ? "31" : status >= 300 ? "33" : "32"; }

std::string colored(const std::string &text, const char *sgr, bool on) {
    return on ? fmt::format("\033[{}m{}\033[0m", sgr, text) : text;
}

}  // namespace

std::string response_header(const std::string &wanted) {
    std::string found;
    // Kept apart from found, because the first header may have an empty value; testing
    // found.empty() would let a later header of the same name replace it. The walk cannot stop
    // early, so later matches are passed over.
    bool seen = false;
    each_response_header([&](const std::string &name, const std::string &value) {
        if (!seen && strcasecmp(name.c_str(), wanted.c_str()) == 0) {
            found = value;
            seen = true;
        }
    });
    return found;
}

std::string response_head(std::FILE *out) {
    bool color = out == stdout && color_enabled(stdout);
    // The server's text goes through for_stream before the colour is added; the other way round,
    // the colour sequences would be escaped along with it.
    std::string head =
        colored(for_stream(status_line(), out), status_color(api_response_status()), color) + "\r\n";
    each_response_header([&](const std::string &name, const std::string &value) {
        head += colored(for_stream(name, out), "36", color) + ": " + for_stream(value, out) + "\r\n";
    });
    return head + "\r\n";
}

// Non-secret names and empty values come back unchanged. The rest depends on the header:
// Authorization keeps the word before its first blank ("Bearer abc" gives "Bearer ***", a lone
// "abc" gives "***"), cookies are masked pair by pair, and any other secret name gives just "***".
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
        // Cuts the value at each ';' and leaves the blank after it in the next part, so the
        // spacing survives: Cookie "a=1; b=2" gives "a=***; b=***", and Set-Cookie "sid=x; Path=/"
        // gives "sid=***; Path=/", as only its first part is a cookie.
        size_t start = 0;
        bool first = true;
        // start may equal the size: after a trailing ';' one more, empty part is read, which puts
        // that ';' back into the output.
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

std::string verbose_request_as_sent() {
    std::string head = info_str("request_head");
    std::string out;
    size_t start = 0;
    bool first = true;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        // A last line without CRLF runs to the end of the head; start then lands past the end and
        // the loop stops.
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(start, end - start);
        start = end + 2;
        if (line.empty()) break;
        size_t colon = line.find(':');
        if (!first && colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            size_t value_start = line.find_first_not_of(' ', colon + 1);
            std::string value = value_start == std::string::npos ? "" : line.substr(value_start);
            line = name + ": " + masked_header_value(name, value);
            // Without a value the line is "name:", with no blank after the colon.
            if (value.empty()) line = name + ":";
        }
        out += "> " + for_stderr(line) + "\n";
        first = false;
    }
    // The closing "> " line stands for the blank line that ends a head; with no head recorded the
    // result stays "".
    return out.empty() ? out : out + "> \n";
}

int transfer_curl_code() {
    util::Doc info = exchange_info();
    // yyjson_get_sint gives 0 for a missing member, so without a description the result is 0, the
    // same as for a completed transfer.
    return static_cast<int>(yyjson_get_sint(yyjson_obj_get(info ? yyjson_doc_get_root(info.get()) : nullptr, "curl_code")));
}

std::string verbose_response() {
    std::string out = "< " + colored(for_stderr(status_line()), status_color(api_response_status()),
                                     color_enabled(stderr)) + "\n";
    each_response_header([&](const std::string &name, const std::string &value) {
        out += "< " + for_stderr(name) + ": " + for_stderr(masked_header_value(name, value)) + "\n";
    });
    return out + "< \n";
}

// Expands the format in one pass from left to right. Substituted text goes straight to the output
// and is not scanned again, so a '%' or '\' in a header value or URL stays as it is. The timing is
// parsed once, up front, and shared by the lambdas below.
std::string write_out(const std::string &format, const std::string &method, const std::string &url, int exit_code) {
    util::Timing t = util::parse_timing(api_response_time_json());
    util::Doc info_doc = exchange_info();
    yyjson_val *info = info_doc ? yyjson_doc_get_root(info_doc.get()) : nullptr;
    // Timings are held in milliseconds and printed in seconds with six decimals: 1234.5 gives
    // "1.234500".
    auto seconds = [](double ms) { return fmt::format("{:.6f}", ms / 1000.0); };
    // What a server sent reaches a terminal escaped, as -i shows it.
    auto from_server = [](const std::string &text) { return for_stream(text, stdout); };
    // The value of one variable; false for a name curl has not (or this
    // program does not know).
    auto variable = [&](const std::string &name, std::string &value) {
        int status = api_response_status();
        const struct {
            const char *name;
            double ms;
        } times[] = {{"time_total", t.total_ms},          {"time_namelookup", t.dns_ms},
                     {"time_connect", t.connect_ms},      {"time_appconnect", t.tls_ms},
                     {"time_pretransfer", t.pretransfer_ms}, {"time_starttransfer", t.ttfb_ms},
                     {"time_redirect", t.redirect_ms}};
        for (const auto &row : times)
            if (name == row.name) {
                value = seconds(row.ms);
                return true;
            }
        // The status has at least three digits, so 0 prints as "000". The speed further down is in
        // whole bytes per second: 5000 bytes in 250 ms give 20000, and a total time of 0 gives 0
        // instead of a division by zero.
        if (name == "http_code" || name == "response_code")
            value = fmt::format("{:03d}", status);
        else if (name == "size_download")
            value = std::to_string(t.bytes);
        else if (name == "speed_download")
            value = std::to_string(t.total_ms > 0 ? static_cast<long long>(t.bytes / (t.total_ms / 1000.0)) : 0);
        else if (name == "url_effective") {
            // Falls back to the URL the caller passed when the description names none; the
            // password is masked in either case.
            std::string effective = util::str_member(info, "url");
            value = from_server(mask_url_password(effective.empty() ? url : effective));
        } else if (name == "url")
            value = from_server(mask_url_password(url));
        else if (name == "num_redirects")
            value = std::to_string(yyjson_get_sint(yyjson_obj_get(info, "redirects")));
        else if (name == "http_version")
            value = from_server(util::str_member(info, "http_version"));
        else if (name == "remote_ip")
            value = util::str_member(info, "remote_ip");
        else if (name == "remote_port")
            value = std::to_string(yyjson_get_sint(yyjson_obj_get(info, "remote_port")));
        else if (name == "content_type")
            value = from_server(response_header("content-type"));
        else if (name == "method")
            value = method;
        else if (name == "num_headers") {
            int n = 0;
            each_response_header([&](const std::string &, const std::string &) { ++n; });
            value = std::to_string(n);
        } else if (name == "exitcode")
            value = std::to_string(exit_code);
        else
            return false;
        return true;
    };
    // %{json}: every variable above as one JSON object, numbers as numbers.
    auto json_of_variables = [&] {
        // Each name here must be one that variable() knows, as its result is not checked below: an
        // unknown name would leave an empty raw value and so broken JSON.
        static const char *const kNames[] = {
            "content_type", "exitcode", "http_code", "http_version", "method", "num_headers", "num_redirects",
            "remote_ip", "remote_port", "response_code", "size_download", "speed_download", "time_appconnect",
            "time_connect", "time_namelookup", "time_pretransfer", "time_redirect", "time_starttransfer",
            "time_total", "url", "url_effective"};
        // Names whose values are text and need quoting. The others are written raw, so a new text
        // variable must be added here as well as to kNames.
        static const char *const kStrings[] = {"content_type", "http_version", "method", "remote_ip", "url",
                                               "url_effective"};
        util::MutDoc doc(yyjson_mut_doc_new(nullptr));
        yyjson_mut_val *obj = doc ? yyjson_mut_obj(doc.get()) : nullptr;
        if (!obj) return std::string("{}");
        for (const char *n : kNames) {
            std::string value;
            variable(n, value);
            bool is_string = std::find_if(std::begin(kStrings), std::end(kStrings), [&](const char *s) {
                                 return std::strcmp(s, n) == 0;
                             }) != std::end(kStrings);
            // JSON allows no leading zeros, so the padded "000" of the plain variable is replaced
            // by "0".
            if (std::strcmp(n, "http_code") == 0 || std::strcmp(n, "response_code") == 0)
                value = std::to_string(api_response_status());
            // The key is stored by pointer, which holds because the names are static; the value is
            // a local of this turn of the loop, so it has to be copied into the document.
            yyjson_mut_doc *d = doc.get();
            yyjson_mut_obj_add(obj, yyjson_mut_str(d, n),
                               is_string ? yyjson_mut_strncpy(d, value.data(), value.size())
                                         : yyjson_mut_rawncpy(d, value.data(), value.size()));
        }
        return write_json(obj);
    };
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        // A backslash that ends the format has nothing to escape and is copied further down as an
        // ordinary character. An unknown escape keeps its backslash, so "\q" stays "\q".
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
        // Has to come before the "%{" test and take both characters: "%%{url}" then prints the
        // literal text "%{url}".
        if (format.compare(i, 2, "%%") == 0) {
            out += '%';
            ++i;
            continue;
        }
        // The prefix is 8 characters long, so the name starts at i + 8: in "%header{ETag}" the
        // brace is at 12 and the name has 12 - 8 = 4 characters. Without a closing brace, the '%'
        // is copied by the next test and the rest follows as plain text.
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
        // An unclosed "%{" ends the expansion: everything from the '%' on is copied as typed,
        // escapes included.
        if (close == std::string::npos) {
            out += format.substr(i);
            break;
        }
        std::string name = format.substr(i + 2, close - i - 2);
        // Moves to the closing brace now, so that the loop's own ++i goes on with the character
        // after it, whether or not the name is known.
        i = close;
        std::string value;
        if (name == "json")
            out += json_of_variables();
        else if (variable(name, value))
            out += value;
        else
            print_warning(fmt::format("unknown --write-out variable: '{}'", name));
    }
    return out;
}

namespace {

// Colours JSON text token by token: member names blue, strings green,
// numbers cyan, true/false/null magenta; punctuation and blanks as they are.
std::string color_json(const std::string &text) {
    // Expects text that has already parsed as JSON, as pretty_json() ensures; that is why a simple
    // look at each token's first character is enough to tell its kind. Each branch moves i
    // forward, so the loop ends.
    const char *key = "34", *string = "32", *number = "36", *literal = "35";
    std::string out;
    for (size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c == '"') {
            size_t j = i + 1;
            while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            // Steps over the closing quote. An escape counts as two characters above, so \" does
            // not end the string; the min keeps j within the text if that step went past its end.
            j = std::min(j + 1, text.size());
            size_t k = j;
            while (k < text.size() && std::isspace(static_cast<unsigned char>(text[k]))) ++k;
            // In JSON only a member name is followed by a colon, perhaps after blanks, which tells
            // it from a string value.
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
            // Outside strings, valid JSON has letters at the start of a token only in true, false
            // and null, so the run of letters is the whole word.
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

// Returns false and leaves shown untouched when the body does not parse or cannot be written, so
// the caller still has its own text to show. With format off, parsing serves only as the test and
// the body keeps its own layout.
bool pretty_json(const char *body, size_t len, const Pretty &pretty, std::string &shown) {
    util::Doc doc = util::parse_json(std::string_view(body, len));
    if (!doc) return false;
    std::string text(body, len);
    if (pretty.format) {
        size_t out_len = 0;
        // yyjson allocates this buffer with malloc, so it is copied and then released with free.
        // The text has no newline at its end, hence the one added below.
        char *written = yyjson_write(doc.get(), YYJSON_WRITE_PRETTY_TWO_SPACES, &out_len);
        if (!written) return false;
        text.assign(written, out_len);
        std::free(written);
        text += '\n';
    }
    text = escape_controls(text, true);  // the writer leaves U+0080..U+009F as they are
    // Colouring comes after the escaping, which would otherwise turn the colour sequences
    // themselves into visible text.
    shown = pretty.colors ? color_json(text) : text;
    return true;
}

}  // namespace cli
