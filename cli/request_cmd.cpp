// `apiclient request`: one request with curl's options and httpie's items;
// its body on standard output.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <exception>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/core.h>

#include "apiclient.h"
#include "command_variables.h"
#include "commands.h"
#include "cookie_file.h"
#include "failure.h"
#include "host_files.h"
#include "http_status.h"
#include "json_input.h"
#include "options.h"
#include "request_object.h"
#include "request_options.h"
#include "response_output.h"
#include "session.h"
#include "storage.h"
#include "suggest.h"
#include "terminal.h"
#include "waterfall.h"

namespace cli {
namespace {

// Declares the subcommand's options and performs the request they describe. Parsing only fills a
// shared RequestOptions; the subcommand's callback sorts the leftover words and hands a function
// back through selected, and run_request() does the work when that function is called. It checks
// the options, builds and prepares the request object, sends it with api_request() and then reads
// the response through the library's own functions and globals, so the order of these steps
// matters. The body goes to standard output or the -o file, while the -v headers and the waterfall
// go to standard error.
void check_request_options(const RequestOptions &o) {
    if (o.has_max_redirs && o.max_redirs < 0) throw Failure(kExitUsage, "--max-redirs must be 0 or more");
    // The > 0 test is false for NaN as well, and isfinite() turns away infinity, so the comparison
    // with the maximum below sees an ordinary number.
    if (o.has_connect_timeout && !(o.connect_timeout > 0 && std::isfinite(o.connect_timeout)))
        throw Failure(kExitUsage, "--connect-timeout must be greater than 0");
    // In milliseconds 2147483 seconds still fits an int, while 2147484 seconds would be
    // 2147484000, above INT_MAX (2147483647).
    if (o.has_connect_timeout && o.connect_timeout > kMaxTimeoutSeconds)
        throw Failure(kExitUsage, fmt::format("--connect-timeout must be at most {} seconds", kMaxTimeoutSeconds));
    // The empty name stands for an option that was not given; pretty_of() then chooses by the
    // output.
    static const char *const kPretty[] = {"", "none", "format", "colors", "all"};
    if (std::find_if(std::begin(kPretty), std::end(kPretty), [&](const char *p) { return o.pretty == p; }) ==
        std::end(kPretty))
        throw Failure(kExitUsage, "--pretty must be none, format, colors or all");
}

// -O's file name, as curl takes it: the last segment of the URL's path
// (query and fragment left out; a backslash also ends a segment); "" when
// there is none ("." and ".." name a directory).
std::string remote_file_name(const std::string &url) {
    std::string rest = url.substr(0, url.find_first_of("?#"));
    size_t scheme = rest.find("://");
    rest = scheme == std::string::npos ? rest : rest.substr(scheme + 3);
    size_t path = rest.find('/');
    if (path == std::string::npos) return "";
    rest = rest.substr(path);
    std::string name = rest.substr(rest.find_last_of("/\\") + 1);
    return name == "." || name == ".." ? "" : name;
}

// --pretty, or by the output: all on a terminal, none elsewhere. Colours
// also yield to --color off and NO_COLOR.
Pretty pretty_of(const RequestOptions &o) {
    std::string p = o.pretty.empty() ? (stdout_is_terminal() ? "all" : "none") : o.pretty;
    Pretty pretty;
    pretty.format = p == "format" || p == "all";
    // A NO_COLOR that is set but empty does not turn colours off.
    const char *no_color = std::getenv("NO_COLOR");
    pretty.colors = (p == "colors" || p == "all") && o.common.color != "off" && !(no_color && no_color[0]);
    return pretty;
}

// --max-filesize as curl reads it: bytes, or a number with k, M or G
// (powers of 1024); 0 takes a body of any size.
long long max_filesize_of(const std::string &text) {
    static const char kSuffixes[] = "kKmMgG";
    size_t digits = text.find_first_not_of("0123456789");
    long long scale = 1;
    if (digits != std::string::npos && digits + 1 == text.size() && std::strchr(kSuffixes, text[digits]))
        scale = 1LL << (10 * (1 + (std::strchr(kSuffixes, text[digits]) - kSuffixes) / 2));
    else if (digits != std::string::npos)
        digits = 0;  // refused below
    std::string number = text.substr(0, digits);
    errno = 0;
    char *end = nullptr;
    unsigned long long n = number.empty() ? 0 : std::strtoull(number.c_str(), &end, 10);
    if (number.empty() || errno == ERANGE || n > static_cast<unsigned long long>(LLONG_MAX / scale))
        throw Failure(kExitUsage, fmt::format("--max-filesize must be a number of bytes (k, M or G allowed): '{}'", text));
    return static_cast<long long>(n) * scale;
}

// The output file of -o, created at its first byte (or when closed, for an
// empty body), as curl creates it; stdout for none or "-".
// A file that cannot be written fails with failure_status: curl's 23 for
// the body, the program's own 3 for the files of -D and -c.
class Output {
public:
    explicit Output(const std::string &path, int failure_status = kExitInput)
        : path_(path), to_file_(!path.empty() && path != "-"), failure_status_(failure_status) {}
    ~Output() {
        if (file_) std::fclose(file_);
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    std::FILE *stream() {
        if (to_file_ && !file_) {
            file_ = std::fopen(path_.c_str(), "wb");
            if (!file_)
                throw Failure(failure_status_, fmt::format("cannot write '{}': {}", path_, std::strerror(errno)));
        }
        return to_file_ ? file_ : stdout;
    }
    bool to_file() const { return to_file_; }
    bool created() const { return file_ != nullptr; }
    const std::string &path() const { return path_; }
    void write(const char *data, size_t len) {
        if (len > 0 && std::fwrite(data, 1, len, stream()) != len)
            throw Failure(failure_status_, fmt::format("cannot write '{}'", to_file_ ? path_ : "standard output"));
        written_ += len;
    }
    void write(const std::string &s) { write(s.data(), s.size()); }
    // Bytes written so far.
    unsigned long long written() const { return written_; }
    // Empties the file for a new attempt (it is created again at its first byte).
    void restart() {
        close();
        written_ = 0;
    }
    void close() {
        if (!to_file_) {
            std::fflush(stdout);
            return;
        }
        stream();
        int rc = std::fclose(file_);
        file_ = nullptr;
        if (rc != 0) throw Failure(failure_status_, fmt::format("cannot write '{}': {}", path_, std::strerror(errno)));
    }

private:
    std::string path_;
    bool to_file_ = false;
    std::FILE *file_ = nullptr;
    unsigned long long written_ = 0;
    int failure_status_ = kExitInput;
};

// -D: the response heads as received, one after the other as the transfers
// and tries come, into FILE (created at the first) or standard output for
// "-".
class HeadDump {
public:
    explicit HeadDump(const std::string &path) : file_(path), active_(!path.empty()) {}
    void write() {
        if (active_) file_.write(response_head(file_.stream()));
    }
    void close() {
        if (active_ && file_.created()) file_.close();
    }

private:
    Output file_;
    bool active_;
};

// --retry's waits, as curl's: 1 s doubling up to 10 minutes without
// --retry-delay; a Retry-After in seconds takes the place of one.
constexpr long kRetryFirstDelayMs = 1000;
constexpr long kRetryMaxDelayMs = 600 * 1000;

long retry_after_ms(long delay_ms) {
    std::string after = response_header("Retry-After");
    if (after.empty() || after.size() > 6 || after.find_first_not_of("0123456789") != std::string::npos) return delay_ms;
    return std::min(std::stol(after) * 1000L, kRetryMaxDelayMs);
}

// What makes a finished attempt worth another under --retry, as curl 7.88
// judges it: a timeout or a name not resolved, or a status of 408, 429, 500,
// 502, 503 or 504 (also one that --fail refused); "" for none.
std::string transient_problem(int ok, bool refused) {
    if (!ok && !refused) {
        int code = transfer_curl_code();
        return code == 28 || code == 6 || code == 5 ? "timeout" : "";
    }
    int status = api_response_status();
    for (int transient : {408, 429, 500, 502, 503, 504})
        if (status == transient) return fmt::format("HTTP error {}", status);
    return "";
}

// Whether the body goes out as it arrives: nothing needs it whole (no
// --query, no pretty-printing, no escaping for a terminal; the history keeps
// no body).
bool streams_body(const RequestOptions &o) {
    if (!o.queries.empty() || o.head) return false;
    if (!o.output.empty() && o.output != "-") return true;
    Pretty pretty = pretty_of(o);
    return !stdout_is_terminal() && !pretty.format && !pretty.colors;
}

// The body streamed into the output: what goes before it (-v's response,
// -i's head) at its first byte; a status that --fail refuses stops the
// transfer there, before any byte is written.
class BodyStream {
public:
    BodyStream(Output &out, HeadDump &dump, const RequestOptions &o) : out_(out), dump_(dump), o_(o) {}

    // The library's writer: no exception crosses into the library; the
    // first one is kept for rethrow().
    static size_t write(const char *data, size_t len, void *userdata) {
        auto *self = static_cast<BodyStream *>(userdata);
        try {
            if (!self->begin()) return 0;
            self->out_.write(data, len);
            return len;
        } catch (...) {
            self->error_ = std::current_exception();
            return 0;
        }
    }
    // Before the first byte; false when --fail refuses the status.
    bool begin() {
        if (started_) return true;
        started_ = true;
        if (o_.verbose) fmt::print(stderr, "{}{}", verbose_request_as_sent(), verbose_response());
        dump_.write();
        refused_ = o_.fail && api_response_status() >= 400;
        if (refused_) return false;
        if (o_.include) out_.write(response_head(out_.stream()));
        return true;
    }
    bool started() const { return started_; }
    bool error() const { return static_cast<bool>(error_); }
    bool refused() const { return refused_; }
    void rethrow() const {
        if (error_) std::rethrow_exception(error_);
    }

private:
    Output &out_;
    HeadDump &dump_;
    const RequestOptions &o_;
    bool started_ = false;
    bool refused_ = false;
    std::exception_ptr error_;
};

// The exit status and message of a failed transfer; a file that got part of
// the body says how much of it.
// A failed transfer exits with libcurl's code, as curl does (7 refused, 28
// timeout, 60 certificate...); libcurl's 2 (failed initialisation) would
// read as a usage error here and exits 1, and a failure that libcurl did
// not report (0) exits 1 too.
int curl_exit_status(int code) { return code <= 0 || code == kExitUsage ? kExitFailed : code; }

Failure transfer_failure(const Output &out, const RequestOptions &o) {
    if (o.verbose) fmt::print(stderr, "{}", verbose_request_as_sent());
    std::string message = library_error("api_request failed");
    bool too_large = message.rfind("api_request: response larger than ", 0) == 0;
    if (too_large && o.max_filesize.empty()) message += " (--max-filesize sets the bound)";
    if (out.created())
        message += fmt::format("; '{}' holds the {} bytes written before", out.path(), out.written());
    return Failure(too_large ? kExitFileSize : curl_exit_status(transfer_curl_code()), message);
}

// Picks one of three forms for standard output: pretty JSON, text with control bytes escaped, or
// the bytes as received.
void write_body(Output &out, const RequestOptions &o) {
    const char *body = g_response_body ? g_response_body : "";
    size_t len = g_response_body ? g_response_body_len : 0;
    // A file named with -o gets the bytes as received, whatever --pretty says. Leaving on an empty
    // body also keeps body[len - 1] below within range.
    if (out.stream() != stdout || len == 0) {
        out.write(body, len);
        return;
    }
    std::string shown;
    Pretty pretty = pretty_of(o);
    // A body that pretty_json() does not take, or one shown with --pretty none, falls through to
    // the plain forms.
    if ((pretty.format || pretty.colors) && pretty_json(body, len, pretty, shown)) {
        out.write(shown);
    } else if (stdout_is_terminal()) {
        // Escape sequences in the body would otherwise act on the terminal instead of being seen.
        out.write(escape_controls(std::string_view(body, len), true));
    } else {
        // A pipe or redirect gets the bytes unchanged and no added newline, so the result has the
        // length of the response body.
        out.write(body, len);
        return;
    }
    // Keep what follows off the body's last line on a terminal.
    if (stdout_is_terminal() && body[len - 1] != '\n' && (shown.empty() || shown.back() != '\n')) out.write("\n");
}

// What the transfers of one call share: the history, the -w format, the
// -D file and the settings of every request.
struct Call {
    Session &session;
    const std::string &format;
    HeadDump &dump;
    RequestSettings settings;
};

// How a transfer ended, for -w and -c after it (also when it failed).
struct TransferEnd {
    bool started = false;  // the library was asked for it
    std::string method, url;
};

// One transfer of the call: its request, body, head and the rest. Throws
// Failure; end.started says whether the request was asked for (a failure
// before it ends the call, as curl stops at a URL it cannot set up).
int run_transfer(const RequestOptions &given, BuiltRequest built, Call &call, TransferEnd &end) {
    RequestOptions o = given;  // -O sets the output below
    util::Doc request = parse_json(built.object, "the request object");
    yyjson_val *root = yyjson_doc_get_root(request.get());
    RequestSettings settings = call.settings;
    std::string url = resolved_url(root);
    end.method = built.method;
    end.url = url;
    if (o.remote_name) {
        o.output = remote_file_name(url);
        // curl's exit status for it (23, a failed write), before any request.
        if (o.output.empty())
            throw Failure(kExitWriteError,
                          fmt::format("-O: '{}' has no file name (the last segment of its path is empty)", url));
    }
    // -b: the name=value pieces, then what the cookie files hold for the URL.
    std::vector<std::string> cookies = built.cookies;
    for (const std::string &file : built.cookie_files) {
        std::string picked = cookies_for_url(read_file(file), url, static_cast<int64_t>(ac_now_secs()));
        if (!picked.empty()) cookies.push_back(picked);
    }
    for (const std::string &c : cookies) settings.cookie += (settings.cookie.empty() ? "" : "; ") + c;
    std::string prepared = prepare_request(root, settings);
    Output out(o.output, kExitWriteError);
    std::optional<BodyStream> stream;
    bool streamed = streams_body(o);
    int ok = 0;
    bool transfer_ran = false;
    long delay_ms = o.has_retry_delay ? o.retry_delay * 1000L : kRetryFirstDelayMs;
    end.started = true;
    for (int attempt = 0;; ++attempt) {
        stream.emplace(out, call.dump, o);
        ok = streamed ? api_request_stream(prepared.c_str(), &BodyStream::write, &*stream)
                      : api_request(prepared.c_str());
        transfer_ran = util::parse_timing(api_response_time_json()).present;
        if (transfer_ran) call.session.record(built.method, built.url);
        std::string problem = attempt < o.retry && !stream->error() ? transient_problem(ok, stream->refused()) : "";
        if (problem.empty()) break;
        long wait_ms = retry_after_ms(delay_ms);
        print_warning(fmt::format("{}: will retry in {} seconds, {} {} left", problem, wait_ms / 1000.0,
                                  o.retry - attempt, o.retry - attempt == 1 ? "retry" : "retries"));
        // A file starts again; what went to standard output stays, as curl leaves it.
        if (out.created()) out.restart();
        std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
        if (!o.has_retry_delay) delay_ms = std::min(delay_ms * 2, kRetryMaxDelayMs);
    }
    std::fill(prepared.begin(), prepared.end(), '\0');  // it may carry resolved credentials
    stream->rethrow();
    if (!ok && !stream->refused()) {
        if (!transfer_ran) throw Failure(kExitInput, library_error("api_request failed"));
        throw transfer_failure(out, o);
    }
    // An empty body was never streamed: -v, and -i's head unless --fail
    // refuses the status, all the same.
    if (streamed)
        stream->begin();
    else if (o.verbose)
        fmt::print(stderr, "{}{}", verbose_request_as_sent(), verbose_response());
    if (!streamed) call.dump.write();

    int status = api_response_status();
    if (o.fail && status >= 400) throw Failure(kExitHttpError, fmt::format("the server answered {}", status_text(status)));

    int exit_status = kExitOk;
    if (!streamed) {
        if (o.include || o.head) out.write(response_head(out.stream()));
        if (!o.queries.empty()) {
            for (const std::string &path : o.queries) {
                const char *value = api_json_query(path.c_str());
                if (value[0] == '\0') {
                    print_error(library_error("query found nothing"));
                    exit_status = kExitFailed;
                    continue;
                }
                out.write(for_stream(display_value(value), out.stream(), true) + "\n");
            }
        } else if (!o.head) {
            write_body(out, o);
        }
    }
    out.close();
    if (o.timing) {
        int width = std::clamp(terminal_columns() - 34, 20, 60);
        fmt::print(stderr, "{}", draw_waterfall(util::parse_timing(api_response_time_json()), width,
                                               utf8_locale() && stderr_is_terminal()));
    }
    return exit_status;
}

// After each transfer that was asked for, done or failed, as curl writes
// them: -w's text, then -c's cookie file.
void after_transfer(const RequestOptions &o, const Call &call, const TransferEnd &end, int status) {
    if (!call.format.empty()) {
        fmt::print(stdout, "{}", write_out(call.format, end.method, end.url, status));
        std::fflush(stdout);
    }
    if (!o.cookie_jar.empty()) {
        Output jar(o.cookie_jar);
        jar.write(cookie_jar_text(api_cookies_json()));
        jar.close();
    }
}

// The call: one transfer per URL (or the request object), in order, each
// with the -o or -O of its place; the exit status is the last transfer's,
// as curl's.
int run_request(const RequestOptions &given) {
    if (!given.unknown_option.empty()) throw Failure(kExitUsage, given.unknown_option);
    check_common_options(given.common);
    check_request_options(given);
    if (given.silent && !given.show_error) silence_messages();
    long long max_bytes = -1;
    if (!given.max_filesize.empty()) max_bytes = max_filesize_of(given.max_filesize);
    RequestLine line = parse_request_line(given);
    size_t transfers = line.object.empty() ? line.urls.size() : 1;
    BuiltRequest first = build_request(given, line, 0);
    // -w @FILE reads the format from a file, -w @- from standard input.
    std::string format = given.write_out;
    if (format == "@-")
        format = read_stdin();
    else if (format.size() > 1 && format[0] == '@')
        format = read_file(format.substr(1));

    Session session(given.common.no_history ? "" : prepare_storage(given.common.storage), !given.common.no_history);
    apply_environment(given.common.env_file, given.common.sets);
    HeadDump dump(given.dump_header);
    Call call{session, format, dump, given.common.request};
    if (given.has_connect_timeout) call.settings.connect_timeout_s = given.connect_timeout;
    call.settings.max_response_bytes = max_bytes;
    if (given.outputs.size() > transfers) print_warning("more -o and -O than URLs: the last ones name no transfer");

    int status = kExitOk;
    for (size_t i = 0; i < transfers; ++i) {
        RequestOptions o = given;
        if (i < given.outputs.size()) {
            o.remote_name = given.outputs[i].remote;
            o.output = given.outputs[i].path;
        }
        TransferEnd end;
        try {
            status = run_transfer(o, i == 0 ? std::move(first) : build_request(given, line, i), call, end);
        } catch (const Failure &f) {
            if (!end.started) throw;
            print_error(f.what());
            status = f.status();
        }
        after_transfer(o, call, end, status);
    }
    dump.close();
    return status;
}

// The data options append to one list. trigger_on_parse() runs the function at each occurrence as
// it is met, so "-d a --data-binary b -d c" keeps the order a, b, c; otherwise CLI11 would call
// the functions option by option after parsing. allow_extra_args(false) stops -d from taking the
// URL after its value as more data.
CLI::Option *data_option(CLI::App *sub, const std::shared_ptr<RequestOptions> &o, const char *names,
                         DataPiece::Kind kind, const char *help) {
    return sub
        ->add_option_function<std::string>(
            names, [o, kind](const std::string &v) { o->data.push_back(DataPiece{kind, v}); }, help)
        ->trigger_on_parse()
        ->allow_extra_args(false)
        ->type_name("DATA");
}

}  // namespace

void add_request_command(CLI::App &app, Runner &selected) {
    auto o = std::make_shared<RequestOptions>();
    CLI::App *sub = app.add_subcommand(
        "request", "Perform one request ([METHOD] URL [ITEM...], or a request object), or one per URL as curl does; the bodies go to standard output");
    sub->footer(
        "ARGS: [METHOD] URL [ITEM...], [METHOD] URL URL..., or a request object (JSON text, @FILE,\n"
        "or - for standard input) [ITEM...]. ITEMs as httpie: name=value and name:=json members of\n"
        "a JSON body, Header:value headers, name==value query parameters; after the URL any other\n"
        "word is a further URL (items go with one URL only). Examples:\n"
        "  apiclient request http://127.0.0.1:8080/users -H 'Accept: application/json' -i\n"
        "  apiclient request POST http://127.0.0.1:8080/users name=ada age:=36 X-Token:abc\n"
        "  apiclient request -X PUT -d @body.txt -u ada:secret -L -w '%{http_code}\\n' http://127.0.0.1:8080/x\n"
        "  apiclient request '{\"url\":\"{{base}}/users\",\"method\":\"POST\",\"body\":\"{}\",\"body_type\":\"json\"}' --set base=http://127.0.0.1:8080\n"
        "  apiclient request @login.json --env env.json --query $.token\n"
        "  apiclient request -o users.json -O http://127.0.0.1:8080/users http://127.0.0.1:8080/files/logo.png\n");
    // The words that are not options are taken as they are (no "[a,b]"
    // splitting of a request object such as [1] or a URL such as [::1]).
    sub->allow_extras();
    sub->add_option("-X,--request", o->method, "method to send (any HTTP token)")->type_name("METHOD");
    repeatable(sub->add_option("-H,--header", o->headers,
                               "header 'Name: value' (repeatable; two of one name send both; 'Name:' removes a "
                               "default header; @FILE reads one per line)")
                   ->type_name("HEADER"));
    data_option(sub, o, "-d,--data,--data-ascii", DataPiece::ascii,
                "body text (form-encoded Content-Type); @FILE reads a file without its line breaks, @- "
                "standard input; repeated pieces are joined with &");
    data_option(sub, o, "--data-binary", DataPiece::binary, "body as given; @FILE reads a file as it is");
    data_option(sub, o, "--data-urlencode", DataPiece::urlencode,
                "body piece percent-encoded: content, name=content, @FILE or name@FILE");
    data_option(sub, o, "--json", DataPiece::json,
                "JSON body (with Content-Type and Accept: application/json); @FILE reads a file");
    repeatable(sub->add_option("-F,--form", o->forms,
                               "multipart part name=value, name=@FILE[;type=TYPE][;filename=NAME] or name=<FILE "
                               "(repeatable)")
                   ->type_name("PART"));
    repeatable(sub->add_option("-T,--upload-file", o->upload_files,
                               "send FILE as the body with PUT (unless -X); a URL ending in / gets the file's "
                               "name; repeated, one for each URL in order")
                   ->type_name("FILE"));
    sub->add_option("-u,--user", o->user, "credentials user:password (basic auth, or digest with --digest)")
        ->type_name("USER:PASS");
    sub->add_flag("--digest", o->digest, "use HTTP digest authentication for -u");
    sub->add_flag("--basic", [o](std::int64_t) { o->digest = false; }, "use HTTP basic authentication for -u (default)");
    // -o and -O pair with the URLs in the order given.
    sub->add_option_function<std::string>(
           "-o,--output", [o](const std::string &v) { o->outputs.push_back(OutputName{false, v}); },
           "write the body to FILE instead of standard output; repeated, one for each URL in order")
        ->trigger_on_parse()
        ->allow_extra_args(false)
        ->type_name("FILE");
    sub->add_flag_function(
           "-O,--remote-name", [o](std::int64_t) { o->outputs.push_back(OutputName{true, ""}); },
           "write the body to the file named by the URL's last path segment, in this directory; repeated as -o")
        ->trigger_on_parse();
    sub->add_option("-D,--dump-header", o->dump_header,
                    "write the status line and response headers, as received, to FILE (- for standard output)")
        ->type_name("FILE");
    sub->add_flag("-L,--location", o->location, "follow redirects (not followed without it)");
    sub->add_option("--max-redirs", o->max_redirs, "follow at most NUM redirects (default 50)")->type_name("NUM");
    sub->add_flag("-I,--head", o->head, "send HEAD and print the status line and headers");
    sub->add_flag("-i,--include", o->include, "status line and response headers before the body, in the output");
    sub->add_flag("-v,--verbose", o->verbose, "request and response headers on standard error ('>' and '<')");
    sub->add_flag("-s,--silent", o->silent, "no error messages");
    sub->add_flag("-S,--show-error", o->show_error, "error messages even with -s");
    sub->add_option("-w,--write-out", o->write_out,
                    "print FORMAT after the transfer: %{http_code}, %{time_total}, %{time_connect}, "
                    "%{time_starttransfer}, %{size_download}, %{url_effective}, %header{name}... (@FILE reads it)")
        ->type_name("FORMAT");
    sub->add_flag("--compressed", o->compressed, "ask for a compressed body (always done; bodies are decoded)");
    add_common_options(sub, o->common, kRequestOptionGroups, "-m,--timeout,--max-time");
    sub->add_option("--connect-timeout", o->connect_timeout, "give up connecting after SECONDS (fractions allowed)")
        ->type_name("SECONDS");
    sub->add_option("-A,--user-agent", o->user_agent, "User-Agent header")->type_name("NAME");
    sub->add_option("-e,--referer", o->referer, "Referer header")->type_name("URL");
    sub->add_flag("-G,--get", o->get, "send the -d data as the URL's query, with GET");
    sub->add_flag("--path-as-is", o->path_as_is, "send the URL's path as written, its /./ and /../ kept");
    sub->add_option("-x,--proxy", o->proxy, "send the request through the proxy [PROTOCOL://]HOST[:PORT] (\"\" for none)")
        ->type_name("PROXY");
    // --url keeps its place among the words (curl's URLs go in command-line
    // order): the count of words before it, which leaves out "--" as args does.
    sub->add_option_function<std::string>(
           "--url", [o, sub](const std::string &v) { o->urls.push_back(UrlOption{sub->remaining_size(), v}); },
           "a URL, as a word of the command line gives it; repeated for several URLs, in order")
        ->trigger_on_parse()
        ->allow_extra_args(false)
        ->type_name("URL");
    repeatable(sub->add_option("-b,--cookie", o->cookies, "send cookies 'name=value[; name2=value2]', or those of a cookie FILE (Netscape format) for the URL (repeatable)")
                   ->type_name("DATA"));
    sub->add_option("-c,--cookie-jar", o->cookie_jar,
                    "write the cookies the responses set to FILE, in curl's Netscape format (- for standard output)")
        ->type_name("FILE");
    sub->add_flag("-f,--fail", o->fail, "exit 22 without the body on a status of 400 or more");
    sub->add_option("--pretty", o->pretty,
                    "JSON body: none, format (indented), colors, all (default all on a terminal, none elsewhere)")
        ->type_name("HOW");
    repeatable(sub->add_option("--query", o->queries,
                               "print the value at PATH of the JSON response instead of the body (repeatable; "
                               "$.a.b[0], /a/b/0 or a member name; strings print without quotes)")
                   ->type_name("PATH"));
    sub->add_flag("--timing", o->timing, "draw the timing waterfall on standard error");
    sub->add_option("--retry", o->retry,
                    "try again up to NUM times after a timeout or a status of 408, 429, 500, 502, 503 or 504")
        ->type_name("NUM")
        ->check(CLI::NonNegativeNumber);
    sub->add_option("--retry-delay", o->retry_delay,
                    "wait SECONDS between tries (default 1, doubling each time; 0 keeps the default)")
        ->type_name("SECONDS")
        ->check(CLI::NonNegativeNumber);
    sub->add_option("--max-filesize", o->max_filesize,
                    "fail (exit 63) on a body larger than BYTES, decoded (k, M, G allowed; default 1G; 0: no "
                    "bound); the body goes to -o or a pipe as it arrives")
        ->type_name("BYTES");
    CLI::Option *max_redirs = sub->get_option("--max-redirs");
    CLI::Option *connect = sub->get_option("--connect-timeout");
    CLI::Option *user = sub->get_option("--user");
    CLI::Option *agent = sub->get_option("--user-agent");
    CLI::Option *proxy = sub->get_option("--proxy");
    CLI::Option *retry_delay = sub->get_option("--retry-delay");
    sub->callback([o, sub, max_redirs, connect, user, agent, proxy, retry_delay, &selected] {
        bool dashes = false;
        for (const std::string &word : sub->remaining()) {
            if (!dashes && word == "--") {
                dashes = true;
                continue;
            }
            if (!dashes && word.size() > 1 && word[0] == '-' && o->unknown_option.empty()) {
                o->unknown_option = unknown_option_message(word.substr(0, word.find('=')), *sub,
                                                           "see 'apiclient request --help'");
            }
            o->args.push_back(word);
        }
        o->has_max_redirs = max_redirs->count() > 0;
        o->has_connect_timeout = connect->count() > 0;
        o->has_user = user->count() > 0;
        o->has_user_agent = agent->count() > 0;
        o->has_proxy = proxy->count() > 0;
        o->has_retry_delay = retry_delay->count() > 0 && o->retry_delay > 0;  // 0: curl's default
        selected = [o] { return run_request(*o); };
    });
}

}  // namespace cli
