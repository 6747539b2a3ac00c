// Hostile and broken servers, all on loopback and each bounded in time: a
// server that trickles bytes, one that redirects forever, one that closes in
// the middle of the body, ones that answer garbage, one that sends 100,000
// header lines and one that sends a 256 MiB body. The library must not
// crash, must keep to the request's timeout, must leave the response state
// as a failed or completed transfer leaves it, and must give back its memory
// and descriptors after api_cleanup.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <csignal>

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zstd.h>

#include "apiclient.h"
#include "rel_util.h"
#include "servers.h"
#include "tls_cert.h"
#include "util.h"

using testsupport::LibraryTest;
using testsupport::RawServer;
using Clock = std::chrono::steady_clock;

namespace {

// Sends bytes; false once the client has gone.
bool send_some(int fd, const std::string &bytes) {
    // One send may take only part of the bytes, so the loop goes on from the offset reached.
    // MSG_NOSIGNAL turns a write to a departed client into an error return; without it the SIGPIPE
    // would by default end the whole test process.
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Writes head, then one byte of filler every interval until the client
// leaves or limit passes.
RawServer::Responder trickler(const std::string &head, std::chrono::milliseconds interval,
                              std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The captures are copies, because the responder runs after this function has returned. The
    // limit is looked at before each filler byte, so a client that stays connected is let go after
    // 30 seconds by default.
    return [=](int fd, const std::string &) {
        if (!send_some(fd, head)) return;
        auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            if (!send_some(fd, "x")) return;
            std::this_thread::sleep_for(interval);
        }
    };
}

std::string request_json(const std::string &url, int timeout_s, int follow = 1) {
    return testsupport::Request(url).number("timeout_s", timeout_s).number("follow_redirects", follow).json();
}

struct Outcome {
    int result;
    std::string error;
    double seconds;
};

// Runs one request and gathers its result, error text and wall time. The error is copied into a
// string at once, so a later library call cannot change what the test compares. The steady clock
// keeps the timing free of system clock adjustments.
Outcome perform(const std::string &config) {
    auto start = Clock::now();
    int result = api_request(config.c_str());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {result, api_last_error(), seconds};
}

// Text that does not parse gives a null document; ok is then false and yyjson_doc_free accepts the
// null.
bool parses_as_object(const char *text) {
    yyjson_doc *doc = yyjson_read(text, std::strlen(text), 0);
    bool ok = doc && yyjson_is_obj(yyjson_doc_get_root(doc));
    yyjson_doc_free(doc);
    return ok;
}

// The invariants of the response globals after a transfer, failed or completed. The length must
// stay below the capacity because the terminating NUL sits at index length and needs a byte of its
// own. The null check comes first, as the later lines read through the pointer.
void expect_state_consistent() {
    ASSERT_NE(g_response_body, nullptr);
    EXPECT_LT(g_response_body_len, g_response_body_cap);
    EXPECT_EQ(g_response_body[g_response_body_len], '\0');
    EXPECT_TRUE(parses_as_object(api_response_headers_json())) << std::string(api_response_headers_json()).substr(0, 200);
    EXPECT_TRUE(parses_as_object(api_response_time_json())) << api_response_time_json();
}

// Matching from the start through the closing bracket keeps codes apart: with code 5 the prefix
// ends in "(5): ", which an error "(56): " does not match.
bool is_curl_error(const std::string &e, int code) {
    return e.rfind("api_request: curl error (" + std::to_string(code) + "): ", 0) == 0;
}

// Heap and descriptors before a hostile exchange and after api_cleanup: the
// library holds nothing of it any more. The margins are wide on purpose;
// what they catch is a body buffer or a header document left behind.
class Footprint {
public:
    // Measured after warm_up, so that one-time allocations count as part of the baseline and not
    // as something the exchange left behind.
    Footprint() {
        warm_up();
        heap_ = rel::heap_in_use();
        fds_ = rel::open_fd_count();
    }
    // Repeats the steps of the constructor, so both measurements are taken in the same library
    // state. Call it after the test's server has gone out of scope, or the server's own sockets
    // and memory are counted too; the tests use an inner block for that. It also discards the
    // response, so anything to be checked there must be checked before.
    void expect_returned(const char *what) {
        api_cleanup();
        warm_up();
        if (!rel::under_valgrind()) {
            size_t now = rel::heap_in_use();
            EXPECT_LT(now, heap_ + 8 * 1024 * 1024) << what << ": heap " << heap_ << " -> " << now;
        }
        // Descriptors get no margin: a single one left open fails the test, under valgrind as
        // well, where the heap comparison is left out.
        EXPECT_LE(rel::open_fd_count(), fds_) << what;
    }

private:
    // libcurl's and OpenSSL's one-time state is in place before measuring.
    static void warm_up() {
        // The request to a refusing port takes libcurl through a transfer without needing a
        // server. The cleanup drops what that request left, and the second init leaves the library
        // ready for the exchange to be measured.
        api_init(nullptr);
        testsupport::BoundPort refused;
        api_request(request_json(refused.url("/"), 5).c_str());
        api_cleanup();
        api_init(nullptr);
    }
    size_t heap_ = 0;
    int fds_ = 0;
};

class HostileServer : public LibraryTest {};

TEST_F(HostileServer, TricklingServersAreCutOffByTheTimeout) {
    struct Case {
        const char *what;
        std::string head;
        bool headers_done;
    } cases[] = {
        {"headers never end", "HTTP/1.1 200 OK\r\nX-Slow: ", false},
        {"body trickles", "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n", true},
    };
    for (const auto &c : cases) {
        Footprint footprint;
        {
            // At one byte every 50 ms about 40 bytes arrive within the 2 s timeout. The connection
            // is never idle for long, so a limit on the whole transfer has to end it. In 30 s the
            // server sends some 600 bytes, far short of the announced 1000000, so the body cannot
            // complete first.
            RawServer server(trickler(c.head, std::chrono::milliseconds(50)));
            Outcome o = perform(request_json(server.url("/slow"), 2));
            EXPECT_EQ(o.result, 0) << c.what;
            // 28 is libcurl's code for a timed-out operation.
            EXPECT_TRUE(is_curl_error(o.error, 28)) << c.what << ": " << o.error;
            // 15 s leaves room for a slow machine, yet is half of the trickler's 30 s, so a
            // transfer that simply outlasts the server still fails here.
            EXPECT_LT(o.seconds, 15.0) << c.what << ": the 2 s timeout did not hold";
            expect_state_consistent();
            if (c.headers_done) {
                // What arrived before the timeout is kept.
                EXPECT_EQ(api_response_status(), 200);
                EXPECT_GT(g_response_body_len, 0u);
                EXPECT_EQ(std::string(g_response_body, g_response_body_len),
                          std::string(g_response_body_len, 'x'));
            }
        }
        footprint.expect_returned(c.what);
    }
}

TEST_F(HostileServer, EndlessRedirectsAreBounded) {
    Footprint footprint;
    {
        std::atomic<int> hops{0};
        // The counter is atomic since the responder raises it while the test reads it. Each answer
        // points to a path not used before and closes the connection, so the next hop arrives as a
        // fresh connection and a fresh call of the responder.
        RawServer server([&hops](int fd, const std::string &) {
            int hop = ++hops;
            send_some(fd, "HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(hop) +
                              "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        Outcome o = perform(request_json(server.url("/r0"), 2));
        EXPECT_EQ(o.result, 0);
        // 50 hops are followed by default; the 51st redirect ends the request.
        EXPECT_TRUE(is_curl_error(o.error, 47)) << o.error;
        EXPECT_LT(o.seconds, 15.0);
        // The first request, /r0, is answered with /r1, and the 50th followed hop, /r50, is
        // answered with /r51. That makes 51 requests, and the last Location is the one that is not
        // followed.
        EXPECT_EQ(hops, 51);
        expect_state_consistent();
        // The headers are those of the last response only.
        EXPECT_EQ(api_response_status(), 302);
        EXPECT_NE(std::string(api_response_headers_json()).find("\"location\":\"/r51\""), std::string::npos)
            << api_response_headers_json();
        EXPECT_EQ(std::string(api_response_headers_json()).find("\"location\":\"/r50\""), std::string::npos);
    }
    footprint.expect_returned("endless redirects");
}

TEST_F(HostileServer, ClosingMidBodyKeepsThePartialBody) {
    const std::string part(5000, 'p');
    // In the chunked case the sizes are hexadecimal: 1388 is 5000, so the first chunk is whole,
    // while 1000 announces 4096 bytes of which 3 arrive. The body to be kept is therefore 5003
    // bytes, without any chunk framing.
    struct Case {
        const char *what;
        std::string response;
        std::string body;
    } cases[] = {
        {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + part, part},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + part + "\r\n1000\r\nabc",
         part + "abc"},
    };
    for (const auto &c : cases) {
        Footprint footprint;
        {
            RawServer server(c.response);
            Outcome o = perform(request_json(server.url("/"), 10));
            EXPECT_EQ(o.result, 0) << c.what;
            // 18 is libcurl's code for a partial file; a missing rest is reported the same way for
            // both kinds of framing.
            EXPECT_TRUE(is_curl_error(o.error, 18)) << c.what << ": " << o.error;
            expect_state_consistent();
            EXPECT_EQ(api_response_status(), 200) << c.what;
            EXPECT_EQ(std::string(g_response_body, g_response_body_len), c.body) << c.what;
            // The byte count must agree with the partial body: 5000 in the first case and 5003 in
            // the second.
            EXPECT_NE(std::string(api_response_time_json()).find("\"bytes\":" + std::to_string(c.body.size())),
                      std::string::npos)
                << api_response_time_json();
        }
        footprint.expect_returned(c.what);
    }
}

TEST_F(HostileServer, GarbageAnswersFailCleanly) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::string noise(4096, '\0');
    for (char &ch : noise) ch = static_cast<char>(rng());
    struct Case {
        const char *what;
        std::string response;
        int code;  // libcurl's code when it must fail; 0: must complete; -1: either
    } cases[] = {
        {"random bytes", noise, -1},
        {"nothing at all", "", 52},
        {"a status line that is not one", "HTTP/1.1 abc\r\n\r\n", -1},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nbody", -1},
        {"length beyond any size", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nb", -1},
        {"chunk size that is not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", 56},
        {"chunk size beyond any size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\nab", -1},
        {"NUL in a header", std::string("HTTP/1.1 200 OK\r\nX-N: a\0b\r\nContent-Length: 2\r\n\r\nok", 46), -1},
        {"Latin-1 header value", "HTTP/1.1 200 OK\r\nX-L: caf\xe9\r\nContent-Length: 2\r\n\r\nok", 0},
        {"header line of 200 KiB", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'v') + "\r\nContent-Length: 2\r\n\r\nok", -1},
        {"head that never ends", "HTTP/1.1 200 OK\r\nX-A: 1\r\n", -1},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", -1},
        // Compressed bodies are decoded, so a false label fails.
        {"gzip label on plain bytes", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\nzzzz", 61},
        {"status 999 and no reason", "HTTP/1.1 999\r\nContent-Length: 0\r\n\r\n", 0},
    };
    for (const auto &c : cases) {
        Footprint footprint;
        {
            RawServer server(c.response);
            Outcome o = perform(request_json(server.url("/"), 5, 0));
            EXPECT_LT(o.seconds, 15.0) << c.what;
            expect_state_consistent();
            // The two branches together enforce the code column. A completed request must not
            // belong to a case with a positive code, and a failed one must not belong to a case
            // with 0; with -1 both branches pass, and only the form of the error and the state are
            // checked.
            if (o.result == 1) {
                EXPECT_LE(c.code, 0) << c.what << " completed";
                EXPECT_EQ(o.error, "") << c.what;
            } else {
                EXPECT_TRUE(o.error.rfind("api_request: curl error (", 0) == 0) << c.what << ": " << o.error;
                if (c.code > 0) { EXPECT_TRUE(is_curl_error(o.error, c.code)) << c.what << ": " << o.error; }
                EXPECT_NE(c.code, 0) << c.what << " failed: " << o.error;
            }
            // The single byte E9 comes back as C3 A9, the UTF-8 form of the same character, which
            // keeps the headers JSON valid.
            if (std::string(c.what) == "Latin-1 header value") {
                // Text that is not UTF-8 is read as Latin-1, one character
                // per byte.
                EXPECT_NE(std::string(api_response_headers_json()).find("caf\xc3\xa9"), std::string::npos)
                    << api_response_headers_json();
            }
        }
        footprint.expect_returned(c.what);
    }
}

TEST_F(HostileServer, HundredThousandHeaderLines) {
    Footprint footprint;
    {
        RawServer server([](int fd, const std::string &) {
            std::string block = "HTTP/1.1 200 OK\r\n";
            for (int i = 0; i < 100000; ++i) {
                block += "X-H" + std::to_string(i) + ": v\r\n";
                // Sending in blocks of about 64 KiB avoids one send per line. A client that gives
                // up early makes send_some return false, which ends the responder.
                if (block.size() > 64 * 1024) {
                    if (!send_some(fd, block)) return;
                    block.clear();
                }
            }
            // The last, partly filled block goes out together with the end of the head and the
            // body.
            send_some(fd, block + "Content-Length: 2\r\n\r\nok");
        });
        Outcome o = perform(request_json(server.url("/"), 60));
        EXPECT_LT(o.seconds, 60.0);
        expect_state_consistent();
        std::string headers = api_response_headers_json();
        if (o.result == 1) {
            EXPECT_STREQ(api_response_body(), "ok");
            testsupport::Json j(headers);
            // The 100000 names all differ, so none are merged; Content-Length is the one member
            // more.
            EXPECT_EQ(yyjson_obj_size(j.root()), 100001u);
        } else {
            // A libcurl that limits the size of a response head stops here;
            // the lines it delivered are kept.
            EXPECT_TRUE(o.error.rfind("api_request: curl error (", 0) == 0) << o.error;
        }
        // Either outcome passes, so the figures record which one this libcurl gave.
        std::printf("[ figures  ] 100,000 header lines: %s, %zu bytes of headers JSON\n",
                    o.result ? "completed" : o.error.c_str(), headers.size());
    }
    footprint.expect_returned("100,000 header lines");
}

TEST_F(HostileServer, Body256MiB) {
    const size_t total = 256u * 1024 * 1024;
    Footprint footprint;
    {
        RawServer server([total](int fd, const std::string &) {
            if (!send_some(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(total) + "\r\n\r\n")) return;
            std::string block(1024 * 1024, '\0');
            // The alphabet restarts with every block, because 1 MiB is not a multiple of 26. The
            // expected letter further down is for that reason worked out from the position within
            // its block.
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 26);
            for (size_t sent = 0; sent < total; sent += block.size())
                if (!send_some(fd, block)) return;
        });
        Outcome o = perform(request_json(server.url("/"), 600));
        ASSERT_EQ(o.result, 1) << o.error;
        EXPECT_EQ(g_response_body_len, total);
        // 16384 doubled 14 times is exactly 256 MiB, which has no room for the NUL after a full
        // body, so one more doubling is needed.
        EXPECT_EQ(g_response_body_cap, 2 * total);  // doubled from 16384 past 256 MiB + 1
        EXPECT_EQ(g_response_body[g_response_body_len], '\0');
        // A few positions stand in for the whole body: both ends, one early on and one just past
        // the middle. For total / 2 + 7 the position within the block is 7, so the letter is 'h'.
        for (size_t at : {size_t{0}, size_t{12345}, total / 2 + 7, total - 1})
            EXPECT_EQ(g_response_body[at], static_cast<char>('a' + (at % (1024 * 1024)) % 26)) << at;
        EXPECT_NE(std::string(api_response_time_json()).find("\"bytes\":" + std::to_string(total)), std::string::npos);
    }
    footprint.expect_returned("256 MiB body");
    // The cleanup within expect_returned must have released the body, and the init that follows it
    // allocates none.
    EXPECT_EQ(g_response_body, nullptr);
}

// A zstd bomb: 2 GiB of zeros in about 66 KiB, against the default bound
// of 1 GiB. Streamed to a writer that only counts, so that the test holds
// nothing: decoding stops at the bound, the writer never gets more.
TEST_F(HostileServer, ZstdBombStopsAtTheDefaultBound) {
    std::string packed;
    {
        ZSTD_CCtx *cctx = ZSTD_createCCtx();
        ASSERT_NE(cctx, nullptr);
        const std::string zeros(1024 * 1024, '\0');
        std::string out(ZSTD_CStreamOutSize(), '\0');
        // The first 2048 rounds feed 1 MiB each, 2 GiB in all. The extra round has no input and
        // only ends the frame, without which the stream would be incomplete.
        for (int i = 0; i <= 2048; ++i) {
            ZSTD_inBuffer in{zeros.data(), i < 2048 ? zeros.size() : 0, 0};
            ZSTD_EndDirective mode = i < 2048 ? ZSTD_e_continue : ZSTD_e_end;
            size_t left = 0;
            // While feeding, the loop runs until the input is used up. In the ending round it runs
            // until left is 0, as a positive value means zstd still holds output that did not fit.
            do {
                ZSTD_outBuffer o{&out[0], out.size(), 0};
                left = ZSTD_compressStream2(cctx, &o, &in, mode);
                ASSERT_FALSE(ZSTD_isError(left));
                packed.append(out.data(), o.pos);
            } while (mode == ZSTD_e_end ? left != 0 : in.pos < in.size);
        }
        ZSTD_freeCCtx(cctx);
    }
    // Shows that the data really is a bomb: at most 256 KiB on the wire for 2 GiB decoded.
    ASSERT_LT(packed.size(), 256u * 1024);
    Footprint footprint;
    {
        RawServer server([&packed](int fd, const std::string &) {
            send_some(fd, "HTTP/1.1 200 OK\r\nContent-Encoding: zstd\r\nContent-Length: " +
                              std::to_string(packed.size()) + "\r\nConnection: close\r\n\r\n" + packed);
        });
        size_t taken = 0;
        // The writer reports each piece as fully taken, so the transfer does not end on its
        // account.
        auto count = [](const char *, size_t len, void *userdata) -> size_t {
            *static_cast<size_t *>(userdata) += len;
            return len;
        };
        auto start = Clock::now();
        EXPECT_EQ(api_request_stream(request_json(server.url("/"), 120).c_str(), count, &taken), 0);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // 1073741824 is 2 to the power of 30, that is 1 GiB.
        EXPECT_STREQ(api_last_error(), "api_request: response larger than 1073741824 bytes");
        EXPECT_LE(taken, size_t{1} << 30);
        // Together with the upper limit this pins the stop to the last MiB before the bound, so
        // stopping far too early fails as well.
        EXPECT_GT(taken, (size_t{1} << 30) - 1024 * 1024);
        // Streamed data must not be gathered in the response buffer too, so its capacity stays
        // small.
        EXPECT_LE(g_response_body_cap, 16384u);
        std::printf("[ figures  ] zstd bomb of %zu bytes: %zu decoded bytes taken in %.2f s\n", packed.size(), taken,
                    seconds);
    }
    footprint.expect_returned("zstd bomb");
}

// Accepts connections (TLS with a self-signed certificate when asked),
// reads the request head and 64 KiB of its body, then resets the
// connection while the client is still sending.
class ResetServer {
public:
    explicit ResetServer(bool tls) {
        if (tls) {
            testsupport::TlsCert cert = testsupport::make_self_signed_cert();
            ctx_ = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate(ctx_, cert.cert);
            SSL_CTX_use_PrivateKey(ctx_, cert.key);
            // The context holds its own references to the certificate and the key, so the ones
            // made here can be released.
            X509_free(cert.cert);
            EVP_PKEY_free(cert.key);
        }
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in addr is still zero, so the kernel picks a free one at bind, and getsockname
        // writes it back into addr.
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, once the socket listens and the members the thread reads are set. A client
        // that connects before accept is reached waits in the backlog.
        thread_ = std::thread([this] { serve_one(); });
    }
    ~ResetServer() {
        // The thread uses both the socket and the context, so it must end before either is
        // released. It ends after one connection, so a test has to connect once or the join waits.
        // For the plain server ctx_ is null, which SSL_CTX_free accepts.
        thread_.join();
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }
    std::string url() const {
        return std::string(ctx_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/upload";
    }

private:
    // Serves a single connection and ends it with a reset. A plain connection is the same path
    // with ssl left null.
    void serve_one() {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        SSL *ssl = nullptr;
        if (ctx_) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                ::close(c);
                return;
            }
        }
        std::string got;
        char buf[16384];
        size_t head_end = std::string::npos;
        // Until the blank line is found the first condition keeps the loop reading; from then on
        // it goes on until 64 KiB more have come in. By then the upload is well under way, which
        // is the moment the reset is meant to hit.
        while (head_end == std::string::npos || got.size() < head_end + 65536) {
            int n = ssl ? SSL_read(ssl, buf, sizeof buf) : static_cast<int>(::recv(c, buf, sizeof buf, 0));
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
            // Searched in all that was received so far, so a blank line split over two reads is
            // found as well.
            if (head_end == std::string::npos) head_end = got.find("\r\n\r\n");
        }
        // Lingering with a time of zero makes close drop the connection with a reset instead of an
        // orderly end. No TLS shutdown is sent before it, and SSL_free leaves the descriptor open,
        // so the close below is what triggers the reset.
        linger reset{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        SSL_free(ssl);
        ::close(c);
    }

    SSL_CTX *ctx_ = nullptr;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// A signal handler receives just the signal number, so the count has to be global, and atomic as
// the signal may arrive on any thread.
std::atomic<int> g_sigpipes{0};
void count_sigpipe(int) { g_sigpipes.fetch_add(1); }

// With a null new action sigaction only reports the current one and changes nothing.
bool handler_is(void (*handler)(int)) {
    struct sigaction now {};
    ::sigaction(SIGPIPE, nullptr, &now);
    return now.sa_handler == handler;
}

// The library leaves the host's signal dispositions alone: no thread of the
// host ever sees its SIGPIPE handler swapped while transfers run, and a
// peer that resets the connection in the middle of an upload (plain or TLS)
// fails the transfer without a signal.
TEST_F(HostileServer, TheHostsSignalHandlingIsLeftAlone) {
    // The test servers' library sets SIGPIPE to be ignored when a server
    // starts; the host's handler goes in after that.
    testsupport::HttpServer server;
    struct sigaction host {}, old {};
    host.sa_handler = count_sigpipe;
    sigemptyset(&host.sa_mask);
    ASSERT_EQ(::sigaction(SIGPIPE, &host, &old), 0);
    g_sigpipes = 0;

    {
        std::atomic<bool> done{false};
        std::atomic<long> looks{0}, swapped{0};
        // Signal dispositions belong to the whole process, so this thread sees a swap made by the
        // thread that runs the transfers.
        std::thread watcher([&] {
            while (!done) {
                ++looks;
                if (!handler_is(count_sigpipe)) ++swapped;
                std::this_thread::yield();  // under valgrind, threads take turns
            }
        });
        const int downloads = rel::under_valgrind() ? 3 : 20;
        for (int i = 0; i < downloads; ++i) {
            Outcome o = perform(request_json(server.url("/bytes/4000000"), 60));
            EXPECT_EQ(o.result, 1) << o.error;
        }
        done = true;
        watcher.join();
        // Without at least one look, a count of zero swaps would prove nothing.
        EXPECT_GT(looks.load(), 0);
        EXPECT_EQ(swapped.load(), 0) << "the SIGPIPE handler was swapped " << swapped << " of " << looks << " looks";
    }

    testsupport::TempDir dir;
    std::string big = dir.file("big.bin");
    {
        FILE *f = std::fopen(big.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Extending the empty file gives 256 MiB that read as zeros without writing them. The size
        // makes sure that the client is still sending when the server resets after some 64 KiB.
        ASSERT_EQ(::ftruncate(::fileno(f), 256L * 1024 * 1024), 0);
        std::fclose(f);
    }
    for (bool tls : {false, true}) {
        Footprint footprint;
        {
            // Hides the HttpServer of the same name, which stays alive outside this block. The
            // certificate is self-signed, hence the insecure setting in the request.
            ResetServer server(tls);
            std::string config = testsupport::Request(server.url())
                                     .text("method", "PUT")
                                     .text("body_type", "file")
                                     .text("body_file", big)
                                     .number("insecure", 1)
                                     .number("timeout_s", 60)
                                     .json();
            Outcome o = perform(config);
            EXPECT_EQ(o.result, 0) << (tls ? "TLS" : "plain");
            // Which code comes out depends on where libcurl meets the reset: 55 is a failed send,
            // 56 a failed receive and 35 a failure in the TLS handshake.
            EXPECT_TRUE(is_curl_error(o.error, 55) || is_curl_error(o.error, 56) || is_curl_error(o.error, 35))
                << (tls ? "TLS: " : "plain: ") << o.error;
            expect_state_consistent();
        }
        footprint.expect_returned(tls ? "reset during a TLS upload" : "reset during an upload");
    }
    // Counts over the downloads and both uploads. Writing to a connection that was reset raises
    // SIGPIPE unless it is suppressed, so a single unsuppressed write would show here.
    EXPECT_EQ(g_sigpipes.load(), 0);
    // The host's handler must still be in place at the end; the previous disposition is then put
    // back for the tests that follow.
    EXPECT_TRUE(handler_is(count_sigpipe));
    ::sigaction(SIGPIPE, &old, nullptr);
}

}  // namespace
