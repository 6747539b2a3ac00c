/*
 * Runs loopback servers inside the test process, each on a background thread and a port that the
 * system picks. One kind wraps httplib and serves a fixed table of routes over HTTP or HTTPS; the
 * other works on bare sockets, records each complete request and hands the connection to a
 * callback that writes the answer. Both bind in the constructor, before the thread starts, so
 * url() is usable as soon as construction ends, and both join the thread in the destructor.
 * Recorded requests are shared between threads under a mutex, and a separate parser turns one into
 * fields that tests can compare.
 */
#include "servers.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <yyjson.h>

#include "tls_cert.h"

namespace testsupport {
namespace {

std::string echo_json(const httplib::Request &req) {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_strcpy(doc, root, "method", req.method.c_str());
    yyjson_mut_obj_add_strcpy(doc, root, "path", req.path.c_str());
    std::string query;
    // The query is joined again from httplib's parsed parameters without escaping, so it can
    // differ from the text that was sent.
    for (const auto &p : req.params) {
        if (!query.empty()) query += "&";
        query += p.first + "=" + p.second;
    }
    yyjson_mut_obj_add_strcpy(doc, root, "query", query.c_str());
    yyjson_mut_val *headers = yyjson_mut_obj(doc);
    for (const auto &h : req.headers) {
        // httplib itself puts the connection's addresses among the headers under these names; the
        // client did not send them.
        if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR" ||
            h.first == "LOCAL_PORT")
            continue;
        // yyjson adds without looking for an equal key, so a header sent twice appears twice in
        // the object.
        yyjson_mut_obj_add(headers, yyjson_mut_strcpy(doc, h.first.c_str()), yyjson_mut_strcpy(doc, h.second.c_str()));
    }
    yyjson_mut_obj_add_val(doc, root, "headers", headers);
    // The explicit length keeps a body whole that contains zero bytes.
    yyjson_mut_obj_add_strncpy(doc, root, "body", req.body.data(), req.body.size());
    // A body may hold bytes that are not UTF-8. Without this flag the writer would fail on them
    // and the answer would shrink to "{}".
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_ALLOW_INVALID_UNICODE, nullptr);
    std::string out = text ? text : "{}";
    free(text);
    yyjson_mut_doc_free(doc);
    return out;
}

std::string md5_hex(const std::string &text) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // Two digits per byte, high half first: 0x3f gives "3f", and the 16 bytes of an MD5 give 32
    // characters.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// The value of key="..." (or key=...) in a digest header.
std::string digest_param(const std::string &header, const std::string &key) {
    size_t at = header.find(key + "=");
    if (at == std::string::npos) return "";
    at += key.size() + 1;
    // A quoted value runs to the next quote, so commas inside it survive: uri="/a,b" gives /a,b.
    if (header[at] == '"') return header.substr(at + 1, header.find('"', at + 1) - at - 1);
    // An unquoted value ends at a comma, a space or the end of the header: nc=00000001, gives
    // 00000001.
    size_t end = header.find_first_of(", ", at);
    return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Digest access authentication (RFC 7616, MD5, qop auth): 200 only when the
// response hash is right for the request's method and target.
void digest_auth(const httplib::Request &req, httplib::Response &res) {
    // The nonce is constant, so nothing has to be remembered between the challenge and the answer.
    // The nc value only enters the hash; it is not checked for reuse.
    const std::string realm = "test@loopback", nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
    std::string auth = req.get_header_value("Authorization");
    // The uri parameter must equal the request's own target because the hash below is built from
    // the parameter; otherwise a hash computed for another target would match too.
    if (auth.rfind("Digest ", 0) == 0 && digest_param(auth, "username") == "Mufasa" &&
        digest_param(auth, "realm") == realm && digest_param(auth, "nonce") == nonce &&
        digest_param(auth, "qop") == "auth" && digest_param(auth, "uri") == req.target) {
        std::string ha1 = md5_hex("Mufasa:" + realm + ":Circle of Life");
        std::string ha2 = md5_hex(req.method + ":" + digest_param(auth, "uri"));
        std::string expected = md5_hex(ha1 + ":" + nonce + ":" + digest_param(auth, "nc") + ":" +
                                       digest_param(auth, "cnonce") + ":auth:" + ha2);
        if (digest_param(auth, "response") == expected) {
            res.set_content("welcome", "text/plain");
            return;
        }
    }
    // A missing header, a wrong parameter and a wrong hash all end here with the same challenge,
    // so a client's first request without credentials learns realm and nonce.
    res.status = 401;
    res.set_header("WWW-Authenticate",
                   "Digest realm=\"" + realm + "\", qop=\"auth\", nonce=\"" + nonce + "\", opaque=\"5ccc069c\"");
    res.set_content("denied", "text/plain");
}

void add_routes(httplib::Server &s) {
    auto echo = [](const httplib::Request &req, httplib::Response &res) {
        res.set_content(echo_json(req), "application/json");
    };
    s.Get("/echo", echo);
    s.Post("/echo", echo);
    // The common name of the client certificate the TLS client presented ("none").
    s.Get(R"(/tls/client.*)", [](const httplib::Request &req, httplib::Response &res) {
        std::string cn = "none";
        // Plain HTTP has no TLS session, hence the null check. The get1 call returns a reference
        // of its own, which X509_free gives back.
        X509 *peer = req.ssl ? SSL_get1_peer_certificate(req.ssl) : nullptr;
        if (peer) {
            char name[256] = {0};
            // A certificate without a common name leaves the zeroed buffer alone, so the answer is
            // then empty and not "none".
            X509_NAME_get_text_by_NID(X509_get_subject_name(peer), NID_commonName, name, sizeof name - 1);
            cn = name;
            X509_free(peer);
        }
        res.set_content(cn, "text/plain");
    });
    s.Put("/echo", echo);
    s.Patch("/echo", echo);
    s.Delete("/echo", echo);
    s.Options("/echo", echo);
    s.Get(R"(/status/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        res.status = std::stoi(req.matches[1]);
        res.set_content("status " + std::string(req.matches[1]), "text/plain");
    });
    s.Get(R"(/delay/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.matches[1])));
        res.set_content("done", "text/plain");
    });
    s.Get(R"(/redirect/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        // /redirect/2 leads to /redirect/1, /redirect/0 and then /echo, so a client follows N + 1
        // redirects in all.
        int n = std::stoi(req.matches[1]);
        res.status = 302;
        res.set_header("Location", n <= 0 ? "/echo" : "/redirect/" + std::to_string(n - 1));
    });
    s.Get("/redirect-to", [](const httplib::Request &req, httplib::Response &res) {
        res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 302;
        res.set_header("Location", req.get_param_value("url"));
    });
    s.Get(R"(/bytes/(\d+))", [](const httplib::Request &req, httplib::Response &res) {
        size_t n = std::stoul(req.matches[1]);
        std::string body(n, 'a');
        // The content depends on the position, so lost or shifted bytes show up: 28 bytes end in
        // "zab".
        for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
        res.set_content(body, "application/octet-stream");
    });
    s.Get("/digest", digest_auth);
    s.Post("/digest", digest_auth);
    s.Get("/json", [](const httplib::Request &, httplib::Response &res) {
        // The key "a.b" and the member b inside a hold different values, so a lookup that confuses
        // the two gives a visibly wrong result.
        res.set_content(R"({"a":{"b":[10,20]},"a.b":5,"name":"x"})", "application/json");
    });
}

}  // namespace

HttpServer::HttpServer(bool tls, const std::function<void(httplib::Server &)> &extra, const std::string &host)
    : tls_(tls), host_(host) {
    if (tls) {
        TlsCert cert = make_self_signed_cert();
        server_ = std::make_unique<httplib::SSLServer>(cert.cert, cert.key);
        // The TLS context holds its own references to certificate and key, so the ones made here
        // can be released at once.
        X509_free(cert.cert);
        EVP_PKEY_free(cert.key);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // All routes are in place before the thread starts. httplib takes the first pattern that
    // matches in order of registration, so a route from extra cannot replace a built-in one.
    add_routes(*server_);
    if (extra) extra(*server_);
    port_ = server_->bind_to_any_port(host_);
    // Throwing is possible here because no thread runs yet: the destructor is not called for a
    // half-built object, and a joinable std::thread must not be destroyed.
    if (port_ <= 0) throw std::runtime_error("test server: bind failed");
    // The socket listens from here on, so clients may connect at once.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

HttpServer::HttpServer(X509 *cert, EVP_PKEY *key, X509 *client_ca) : tls_(true), host_("127.0.0.1") {
    X509_STORE *store = nullptr;
    // Without a client CA the store stays null and clients need no certificate. The store takes
    // its own reference to client_ca, so the caller still owns that.
    if (client_ca) {
        store = X509_STORE_new();  // the server owns it from here
        X509_STORE_add_cert(store, client_ca);
    }
    server_ = std::make_unique<httplib::SSLServer>(cert, key, store);
    add_routes(*server_);
    port_ = server_->bind_to_any_port(host_);
    if (port_ <= 0) throw std::runtime_error("test server: bind failed");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

HttpServer::~HttpServer() {
    server_->stop();
    // The thread works on server_, and destroying a std::thread that is still joinable terminates
    // the program, so the join has to come before the members go away.
    if (thread_.joinable()) thread_.join();
}

std::string HttpServer::url(const std::string &path) const {
    return std::string(tls_ ? "https" : "http") + "://" + host_ + ":" + std::to_string(port_) + path;
}

namespace {

// Returns the listening descriptor, which the caller must close, and sets port to the one
// assigned. Each failure throws.
int listen_loopback(int &port, const char *host = "127.0.0.1") {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Only dotted IPv4 text is accepted; a name such as "localhost" is not resolved and throws.
    if (::inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
        ::close(fd);
        throw std::runtime_error("not an IPv4 address");
    }
    // Port 0 lets the kernel choose a free one, which getsockname reads back after the bind.
    addr.sin_port = 0;
    // Up to about 64 connections can wait in the queue while the single server thread is busy with
    // another.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Reads one request: the head up to the blank line, then Content-Length bytes.
bool read_request(int fd, std::string &out) {
    char buf[8192];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The five seconds apply to each wait for more data, not to the whole request.
        if (::poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
        // The search covers everything received so far, since the blank line may be split between
        // two reads.
        head_end = out.find("\r\n\r\n");
    }
    size_t body_len = 0;
    std::string head = out.substr(0, head_end);
    for (char &c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The leading line break ties the match to the start of a line, so x-content-length does not
    // match.
    size_t cl = head.find("\r\ncontent-length:");
    // 17 is the length of the searched text, line break and colon included. std::stoul skips the
    // space before the number and stops at the line's end.
    if (cl != std::string::npos) body_len = std::stoul(head.substr(cl + 17));
    // Part of the body may have arrived with the head, so the total is compared: a head ending at
    // 100 with a length of 20 needs 124 bytes. A body sent without Content-Length is not waited
    // for.
    while (out.size() < head_end + 4 + body_len) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        out.append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

RawServer::RawServer(Responder respond, const std::string &host) : respond_(std::move(respond)), host_(host) {
    // The socket must listen before the thread starts, as run() polls this descriptor from its
    // first pass.
    listen_fd_ = listen_loopback(port_, host_.c_str());
    thread_ = std::thread([this] { run(); });
}

// The lambda holds its own copy of the response, so the caller's string need not outlive the
// constructor.
RawServer::RawServer(const std::string &response, const std::string &host)
    : RawServer([response](int fd, const std::string &) { send_all(fd, response); }, host) {}

RawServer::~RawServer() {
    // The order matters: the flag ends the loop, the join waits for a connection in progress, and
    // only then is the descriptor closed that run() was using.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_fd_);
}

void RawServer::run() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // The short timeout lets an idle loop notice stop_ within about 50 ms.
        if (::poll(&p, 1, 50) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::string request;
        if (read_request(fd, request)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Recording comes before the answer, so a client that has its response will find
                // its request in requests(). The lock is released first, so a slow responder does
                // not block readers.
                requests_.push_back(request);
            }
            respond_(fd, request);
        }
        ::shutdown(fd, SHUT_WR);
        // Let the client read everything before the socket goes away.
        char drain[256];
        // Closing a socket with unread input can make TCP send a reset, which may discard response
        // bytes the client has not read yet. Input is therefore drained until the client closes or
        // is silent for 200 ms.
        pollfd q{fd, POLLIN, 0};
        while (::poll(&q, 1, 200) > 0 && ::recv(fd, drain, sizeof drain, 0) > 0) {
        }
        ::close(fd);
    }
}

void RawServer::send_all(int fd, const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection that the client has closed would raise
        // SIGPIPE and could end the test process. A send may also take only part of the bytes,
        // hence the loop.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

std::string RawServer::url(const std::string &path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + path;
}

std::vector<std::string> RawServer::requests() {
    // The server thread may be appending at this moment, so the caller gets a copy made under the
    // lock.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::string RawServer::last_request() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() ? std::string() : requests_.back();
}

namespace {

// The name must be given in lower case. Lowering keeps every offset, so a position found in the
// copy is valid in the original, whose value keeps its case. A missing header gives "".
std::string header_value(const std::string &head, const std::string &name) {
    std::string lower = head;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t at = lower.find("\r\n" + name + ":");
    if (at == std::string::npos) return "";
    // The 3 covers the line break before the name and the colon after it.
    size_t start = head.find_first_not_of(' ', at + name.size() + 3);
    return head.substr(start, head.find("\r\n", start) - start);
}

}  // namespace

Received parse_received(const std::string &request) {
    Received r;
    size_t end = request.find("\r\n\r\n");
    // One line break is kept after the last header because header_value looks for it to end the
    // value.
    std::string head = request.substr(0, end + 2);
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the method GET and the target
    // /a.
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    r.method = head.substr(0, sp1);
    r.target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    r.authorization = header_value(head, "authorization");
    r.content_type = header_value(head, "content-type");
    r.body = end == std::string::npos ? "" : request.substr(end + 4);
    size_t b = r.content_type.find("boundary=");
    if (b != std::string::npos) {
        // Everything after "boundary=" (9 characters) to the end of the header value counts as the
        // boundary.
        std::string boundary = r.content_type.substr(b + 9);
        r.content_type = r.content_type.substr(0, b + 9) + "BOUNDARY";
        for (size_t at; (at = r.body.find(boundary)) != std::string::npos;) r.body.replace(at, boundary.size(), "BOUNDARY");
        for (size_t at; (at = head.find(boundary)) != std::string::npos;) head.replace(at, boundary.size(), "BOUNDARY");
    }
    // Joined only after both replacements. The head ends in a single line break, so the body
    // follows without the blank line, and Content-Length still shows the size as sent.
    r.head = head + r.body;
    return r;
}

}  // namespace testsupport
