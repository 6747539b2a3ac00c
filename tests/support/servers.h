// Loopback servers that the tests start on 127.0.0.1 with a free port.
#ifndef TESTSUPPORT_SERVERS_H
#define TESTSUPPORT_SERVERS_H

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "bound_port.h"

namespace testsupport {

// HTTP or HTTPS server (self-signed certificate for 127.0.0.1, made at start)
// with these routes:
//   /echo            any method: JSON {"method","path","query","headers":{...},"body"}
//   /status/N        answers status N with the body "status N"
//   /delay/MS        answers "done" after MS milliseconds
//   /redirect/N      302 to /redirect/N-1; /redirect/0 redirects to /echo
//   /redirect-to     302 (or ?status=) to ?url=
//   /bytes/N         a body of N bytes ('a' to 'z' repeated)
//   /json            {"a":{"b":[10,20]},"a.b":5,"name":"x"}
//   /digest          GET or POST behind digest authentication (MD5, qop auth)
//                    for user Mufasa, password "Circle of Life": "welcome",
//                    or 401 "denied" with the challenge
//   /tls/client...   the common name of the TLS client's certificate ("none")
// Further routes can be added through `extra` before the server starts.
class HttpServer {
public:
    // host: the loopback address to listen on (127.0.0.2 for a second origin).
    explicit HttpServer(bool tls = false, const std::function<void(httplib::Server &)> &extra = {},
                        const std::string &host = "127.0.0.1");
    // HTTPS with the given certificate and key; with client_ca set, only
    // clients with a certificate that it signed are served.
    HttpServer(X509 *cert, EVP_PKEY *key, X509 *client_ca = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    int port() const { return port_; }
    // "http://HOST:PORT" + path (https for a TLS server).
    std::string url(const std::string &path = "/") const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool tls_ = false;
    std::string host_;
};

// A raw TCP responder: reads each request (head and Content-Length body),
// records its exact bytes, then lets `respond` write whatever bytes it likes
// on the socket before the connection is closed.
class RawServer {
public:
    using Responder = std::function<void(int fd, const std::string &request)>;

    explicit RawServer(Responder respond, const std::string &host = "127.0.0.1");
    // Answers every request with exactly these bytes.
    explicit RawServer(const std::string &response, const std::string &host = "127.0.0.1");
    ~RawServer();
    RawServer(const RawServer &) = delete;
    RawServer &operator=(const RawServer &) = delete;

    int port() const { return port_; }
    std::string url(const std::string &path = "/") const;
    // Every request received so far, in order.
    std::vector<std::string> requests();
    // The last request received, or "".
    std::string last_request();

    // Writes all bytes to fd (for responders).
    static void send_all(int fd, const std::string &bytes);

private:
    void run();

    Responder respond_;
    std::string host_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A request as it arrived at a RawServer: method, target, two headers and
// the body, the multipart boundary replaced by "BOUNDARY".
struct Received {
    std::string method, target, authorization, content_type, body;
    std::string head;  // every line of the head and the body, the boundary replaced
};
Received parse_received(const std::string &request);

}  // namespace testsupport

#endif
