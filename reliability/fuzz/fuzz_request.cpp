// The request object, from parsing to the bytes on the wire. Every transfer
// goes through a loopback proxy that records the request head and closes the
// connection, so each input fails fast and nothing leaves the machine. The
// checks: the failure is the one the request object calls for; a request
// that was refused never reached the wire; a request that went out is one
// well-formed head whose method is the one asked for and whose every line is
// a header that the request, its auth or libcurl put there (no generated
// header line or method ever splits the request); and the response state is
// empty as after any failed request.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <strings.h>

#include "apiclient.h"
#include "fuzz_util.h"

namespace {

// A proxy that records the head of each request it receives, then closes.
// Each connection is recorded on its own, and settle() waits until every
// connection made so far has been read, so that a connection of an earlier
// input (one that timed out before the proxy read it) is never taken for
// this input's.
class RecordingProxy {
public:
    RecordingProxy() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), len) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            std::abort();
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Waits (up to 5 s) until no connection is queued or being read.
    void settle() {
        for (int i = 0; i < 5000; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pollfd p{fd_, POLLIN, 0};
                if (accepted_ == finished_ && ::poll(&p, 1, 0) == 0) return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // What each connection since the last call sent, one element each.
    std::vector<std::string> take() {
        settle();
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> heads;
        heads.swap(heads_);
        return heads;
    }

private:
    void run() {
        for (;;) {
            pollfd listening{fd_, POLLIN, 0};
            if (::poll(&listening, 1, 1000) <= 0) continue;
            int conn;
            {
                // Accepted and counted at once, as settle() sees it.
                std::lock_guard<std::mutex> lock(mutex_);
                conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn < 0) continue;
                ++accepted_;
            }
            std::string head;
            char buf[4096];
            while (head.find("\r\n\r\n") == std::string::npos && head.size() < (1u << 20)) {
                pollfd p{conn, POLLIN, 0};
                if (::poll(&p, 1, 2000) <= 0) break;
                ssize_t n = ::recv(conn, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            ::close(conn);
            std::lock_guard<std::mutex> lock(mutex_);
            if (!head.empty()) heads_.push_back(std::move(head));
            ++finished_;
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> heads_;
    unsigned long accepted_ = 0, finished_ = 0;
    std::thread thread_;
};

RecordingProxy *s_proxy = nullptr;

const char *obj_str(yyjson_val *obj, const char *key) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

bool is_token(const std::string &s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isalnum(c) && (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
    return true;
}

bool valid_value(const std::string &s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    return true;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string substituted(const char *text) {
    char *value = ac_env_substitute(text);
    std::string out = value ? value : "";
    std::free(value);
    return out;
}

// The method the request line must carry: the table's word, any other
// token as written, "" for a method that must be refused.
std::string expected_method(yyjson_val *root) {
    yyjson_val *v = yyjson_obj_get(root, "method");
    if (!yyjson_is_str(v) || yyjson_get_len(v) == 0) return "GET";
    std::string m(yyjson_get_str(v), yyjson_get_len(v));
    for (const char *word : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"})
        if (strcasecmp(m.c_str(), word) == 0 && m.size() == std::strlen(word)) return word;
    return is_token(m) ? m : "";
}

bool invalid_timeout(yyjson_val *root) {
    for (const char *key : {"timeout_s", "timeout_ms", "connect_timeout_ms"}) {
        yyjson_val *v = yyjson_obj_get(root, key);
        if (!yyjson_is_int(v)) continue;
        if (yyjson_is_uint(v) && yyjson_get_uint(v) > INT64_MAX) return true;
        long long n = yyjson_get_sint(v);
        if (n <= 0 || n > (std::strcmp(key, "timeout_s") == 0 ? 2147483LL : 2147483647LL)) return true;
    }
    return false;
}

// A "file_dir" or "file_root" that is no string is refused, not read as absent.
std::string invalid_file_key(yyjson_val *root) {
    for (const char *key : {"file_dir", "file_root"}) {
        yyjson_val *v = yyjson_obj_get(root, key);
        if (v && !yyjson_is_str(v)) return std::string("api_request: invalid ") + key;
    }
    return "";
}

// True when some header line of the request object must be refused: a name
// that is no token, a (substituted) value with a control byte, or a framing
// header.
bool refuses_user_header(yyjson_val *root, std::set<std::string> &names) {
    yyjson_val *headers = yyjson_obj_get(root, "headers");
    if (yyjson_is_obj(headers)) {
        yyjson_obj_iter it = yyjson_obj_iter_with(headers);
        while (yyjson_val *key = yyjson_obj_iter_next(&it)) {
            yyjson_val *val = yyjson_obj_iter_get_val(key);
            std::string name(yyjson_get_str(key), yyjson_get_len(key));
            // Names are substituted, then checked, as values are.
            if (std::strlen(yyjson_get_str(key)) != yyjson_get_len(key)) return true;
            name = substituted(name.c_str());
            if (!is_token(name)) return true;
            if (yyjson_is_str(val) && std::strlen(yyjson_get_str(val)) != yyjson_get_len(val)) return true;
            std::string n = lower(name);
            if (n == "content-length" || n == "transfer-encoding") return true;
            // Values are substituted first: a variable must not smuggle a line in.
            if (yyjson_is_str(val) && !valid_value(substituted(yyjson_get_str(val)))) return true;
            names.insert(n);
        }
    }
    return false;
}

// The auth member's string, substituted as the library does, is no valid
// header value.
bool auth_invalid(yyjson_val *auth, const char *key, const char *alt_key = nullptr) {
    const char *raw = obj_str(auth, key);
    if (!raw && alt_key) raw = obj_str(auth, alt_key);
    return raw && !valid_value(substituted(raw));
}

// What authentication makes of the request before the transfer: "" when it
// goes on, "header" when a header line it makes must be refused, else the
// start of the message it fails with. Header names it adds go into names.
std::string auth_outcome(yyjson_val *root, std::set<std::string> &names) {
    yyjson_val *auth = yyjson_obj_get(root, "auth");
    if (!yyjson_is_obj(auth) || yyjson_obj_size(auth) == 0) return "";
    const char *type = obj_str(auth, "type");
    if (!type || !*type || strcasecmp(type, "noauth") == 0) return "";
    if (strcasecmp(type, "bearer") == 0) return auth_invalid(auth, "token") ? "header" : "";
    // A digest response carries the user name as it is; basic and NTLM
    // encode theirs.
    if (strcasecmp(type, "digest") == 0) return auth_invalid(auth, "user", "username") ? "header" : "";
    if (strcasecmp(type, "basic") == 0 || strcasecmp(type, "ntlm") == 0) return "";
    if (strcasecmp(type, "apikey") == 0) {
        const char *in = obj_str(auth, "in");
        if (strcasecmp(substituted(in ? in : "header").c_str(), "query") == 0) return "";
        const char *raw = obj_str(auth, "name");
        if (!raw) raw = obj_str(auth, "key");
        std::string name = raw ? substituted(raw) : "X-Api-Key";
        names.insert(lower(name));
        return !is_token(name) || auth_invalid(auth, "value") ? "header" : "";
    }
    if (strcasecmp(type, "oauth2") == 0) {
        const char *to = obj_str(auth, "addTokenTo");
        if (strcasecmp(substituted(to ? to : "header").c_str(), "queryParams") == 0) return "";
        // Without a token there is no header line to refuse.
        const char *token = obj_str(auth, "accessToken");
        if (substituted(token ? token : "").empty()) return "";
        return auth_invalid(auth, "accessToken") || auth_invalid(auth, "headerPrefix") ? "header" : "";
    }
    if (strcasecmp(type, "awsv4") == 0) {
        for (const char *key : {"region", "service"}) {
            const char *raw = obj_str(auth, key);
            if (substituted(raw ? raw : "").find(':') != std::string::npos)
                return "api_request: invalid awsv4 region or service";
        }
        // The access key, region and service go into the Authorization line.
        if (auth_invalid(auth, "accessKey") || auth_invalid(auth, "region") || auth_invalid(auth, "service"))
            return "header";
        return auth_invalid(auth, "sessionToken") ? "header" : "";
    }
    if (strcasecmp(type, "oauth1") == 0) {
        const char *raw = obj_str(auth, "signatureMethod");
        std::string m = substituted(raw ? raw : "HMAC-SHA1");
        bool known = m.empty() || strcasecmp(m.c_str(), "HMAC-SHA1") == 0 || strcasecmp(m.c_str(), "HMAC-SHA256") == 0 ||
                     strcasecmp(m.c_str(), "PLAINTEXT") == 0;
        // Its parameters are percent-encoded and never break a line.
        return known ? "" : "api_request: unsupported OAuth 1.0 signature method '";
    }
    return "api_request: unsupported auth type '";
}

// Checks the head that went out: one request line with the method asked
// for, then header lines of the names that may be there, and nothing else.
void check_head(const std::string &wire, const std::string &method, const std::set<std::string> &user_names,
                const std::string &config) {
    size_t end = wire.find("\r\n\r\n");
    FUZZ_CHECK(end != std::string::npos, "no complete head: " + config);
    std::string head = wire.substr(0, end + 2);
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
    FUZZ_CHECK(sp1 != std::string::npos && sp2 > sp1, "bad request line: " + line);
    std::string verb = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    FUZZ_CHECK(line.substr(sp2 + 1) == "HTTP/1.1", "bad version: " + line);
    FUZZ_CHECK(target.find_first_of(" \t") == std::string::npos && valid_value(target), "bad target: " + line);
    bool tunnel = verb == "CONNECT" && method != "CONNECT";  // an https URL through the proxy
    FUZZ_CHECK(tunnel || verb == method, "method '" + verb + "' for '" + method + "': " + config);

    static const std::set<std::string> library_names = {
        "host", "user-agent", "accept", "accept-encoding", "content-length", "content-type", "authorization",
        "expect", "proxy-connection", "cookie", "x-amz-date", "x-amz-content-sha256", "x-amz-security-token"};
    int content_lengths = 0;
    long long length = 0;
    bool chunked = false;
    for (size_t at = eol + 2; at < head.size();) {
        size_t next = head.find("\r\n", at);
        std::string header = head.substr(at, next - at);
        at = next + 2;
        FUZZ_CHECK(header.find('\r') == std::string::npos && header.find('\n') == std::string::npos,
                   "line break inside a line: " + config);
        size_t colon = header.find(':');
        FUZZ_CHECK(colon != std::string::npos, "line without a name: " + header);
        std::string name = lower(header.substr(0, colon));
        FUZZ_CHECK(is_token(name) && valid_value(header.substr(colon + 1)), "bad header line: " + header);
        FUZZ_CHECK(library_names.count(name) || user_names.count(name), "header not asked for: " + header + " in " + config);
        if (name == "content-length") {
            ++content_lengths;
            length = std::atoll(header.c_str() + colon + 1);
        }
        chunked = chunked || name == "transfer-encoding";
    }
    FUZZ_CHECK(content_lengths <= 1 && !(chunked && content_lengths), "body framed twice: " + config);
    // Bytes past the body that the head announces would be a second request.
    size_t after = wire.size() - (end + 4);
    FUZZ_CHECK(chunked || static_cast<long long>(after) <= length, "bytes beyond the body: " + config);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    s_proxy = new RecordingProxy;
    std::string proxy = s_proxy->url();
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        setenv(name, proxy.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    api_init(nullptr);
    api_env_set("base", "http://127.0.0.1:9");
    api_env_set("token", "t0ken");
    api_env_set("secret", "s3cret");
    api_env_set("empty", "");
    api_env_set("braces", "{{base}}");
    api_env_set("crlf", "a\r\nInjected: 1");
    api_env_set("cr", "a\rInjected: 1");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string config = fuzz::c_text(std::string(reinterpret_cast<const char *>(data), size));
    s_proxy->take();
    int result = api_request(config.c_str());
    std::string err = api_last_error();
    std::vector<std::string> wires = s_proxy->take();

    std::string expected, method;
    std::set<std::string> user_names;
    yyjson_doc *doc = fuzz::read_json(config);
    yyjson_val *root = yyjson_doc_get_root(doc);
    if (config.empty())
        expected = "api_request: missing config_json";
    else if (!doc)
        expected = "api_request: invalid JSON in config_json";
    else if (!yyjson_is_obj(root))
        expected = "api_request: config_json must be an object";
    else if (!obj_str(root, "url"))
        expected = "api_request: missing 'url'";
    else if ((method = expected_method(root)).empty())
        expected = "api_request: invalid method '";
    else if (invalid_timeout(root))
        expected = "api_request: invalid timeout";
    else
        expected = invalid_file_key(root);
    bool refused = expected.empty() && refuses_user_header(root, user_names);
    std::string auth = expected.empty() && !refused ? auth_outcome(root, user_names) : "";
    if (auth == "header") refused = true;
    const char *body_type = expected.empty() ? obj_str(root, "body_type") : nullptr;
    bool reads_files = body_type && (strcasecmp(body_type, "multipart") == 0 || strcasecmp(body_type, "file") == 0);
    yyjson_doc_free(doc);

    FUZZ_CHECK(result == 0, "a request reached the recording proxy and succeeded: " + config);
    bool transfer_ran = starts_with(err, "api_request: curl error (");
    // Bodies are built before the header lines: a file that cannot be read
    // may be the first failure.
    bool file_failure = reads_files && (starts_with(err, "api_request: part '") ||
                                        starts_with(err, "api_request: cannot read body_file '"));
    if (!expected.empty()) {
        FUZZ_CHECK(starts_with(expected, "api_request: invalid method '") ? starts_with(err, expected) : err == expected,
                   "message '" + err + "', expected '" + expected + "' for: " + config);
    } else if (starts_with(err, "api_request: invalid URL: ") || file_failure) {
        // libcurl's URL parser is the judge of what is no URL.
    } else if (refused) {
        FUZZ_CHECK(starts_with(err, "api_request: invalid header '") || starts_with(err, "api_request: header '"),
                   "header not refused: " + err);
    } else if (!auth.empty()) {
        FUZZ_CHECK(starts_with(err, auth), "message '" + err + "', expected '" + auth + "' for: " + config);
    } else {
        FUZZ_CHECK(transfer_ran, "unexpected message: " + err);
    }
    FUZZ_CHECK(err.find('\n') == std::string::npos && err.find('\r') == std::string::npos,
               "message spans lines: " + err);
    if (!transfer_ran) FUZZ_CHECK(wires.empty(), "a refused request went out: " + config);
    for (const std::string &wire : wires) check_head(wire, method, user_names, config);

    // Nothing arrived, whatever the failure.
    FUZZ_CHECK(api_response_status() == 0, "status without a response");
    FUZZ_CHECK(std::strcmp(api_response_headers_json(), "{}") == 0, api_response_headers_json());
    FUZZ_CHECK(g_response_body_len == 0 && api_response_body()[0] == '\0', "body without a response");
    yyjson_doc *timing = fuzz::read_json(api_response_time_json());
    FUZZ_CHECK(timing && yyjson_is_obj(yyjson_doc_get_root(timing)), api_response_time_json());
    size_t members = yyjson_obj_size(yyjson_doc_get_root(timing));
    yyjson_doc_free(timing);
    // No credential is ever shown in a message.
    FUZZ_CHECK(config.find("s3cret") != std::string::npos || err.find("s3cret") == std::string::npos,
               "a secret in the message: " + err);
    FUZZ_CHECK(members == (transfer_ran ? 13u : 0u), api_response_time_json());
    return 0;
}
