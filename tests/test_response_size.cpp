// The size of a response body: max_response_bytes bounds it in decoded bytes
// whatever way it is sent (announced, chunked, until the connection closes,
// compressed), and api_request_stream() hands it to the host's writer as it
// arrives instead of holding it.
#include <string>
#include <vector>

#include <zlib.h>
#include <zstd.h>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::LibraryTest;
using testsupport::RawServer;
using testsupport::request_object;

namespace {

constexpr size_t kMiB = 1024 * 1024;

// The body of n bytes that the servers below send: 'a' to 'z' repeated.
std::string letters(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

std::string gzip_of(const std::string &text) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef *>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zstd_of(const std::string &text) {
    std::string out(ZSTD_compressBound(text.size()), '\0');
    size_t n = ZSTD_compress(&out[0], out.size(), text.data(), text.size(), 3);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// How a server sends a body of `body` bytes.
enum class Framing { length, chunked, close };

RawServer::Responder sender(Framing framing, std::string body, std::string extra_head = "") {
    return [framing, body, extra_head](int fd, const std::string &) {
        std::string head = "HTTP/1.1 200 OK\r\n" + extra_head;
        if (framing == Framing::length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        if (framing == Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
        RawServer::send_all(fd, head + "Connection: close\r\n\r\n");
        for (size_t at = 0; at < body.size(); at += 65536) {
            std::string piece = body.substr(at, 65536);
            if (framing == Framing::chunked) {
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                piece = size + piece + "\r\n";
            }
            RawServer::send_all(fd, piece);
        }
        if (framing == Framing::chunked) RawServer::send_all(fd, "0\r\n\r\n");
    };
}

class ResponseSize : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(api_init(nullptr), 1);
    }
};

TEST_F(ResponseSize, ABodyPastTheBoundFailsHoweverItIsSent) {
    const std::string bound = R"("max_response_bytes":1048576)";
    const std::string over = "api_request: response larger than 1048576 bytes";
    struct Case {
        Framing framing;
        size_t size;
        std::string members;
        std::string error;  // "" for success
        size_t held;        // body bytes held afterwards
    } cases[] = {
        {Framing::length, kMiB, bound, "", kMiB},  // exactly the bound
        {Framing::chunked, kMiB, bound, "", kMiB},
        {Framing::close, kMiB, bound, "", kMiB},
        {Framing::length, kMiB + 1, bound, over, 0},  // announced: refused before its first byte
        {Framing::chunked, 3 * kMiB, bound, over, kMiB},
        {Framing::close, 3 * kMiB, bound, over, kMiB},
        {Framing::close, 3 * kMiB, R"("max_response_bytes":0)", "", 3 * kMiB},  // no bound
        {Framing::close, 3 * kMiB, R"("max_response_bytes":"1")", "", 3 * kMiB},  // another type: the default
        {Framing::close, 10, R"("max_response_bytes":-1)", "api_request: invalid max_response_bytes", 0},
    };
    for (const Case &c : cases) {
        RawServer server(sender(c.framing, letters(c.size)));
        int ok = api_request(request_object(server.url("/"), c.members).c_str());
        std::string label = std::to_string(static_cast<int>(c.framing)) + " " + std::to_string(c.size) + " " + c.members;
        EXPECT_EQ(ok, c.error.empty() ? 1 : 0) << label;
        EXPECT_EQ(api_last_error(), c.error) << label;
        // What was taken is the body's beginning, and the buffer never grew
        // past the bound and its NUL.
        ASSERT_LE(g_response_body_len, c.held) << label;
        EXPECT_GE(g_response_body_len + 65536, c.held) << label;
        if (c.held > 0) {
            EXPECT_TRUE(std::string(g_response_body, g_response_body_len) == letters(g_response_body_len)) << label;
        }
        if (c.members == bound) {
            EXPECT_LE(g_response_body_cap, kMiB + 1) << label;
        }
        if (c.error == over) {
            EXPECT_EQ(api_response_status(), 200) << label;  // the response state is filled
        }
    }
}

// libcurl decodes into the write callback, so the bound stops the decoding
// itself: 16 MiB of zeros packed into a few KiB never become more than the
// bound in memory.
TEST_F(ResponseSize, CompressedBombsStopAtTheBoundInDecodedBytes) {
    const std::string zeros(16 * kMiB, '\0');
    struct Case {
        const char *encoding;
        std::string packed;
    } cases[] = {{"gzip", gzip_of(zeros)}, {"zstd", zstd_of(zeros)}};
    for (const Case &c : cases) {
        ASSERT_LT(c.packed.size(), 32u * 1024) << c.encoding;
        RawServer server(sender(Framing::length, c.packed, std::string("Content-Encoding: ") + c.encoding + "\r\n"));
        // The announced length is that of the packed bytes, within the bound.
        EXPECT_EQ(api_request(request_object(server.url("/"), R"("max_response_bytes":1048576)").c_str()), 0);
        EXPECT_STREQ(api_last_error(), "api_request: response larger than 1048576 bytes") << c.encoding;
        EXPECT_LE(g_response_body_len, kMiB) << c.encoding;
        EXPECT_LE(g_response_body_cap, kMiB + 1) << c.encoding;
    }
    // Within a larger bound the same bodies arrive whole, decoded.
    for (const Case &c : cases) {
        RawServer server(sender(Framing::length, c.packed, std::string("Content-Encoding: ") + c.encoding + "\r\n"));
        ASSERT_EQ(api_request(request_object(server.url("/"), R"("max_response_bytes":16777216)").c_str()), 1)
            << c.encoding << ": " << api_last_error();
        EXPECT_EQ(g_response_body_len, zeros.size()) << c.encoding;
    }
}

// What a writer saw: the pieces joined, how many calls, and the status and
// headers the library showed it at its first call.
struct Seen {
    std::string bytes;
    int calls = 0;
    int status = 0;
    std::string headers;
    size_t stop_after = SIZE_MAX;  // refuses the piece that would pass this many bytes
    size_t cap_seen = 0;           // the largest body buffer seen during the transfer

    static size_t write(const char *data, size_t len, void *userdata) {
        auto *self = static_cast<Seen *>(userdata);
        if (self->calls++ == 0) {
            self->status = api_response_status();
            self->headers = api_response_headers_json();
        }
        if (g_response_body_cap > self->cap_seen) self->cap_seen = g_response_body_cap;
        if (self->bytes.size() + len > self->stop_after) return len - 1;
        self->bytes.append(data, len);
        return len;
    }
};

TEST_F(ResponseSize, AStreamedBodyGoesToTheWriterAndIsNotHeld) {
    const std::string body = letters(5 * kMiB + 7);
    for (Framing framing : {Framing::length, Framing::chunked, Framing::close}) {
        RawServer server(sender(framing, body, "X-Kind: letters\r\n"));
        Seen seen;
        ASSERT_EQ(api_request_stream(request_object(server.url("/")).c_str(), &Seen::write, &seen), 1)
            << api_last_error();
        EXPECT_TRUE(seen.bytes == body) << "bytes differ, " << seen.bytes.size() << " of " << body.size();
        EXPECT_GT(seen.calls, 1);
        EXPECT_EQ(seen.status, 200);
        EXPECT_NE(seen.headers.find(R"("x-kind":"letters")"), std::string::npos) << seen.headers;
        // Nothing of it is held: the buffer stays at its first size.
        EXPECT_LE(seen.cap_seen, 16384u);
        EXPECT_STREQ(api_response_body(), "");
        EXPECT_EQ(g_response_body_len, 0u);
        EXPECT_NE(std::string(api_response_time_json()).find("\"bytes\":" + std::to_string(body.size())),
                  std::string::npos)
            << api_response_time_json();
    }

    // The bound holds for a streamed body too; the writer got its beginning.
    RawServer endless([](int fd, const std::string &) {
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        const std::string block = letters(26 * 2521);
        for (int i = 0; i < 100000; ++i) RawServer::send_all(fd, block);  // returns at once when the peer is gone
    });
    Seen bounded;
    EXPECT_EQ(api_request_stream(request_object(endless.url("/"), R"("max_response_bytes":1048576)").c_str(),
                                 &Seen::write, &bounded),
              0);
    EXPECT_STREQ(api_last_error(), "api_request: response larger than 1048576 bytes");
    EXPECT_LE(bounded.bytes.size(), kMiB);
    EXPECT_TRUE(bounded.bytes == letters(bounded.bytes.size()));

    // A writer that takes less stops the transfer.
    Seen stopping;
    stopping.stop_after = 100000;
    EXPECT_EQ(api_request_stream(request_object(endless.url("/")).c_str(), &Seen::write, &stopping), 0);
    EXPECT_STREQ(api_last_error(), "api_request: the body writer stopped the transfer");
    EXPECT_LE(stopping.bytes.size(), 100000u);

    // No writer is api_request().
    RawServer small(sender(Framing::length, "held"));
    ASSERT_EQ(api_request_stream(request_object(small.url("/")).c_str(), nullptr, nullptr), 1);
    EXPECT_STREQ(api_response_body(), "held");
}

// Only the final response's body is written: the body of a redirect that is
// followed is dropped, that of one that is not is the response's.
TEST_F(ResponseSize, AStreamedBodyIsTheFinalResponsesAlone) {
    RawServer target(sender(Framing::length, "final"));
    RawServer redirect("HTTP/1.1 302 Found\r\nLocation: " + target.url("/") +
                       "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
    struct Case {
        std::string members;
        std::string written;
        int status;
    } cases[] = {
        {"", "final", 200},
        {R"("follow_redirects":0)", "moved", 302},
        // The redirect that is not followed for its count: the request fails
        // and nothing is written.
        {R"("max_redirects":0)", "", 302},
    };
    for (const Case &c : cases) {
        Seen seen;
        int ok = api_request_stream(request_object(redirect.url("/"), c.members).c_str(), &Seen::write, &seen);
        EXPECT_EQ(ok, c.written.empty() ? 0 : 1) << c.members << ": " << api_last_error();
        EXPECT_EQ(seen.bytes, c.written) << c.members;
        EXPECT_EQ(api_response_status(), c.status) << c.members;
        if (!c.written.empty()) {
            EXPECT_EQ(seen.status, c.status) << c.members;
        }
        EXPECT_STREQ(api_response_body(), "") << c.members;
    }
}

}  // namespace
