// Response header lines as libcurl delivers them: a loopback responder in
// this process answers each request with the input as the header block
// (after a status line of its own unless the input starts with one) and then
// closes the connection. Whatever the lines, the headers JSON must be one
// object of lower-cased, trimmed names and string values, or "{}".
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "apiclient.h"
#include "fuzz_util.h"

namespace {

class Responder {
public:
    Responder() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        FUZZ_CHECK(::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0, "bind");
        FUZZ_CHECK(::listen(listen_fd_, 16) == 0, "listen");
        socklen_t len = sizeof addr;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { run(); });
        thread_.detach();
    }
    int port() const { return port_; }
    void set_response(const std::string &bytes) {
        std::lock_guard<std::mutex> lock(mutex_);
        response_ = bytes;
    }

private:
    void run() {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0) break;
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            std::string response;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                response = response_;
            }
            size_t off = 0;
            while (off < response.size()) {
                ssize_t n = ::send(fd, response.data() + off, response.size() - off, MSG_NOSIGNAL);
                if (n <= 0) break;
                off += static_cast<size_t>(n);
            }
            ::shutdown(fd, SHUT_WR);
            pollfd q{fd, POLLIN, 0};
            while (::poll(&q, 1, 1000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex mutex_;
    std::string response_;
    std::thread thread_;
};

Responder *s_responder = nullptr;
std::string s_config;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    s_responder = new Responder;
    // No redirect is followed: a Location line must not lead anywhere.
    s_config = "{\"url\":\"http://127.0.0.1:" + std::to_string(s_responder->port()) +
               "/h\",\"follow_redirects\":0,\"timeout_s\":5}";
    api_init(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string lines(reinterpret_cast<const char *>(data), size);
    std::string response = lines.rfind("HTTP/", 0) == 0 ? lines : "HTTP/1.1 200 OK\r\n" + lines;
    response += "\r\n\r\n";
    s_responder->set_response(response);

    int result = api_request(s_config.c_str());
    std::string err = api_last_error();
    // A transfer may fail, or be refused for a Content-Length above the
    // response bound; nothing else.
    FUZZ_CHECK(result == 1 || err.rfind("api_request: curl error (", 0) == 0 ||
                   err.rfind("api_request: response larger than ", 0) == 0,
               err);
    FUZZ_CHECK(result == 0 || err.empty(), "message on success: " + err);

    const char *headers = api_response_headers_json();
    yyjson_doc *doc = fuzz::read_json(headers);
    yyjson_val *root = yyjson_doc_get_root(doc);
    FUZZ_CHECK(doc && yyjson_is_obj(root), std::string("headers JSON: ") + headers);
    yyjson_obj_iter it = yyjson_obj_iter_with(root);
    while (yyjson_val *key = yyjson_obj_iter_next(&it)) {
        const char *name = yyjson_get_str(key);
        size_t len = yyjson_get_len(key);
        yyjson_val *val = yyjson_obj_iter_get_val(key);
        FUZZ_CHECK(yyjson_is_str(val), std::string("value of ") + name);
        // At most a line's 4095 bytes, each byte one character (bytes that
        // are not UTF-8 are read as Latin-1 and take two bytes in the JSON).
        size_t chars = 0;
        for (size_t i = 0; i < len; ++i) chars += (static_cast<unsigned char>(name[i]) & 0xC0) != 0x80;
        FUZZ_CHECK(chars < 4096, "name longer than a line");
        for (size_t i = 0; i < len; ++i) FUZZ_CHECK(!(name[i] >= 'A' && name[i] <= 'Z'), std::string("name ") + name);
        FUZZ_CHECK(len == 0 || (name[0] != ' ' && name[len - 1] != ' '), std::string("untrimmed name '") + name + "'");
        size_t vlen = yyjson_get_len(val);
        const char *v = yyjson_get_str(val);
        FUZZ_CHECK(vlen == 0 || (v[0] != ' ' && v[vlen - 1] != ' '), std::string("untrimmed value '") + v + "'");
        FUZZ_CHECK(std::strchr(name, ':') == nullptr, std::string("colon in name ") + name);
    }
    yyjson_doc_free(doc);

    FUZZ_CHECK(g_response_body_len < g_response_body_cap && g_response_body[g_response_body_len] == '\0',
               "body buffer");
    return 0;
}
