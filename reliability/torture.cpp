// Allocation-failure torture: every public operation runs with its 1st, 2nd,
// 3rd ... allocation failing (library, yyjson and, in this build, libcurl
// allocations all go through the seam), until a round completes without a
// failure; then again with every allocation from the Nth on failing. At each
// N the operation must report its failure in its own words or complete
// correctly, the tables must stay as they were or hold the new state, and
// after each walk nothing may be left unreachable (LeakSanitizer, in the
// sanitizer build; valgrind otherwise).
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_walk.h"
#include "apiclient.h"
#include "rel_util.h"
#include "servers.h"
#include "text.h"
#include "util.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer through __SANITIZE_ADDRESS__, while clang answers through
// __has_feature. That test is nested in its own #if because a compiler without __has_feature could
// not parse the call if it stood on the same line as defined().
#define TORTURE_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TORTURE_LSAN 1
#endif
#endif
#ifdef TORTURE_LSAN
#include <sanitizer/lsan_interface.h>
#endif

using testsupport::HttpServer;
using testsupport::LibraryTest;

namespace {

// ---- the walk -------------------------------------------------------------

template <class Result>
struct Outcome {
    // What op returned in this round. A Result that is a plain pointer is copied as a pointer
    // only, so the text behind it has to outlive op until check has read it.
    Result value;
    bool failed;  // the armed failure happened during the op
    bool sticky;  // and every allocation after it failed too
};

// Fails allocation N of op for N = 1, 2, ... until a round needs fewer than
// N allocations; with sticky, every allocation from the Nth on fails. setup
// runs before each round with nothing armed. Returns the number of failure
// points exercised.
template <class Result>
int walk(const std::string &name, const std::function<void()> &setup, const std::function<Result()> &op,
         const std::function<void(const Outcome<Result> &)> &check, bool sticky) {
    testsupport::WalkOptions options;
    options.name = name;
    options.sticky = sticky;
    options.stop_at_failure = true;
    options.limit = 100000;
    return testsupport::walk_allocations(
        setup, op,
        [&](const Result &value, const testsupport::AllocRound &round) {
            // The round is repackaged so that checks depend on Outcome alone. Rounds with and
            // without a failure both come through here, and a check tells them apart by failed and
            // sticky.
            check(Outcome<Result>{value, round.failed, round.sticky});
        },
        options);
}

// Writes detail only when it returns false. Without TORTURE_LSAN there is nothing to ask and the
// answer is true, so a plain build gets its leak verdict from outside the process.
bool leak_free(std::string &detail) {
#ifdef TORTURE_LSAN
    // The recoverable form of the check reports and returns instead of ending the process, so the
    // test can fail with a message and the remaining tests still run.
    if (__lsan_do_recoverable_leak_check() != 0) {
        detail = "LeakSanitizer found unreachable blocks (see its report above)";
        return false;
    }
#endif
    (void)detail;
    return true;
}

// Walks op both ways, records the figures and checks for leaks once the
// library has been cleaned up.
template <class Result>
void torture(const std::string &name, const std::function<void()> &setup, const std::function<Result()> &op,
             const std::function<void(const Outcome<Result> &)> &check) {
    // HasFailure covers the whole current test, not just this walk. Once an expectation has
    // failed, the second walk, the leak check and the figures are skipped, and a later torture
    // call in the same test stops after its first walk.
    int once = walk<Result>(name, setup, op, check, false);
    if (::testing::Test::HasFailure()) return;
    int onwards = walk<Result>(name, setup, op, check, true);
    if (::testing::Test::HasFailure()) return;
    std::string detail;
    // LeakSanitizer counts a block as leaked only when no pointer reaches it, so tables the
    // library still holds through its globals after the last round do not fail this.
    EXPECT_TRUE(leak_free(detail)) << name << ": " << detail;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string line = name + ": " + std::to_string(once) + " failure points";
    // The two counts can differ because a fallback taken after one failure may allocate again.
    // With 12 and 9 the line reads "name: 12 failure points (9 when every later allocation fails
    // too)"; with equal counts the bracket is left out.
    if (onwards != once) line += " (" + std::to_string(onwards) + " when every later allocation fails too)";
    // The key comes from the running test, such as torture-Requests, so the walks of one test are
    // all recorded under one key and only the name at the start of the line separates them.
    rel::record_figure(std::string("torture-") + info->name(), line);
    std::printf("[ figures  ] %s\n", line.c_str());
}

// ---- checks shared by the operations --------------------------------------

bool parses(const std::string &text, yyjson_type type) {
    // yyjson_read gives null for text that is not JSON, which the && turns into false before the
    // root is looked at. Freeing a null document does nothing, so both paths share one exit.
    yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
    bool ok = doc && yyjson_get_type(yyjson_doc_get_root(doc)) == type;
    yyjson_doc_free(doc);
    return ok;
}

// Searching backwards from position 0 can only match at position 0, so this tests the prefix
// without scanning the rest of the string. An empty p matches any s.
bool starts_with(const std::string &s, const std::string &p) { return s.rfind(p, 0) == 0; }

// Returns a copy, so a check can hold on to the message while it makes further library calls that
// may set a new one.
std::string err() { return api_last_error(); }

// The response state holds together whatever happened.
void expect_response_state_consistent() {
    // The length stays strictly below the capacity because the terminator needs a byte of its own:
    // with 10 bytes received the capacity is at least 11 and byte 10 is the NUL. Callers can
    // therefore read the body as a C string or by its length.
    if (g_response_body) {
        EXPECT_LT(g_response_body_len, g_response_body_cap);
        EXPECT_EQ(g_response_body[g_response_body_len], '\0');
    } else {
        // Without a buffer both counts must be zero. A leftover capacity would claim room that
        // does not exist.
        EXPECT_EQ(g_response_body_len, 0u);
        EXPECT_EQ(g_response_body_cap, 0u);
    }
    EXPECT_TRUE(parses(api_response_headers_json(), YYJSON_TYPE_OBJ)) << api_response_headers_json();
    EXPECT_TRUE(parses(api_response_time_json(), YYJSON_TYPE_OBJ)) << api_response_time_json();
}

// libcurl's own codes when memory runs out inside it or under its callbacks:
// out of memory, the write callback refusing a piece, a URL left with its
// placeholder because substitution fell back to the plain text, and the
// failures libcurl reports for an address, handle or connection it could not
// set up.
bool is_oom_curl_error(const std::string &e) {
    static const char *codes[] = {"(2)", "(3)", "(6)", "(7)", "(23)", "(27)", "(43)", "(55)", "(56)"};
    // The codes carry both brackets and a colon is added behind them, so "(2)" cannot match an
    // error numbered 23 or 27.
    if (!starts_with(e, "api_request: curl error ")) return false;
    for (const char *c : codes)
        if (starts_with(e, std::string("api_request: curl error ") + c + ":")) return true;
    // Any other libcurl code counts as a wrong report and fails the check that asked, so a code
    // that memory exhaustion can newly cause has to be added to the list above.
    return false;
}

std::string pattern_bytes(size_t n) {
    std::string body(n, 'a');
    // The letters repeat every 26 bytes: byte 0 is 'a', byte 25 is 'z', byte 26 is 'a' again. A
    // piece lost or stored twice usually shifts everything behind it, which a body of one repeated
    // letter would hide. The server's /bytes route has to produce the same sequence.
    for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>('a' + i % 26);
    return body;
}

class Torture : public LibraryTest {
protected:
    // googletest builds a new fixture object for each test, so each test has its own directory.
    // Several checks compare the full list of its entries to prove that no temporary file stays
    // behind, so a test that adds a file has to extend those lists.
    testsupport::TempDir dir_{true};
};

// ---- lifecycle and errors -------------------------------------------------

TEST_F(Torture, Lifecycle) {
    const std::string history = dir_.file("history.json");
    const std::string three = R"([{"method":"GET","url":"http://a","status":200,"ts":1},)"
                              R"({"method":"PUT","url":"http://b","status":201,"ts":2},)"
                              R"({"method":"DELETE","url":"http://c","status":404,"ts":3}])";
    ASSERT_TRUE(testsupport::write_text(history, three));
    // From the state at load, so that libcurl's global setup runs each time.
    torture<int>(
        "api_init", [] { api_cleanup(); }, [&] { return api_init(dir_.path().c_str()); },
        [&](const Outcome<int> &o) {
            // Losing the history does not fail api_init: it still returns 1, with 0 entries or all
            // 3 but nothing between. The only failure accepted is that of curl_global_init, and
            // then the library must not call itself initialised.
            if (o.value == 1) {
                EXPECT_EQ(g_initialized, 1);
                // An unreadable or unparsable file loads nothing.
                EXPECT_TRUE(api_history_count() == 0 || api_history_count() == 3) << api_history_count();
                EXPECT_EQ(api_collection_count(), 0);
            } else {
                EXPECT_TRUE(starts_with(err(), "api_init: curl_global_init failed (")) << err();
                EXPECT_EQ(g_initialized, 0);
            }
            // Loading may not rewrite the history file, even when memory ran out while reading it;
            // otherwise one bad start would cost the user the saved entries.
            EXPECT_EQ(testsupport::read_text(history), three);
        });

    HttpServer server;
    const std::string config = testsupport::request_object(server.url("/bytes/20000"));
    torture<int>(
        "api_cleanup",
        [&] {
            // Fills the environment, the response buffer and the history so that each round has
            // something to release. An ASSERT leaves only this lambda, not the test, which is also
            // why a setup must return void.
            ASSERT_EQ(api_init(dir_.path().c_str()), 1);
            ASSERT_EQ(api_env_set("a", "b"), 1);
            ASSERT_EQ(api_request(config.c_str()), 1);
            api_history_list_json(0);
        },
        [] {
            api_cleanup();
            return 0;
        },
        [](const Outcome<int> &) {
            // Cleanup has no way to report a failure, so the check ignores the outcome and demands
            // the same empty state in every round, read through the accessors, which must still
            // answer after cleanup.
            EXPECT_EQ(g_initialized, 0);
            EXPECT_EQ(g_response_body, nullptr);
            EXPECT_STREQ(api_env_json(), "{}");
            EXPECT_EQ(api_history_count(), 0);
            EXPECT_STREQ(api_last_error(), "");
        });
}

TEST_F(Torture, AccessorsAndClock) {
    // Operations that never allocate: the walk shows no failure point, and
    // each still answers while every allocation fails.
    torture<int>(
        "api_last_error, ac_clear_error, the response accessors, ac_now_millis, ac_now_secs",
        [] { ac_set_error("earlier"); },
        [] {
            // The order matters: the stored message has to be compared before ac_clear_error,
            // since the next comparison expects it to be gone. The results are folded into one int
            // that the check can test for 1.
            int ok = std::strcmp(api_last_error(), "earlier") == 0;
            ac_clear_error();
            ok = ok && *api_last_error() == '\0' && *api_response_body() == '\0' &&
                 std::strcmp(api_response_headers_json(), "{}") == 0 && api_response_status() == 0 &&
                 std::strcmp(api_response_time_json(), "{}") == 0;
            // The two clocks are read separately, so a second may begin between the readings. 5000
            // ms against second 4 gives 5 - 4 = 1, which still passes.
            ok = ok && ac_now_millis() / 1000 - ac_now_secs() <= 1;
            return ok;
        },
        [](const Outcome<int> &o) { EXPECT_EQ(o.value, 1); });
}

TEST_F(Torture, ErrorBuffer) {
    // Each turn adds 4 bytes, three for the sign and one for the dash, and the loop stops at
    // exactly 3000. With "op: " in front the message has 3004 bytes, well beyond what the buffer
    // keeps.
    std::string long_text;
    while (long_text.size() < 3000) long_text += "\xe2\x82\xac-";  // euro sign
    torture<int>(
        "ac_set_error (a message that must be cut)", [] {},
        [&] {
            ac_set_error("op: %s", long_text.c_str());
            return 0;
        },
        [](const Outcome<int> &) {
            size_t len = std::strlen(g_last_error);
            // The upper bound leaves room for the terminator in 2048 bytes. The lower one catches
            // a cut that throws away more than an incomplete last character requires, and the
            // UTF-8 check catches a cut that leaves part of one.
            EXPECT_LE(len, 2047u);
            EXPECT_GT(len, 2040u);
            EXPECT_TRUE(ac::utf8_valid(g_last_error, len));
        });
}

// ---- requests -------------------------------------------------------------

struct RequestCase {
    const char *name;
    // The JSON handed to api_request. Placeholders in double braces are filled from the
    // environment set at the top of the test, so the substitution's allocations are failure points
    // of the request too.
    std::string config;
    // Checks a completed request.
    std::function<void()> completed;
    // Checks the response state after a failed transfer, when there is one.
    std::function<void()> failed_transfer;
    // A status beside 200 that a completed request may end with.
    int also_status = 0;
};

TEST_F(Torture, Requests) {
    HttpServer server(false, [](httplib::Server &s) {
        // Sixty headers of 40 bytes each, X-H0 to X-H59, make the stored header list grow while
        // the transfer is running, so failures also land in the header handling.
        s.Get("/many-headers", [](const httplib::Request &, httplib::Response &res) {
            for (int i = 0; i < 60; ++i) res.set_header("X-H" + std::to_string(i), std::string(40, 'h'));
            res.set_content("ok", "text/plain");
        });
        s.Get("/set-cookie", [](const httplib::Request &req, httplib::Response &res) {
            res.set_header("Set-Cookie", "c=1; Path=/");
            // The response body is the Cookie header the server received. That lets the client
            // side see what was sent: empty on a first request, "c=1" once the cookie has been
            // stored.
            res.set_content(req.get_header_value("Cookie"), "text/plain");
        });
    });
    ASSERT_EQ(api_init(nullptr), 1);
    // The environment is set once and not in the setups, because a request only reads it. It lasts
    // until the final walk of this test calls api_cleanup, so anything that uses {{base}} has to
    // run before that walk.
    ASSERT_EQ(api_env_set("base", server.url("").c_str()), 1);
    // The placeholder has 7 bytes and its value 30000, so the substituted text cannot fit in a
    // buffer sized for the original.
    ASSERT_EQ(api_env_set("big", std::string(30000, 'x').c_str()), 1);
    ASSERT_EQ(api_env_set("token", "s3cret"), 1);
    ASSERT_EQ(api_env_set("host", ("127.0.0.1:" + std::to_string(server.port())).c_str()), 1);
    const std::string part_file = dir_.file("part.txt");
    ASSERT_TRUE(testsupport::write_text(part_file, "file part bytes"));

    const std::string big_body = pattern_bytes(300000);
    auto echo_method = [](const char *method) {
        // The inner lambda copies the pointer, not the text. That holds for a string literal,
        // which lives as long as the program, but not for a temporary string.
        return [method] {
            testsupport::Json echo(std::string(g_response_body, g_response_body_len));
            EXPECT_EQ(echo.str("/method"), method);
        };
    };
    // The lambdas capture locals such as big_body by reference, so those have to be declared
    // before this vector and outlive its use. A completed check often accepts two results, because
    // a request can finish with status 200 although one allocation on its way failed.
    std::vector<RequestCase> cases = {
        {"GET, small JSON", "{\"url\":\"{{base}}/json\"}",
         [] { EXPECT_STREQ(api_response_body(), R"({"a":{"b":[10,20]},"a.b":5,"name":"x"})"); }, nullptr},
        {"POST with substitution, headers and an API key in the query",
         R"({"url":"{{base}}/echo","method":"POST","body":"{{big}}","body_type":"json",)"
         R"("headers":{"X-A":"{{base}}","X-N":5},"auth":{"type":"apikey","name":"k","value":"v","in":"query"}})",
         [&] {
             // A failed substitution sends the text unchanged. The URL
             // handed to libcurl always holds the key; an allocation that
             // fails while libcurl takes the URL apart sends the path
             // without its query.
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             EXPECT_EQ(echo.str("/method"), "POST");
             std::string body = echo.str("/body");
             // A value is inserted whole.
             EXPECT_TRUE(body == std::string(30000, 'x') || body == "{{big}}") << body.size();
             std::string query = echo.str("/query");
             EXPECT_TRUE(query == "k=v" || query.empty()) << query;
         },
         nullptr},
        {"bearer authentication", R"({"url":"{{base}}/echo","auth":{"type":"bearer","token":"{{token}}"}})",
         [&] {
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             // A substitution that failed sends the text unchanged.
             std::string line = echo.str("/headers/Authorization");
             EXPECT_TRUE(line == "Bearer s3cret" || line == "Bearer {{token}}") << line;
         },
         nullptr},
        {"digest exchange", R"({"url":"{{base}}/digest","auth":{"type":"digest","username":"Mufasa","password":"Circle of Life"}})",
         [] { EXPECT_STREQ(api_response_body(), "welcome"); }, nullptr,
         // libcurl leaves out a digest response it could not make, and the
         // server refuses the request.
         401},
        {"OAuth 1.0 signature", R"({"url":"{{base}}/echo?a=1","method":"POST","body_type":"form","body":"b=2",)"
                                R"("auth":{"type":"oauth1","consumerKey":"ck","consumerSecret":"{{token}}","token":"t"}})",
         [&] {
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             // Only the start of the header can be compared. The nonce, the timestamp and the
             // signature that follow change from one request to the next.
             EXPECT_EQ(echo.str("/headers/Authorization").rfind("OAuth oauth_consumer_key=\"ck\",oauth_token=\"t\",", 0), 0u);
         },
         nullptr},
        {"AWS Signature v4",
         R"({"url":"{{base}}/echo","auth":{"type":"awsv4","accessKey":"a","secretKey":"{{token}}","region":"r","service":"s"}})",
         [&] {
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             // libcurl sends the request unsigned when an allocation fails
             // while it signs.
             std::string line = echo.str("/headers/Authorization");
             // An unsigned request carries no Authorization header, and the echo lookup then
             // yields "<missing>". A header that is present must still name the configured access
             // key.
             EXPECT_TRUE(line.rfind("AWS4-HMAC-SHA256 Credential=a/", 0) == 0 || line == "<missing>") << line;
         },
         nullptr},
        {"OAuth 2 token in the query", R"({"url":"{{base}}/echo?x=1#f","auth":{"type":"oauth2","accessToken":"a&b","addTokenTo":"queryParams"}})",
         [&] {
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             // As above, libcurl may send the path without its query.
             std::string query = echo.str("/query");
             // The token goes in front of the address's own x=1, and the fragment #f must not
             // reach the server. Appending the token to the end of the address would have put it
             // inside the fragment.
             EXPECT_TRUE(query == "access_token=a&b&x=1" || query.empty()) << query;
         },
         nullptr},
        {"basic authentication", R"({"url":"{{base}}/echo","method":"PUT","body":"b","auth":{"type":"basic","user":"u","pass":"p"}})",
         [&] {
             // libcurl copies the credentials and the custom method when
             // they are set; a copy that failed fails the request with
             // "out of memory", so one that completes carries both.
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             EXPECT_EQ(echo.str("/method"), "PUT");
             // This is the Base64 form of "u:p", the user and password from the config joined by a
             // colon.
             EXPECT_EQ(echo.str("/headers/Authorization"), "Basic dTpw");
         },
         nullptr},
        {"three redirects followed, a header list and credentials each hop",
         R"({"url":"{{base}}/redirect/3","headers":{"X-A":"1","X-Api-Key":"k"},"auth":{"type":"basic","user":"u"}})",
         echo_method("GET"), nullptr},
        {"cookies and a kept connection", R"({"url":"{{base}}/set-cookie","cookies":1,"keep_alive":1})",
         [] {
             // The cookie of the round before is sent back, unless storing
             // it failed.
             std::string sent = api_response_body();
             // The cookie store is not emptied between rounds, so each round depends on the one
             // before. The first request has nothing to send, which is one more reason why an
             // empty body is accepted.
             EXPECT_TRUE(sent == "c=1" || sent.empty()) << sent;
         },
         nullptr},
        {"a body that grows the buffer", "{\"url\":\"{{base}}/bytes/300000\"}",
         [&] {
             EXPECT_EQ(g_response_body_len, big_body.size());
             EXPECT_EQ(std::string(g_response_body, g_response_body_len), big_body);
         },
         [&] {
             // A growth that failed keeps the bytes received before it.
             EXPECT_LT(g_response_body_len, big_body.size());
             // What was kept must be an exact beginning of the full pattern. After a stop at 5000
             // bytes, for example, the buffer equals the first 5000 bytes of big_body, with no gap
             // and no half-stored piece.
             EXPECT_EQ(std::string(g_response_body, g_response_body_len), big_body.substr(0, g_response_body_len));
         }},
        {"urlencoded form", R"({"url":"{{base}}/echo","method":"POST","body_type":"urlencoded",)"
         R"("form":[{"key":"a b","value":"1&2"},{"key":"k","value":"{{token}}"}]})",
         [&] {
             // A failed substitution sends the value unchanged.
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             std::string body = echo.str("/body");
             // Substitution comes before escaping: "a b" becomes a%20b, "1&2" becomes 1%262, and a
             // placeholder that stayed in the value has its braces escaped as well. The & between
             // the fields is the only one left bare.
             EXPECT_TRUE(body == "a%20b=1%262&k=s3cret" || body == "a%20b=1%262&k=%7B%7Btoken%7D%7D") << body;
             EXPECT_EQ(echo.str("/headers/Content-Type"), "application/x-www-form-urlencoded");
         },
         nullptr},
        {"multipart with a value and a file part",
         R"({"url":"{{base}}/echo","method":"POST","body_type":"multipart","parts":[{"name":"a","value":"{{token}}"},)"
         R"({"name":"f","file":")" + part_file + R"(","content_type":"text/plain"}]})",
         [&] {
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             // The boundary is different for each request, so the comparison ends where it begins.
             EXPECT_EQ(echo.str("/headers/Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
         },
         nullptr},
        {"file body", R"({"url":"{{base}}/echo","method":"PUT","body_type":"file","body_file":")" + part_file + "\"}",
         [&] {
             testsupport::Json echo(std::string(g_response_body, g_response_body_len));
             EXPECT_EQ(echo.str("/body"), "file part bytes");
         },
         nullptr},
        {"URL without a scheme, with user information and bytes to escape",
         R"({"url":"u:p@{{host}}/echo?q=a b\u00e9","method":"COPY"})",
         [&] {
             // httplib answers an unknown method with 400 after reading it.
         },
         nullptr, 400},
        {"sixty response headers", "{\"url\":\"{{base}}/many-headers\"}",
         [] {
             EXPECT_STREQ(api_response_body(), "ok");
             // A header line that could not be stored is missing; the others stay.
             testsupport::Json h(api_response_headers_json());
             // The route sends 60 headers and the server adds a few of its own, such as the
             // content type. The limit is an upper one only, since entries may be missing.
             EXPECT_LE(yyjson_obj_size(h.root()), 64u);
         },
         nullptr},
    };
    for (const auto &c : cases) {
        torture<int>(
            std::string("api_request: ") + c.name,
            [] {
                // No body buffer yet, so that its first allocation is a point too.
                std::free(g_response_body);
                g_response_body = nullptr;
                // The counts are reset together with the pointer. A null buffer with a capacity
                // left over would break the rule that expect_response_state_consistent checks and
                // would suggest to the next write that there is room.
                g_response_body_len = 0;
                g_response_body_cap = 0;
            },
            [&] { return api_request(c.config.c_str()); },
            [&](const Outcome<int> &o) {
                // Comes first because the checks below read the body through its length, which
                // means something only while the buffer and its counts agree.
                expect_response_state_consistent();
                if (o.value == 1) {
                    EXPECT_STREQ(api_last_error(), "");
                    // Leaves before the 200 check and before completed, whose expectations assume
                    // an accepted request. The digest case can end this way with 401 and the COPY
                    // case with 400.
                    if (c.also_status != 0 && api_response_status() == c.also_status) return;
                    EXPECT_EQ(api_response_status(), 200);
                    c.completed();
                    return;
                }
                // Running out of memory is the only excuse for a failed request here. Without this
                // line a broken config or a dead server would pass as an allocation failure with a
                // plausible message.
                EXPECT_TRUE(o.failed) << "failed without a failing allocation: " << err();
                std::string e = err();
                // A URL whose substitution failed keeps its placeholder and
                // is no URL.
                bool before_transfer = e == "api_request: out of memory" ||
                                       e == "api_request: curl_easy_init failed" ||
                                       starts_with(e, "api_request: invalid URL: ");
                EXPECT_TRUE(before_transfer || is_oom_curl_error(e)) << e;
                // A request that ends before the transfer must show nothing of an earlier one:
                // status 0, empty objects and length 0. Otherwise a caller could take the previous
                // round's answer for this one's.
                if (before_transfer) {
                    EXPECT_EQ(api_response_status(), 0);
                    EXPECT_STREQ(api_response_headers_json(), "{}");
                    EXPECT_STREQ(api_response_time_json(), "{}");
                    EXPECT_EQ(g_response_body_len, 0u);
                } else if (c.failed_transfer && api_response_status() == 200) {
                    // Status 200 on a failed request means the headers had arrived and the body
                    // broke off, which is the state this check describes. With another status
                    // there may be no partial body to compare.
                    c.failed_transfer();
                }
            });
        // State is carried from case to case, through the cookie store for instance, so going on
        // after a failure would mostly add errors that follow from the first.
        if (HasFailure()) return;
    }

    // The cookie store's listing and emptying.
    const std::string set_cookie = testsupport::request_object(server.url("/set-cookie"), "\"cookies\":1");
    torture<const char *>(
        "api_cookies_json",
        [&] {
            // Emptying the store and repeating the request leaves exactly one cookie, c=1,
            // whatever the previous round did. The request runs unarmed and therefore has to
            // succeed.
            api_cookies_clear();
            ASSERT_EQ(api_request(set_cookie.c_str()), 1) << err();
        },
        [] { return api_cookies_json(); },
        [](const Outcome<const char *> &o) {
            // op returns the library's own pointer, so the text is copied before any other library
            // call is made.
            std::string list = o.value;
            if (list == "[]") {
                // libcurl gives an empty list when it cannot copy the
                // cookies; every other failure has its message.
                EXPECT_TRUE(o.failed);
                // The request in setup succeeded and left the message empty. An empty message here
                // therefore means that the listing set none, not that it was lost.
                EXPECT_TRUE(err().empty() || err() == "api_cookies_json: out of memory") << err();
                return;
            }
            testsupport::Json cookies(list);
            EXPECT_EQ(cookies.str("/0/name"), "c");
            EXPECT_EQ(cookies.str("/0/value"), "1");
        });
    torture<int>(
        "api_cookies_clear",
        [&] { ASSERT_EQ(api_request(set_cookie.c_str()), 1) << err(); },
        [] {
            api_cookies_clear();
            return 1;
        },
        [](const Outcome<int> &) { EXPECT_STREQ(api_cookies_json(), "[]"); });

    torture<int>(
        "api_cookies_load_json", [] { api_cookies_clear(); },
        [] { return api_cookies_load_json(R"([{"name":"j","value":"2","domain":"127.0.0.1","path":"/"}])"); },
        [](const Outcome<int> &o) {
            // Here 0 is success and -1 failure, unlike api_env_set, where 1 is success and 0
            // failure.
            if (o.value != 0) {
                EXPECT_EQ(o.value, -1);
                EXPECT_EQ(err(), "api_cookies_load_json: out of memory");
                return;
            }
            // libcurl drops a cookie it cannot copy without saying so: the
            // store holds the cookie whole or not at all.
            std::string list = api_cookies_json();
            if (list == "[]") return;
            testsupport::Json cookies(list);
            EXPECT_EQ(cookies.str("/0/name"), "j");
            EXPECT_EQ(cookies.str("/0/value"), "2");
        });

    // A request before api_init initialises the library itself first.
    const std::string direct = testsupport::request_object(server.url("/json"));
    // The request uses the server's full address instead of {{base}}, because api_cleanup in the
    // setup also empties the environment. For that reason this walk stands at the end of the test.
    torture<int>(
        "api_request (initialising the library)", [] { api_cleanup(); }, [&] { return api_request(direct.c_str()); },
        [&](const Outcome<int> &o) {
            expect_response_state_consistent();
            if (o.value == 1) {
                EXPECT_EQ(g_initialized, 1);
                EXPECT_STREQ(api_response_body(), R"({"a":{"b":[10,20]},"a.b":5,"name":"x"})");
                return;
            }
            // The request goes on whether or not the initialisation worked.
            std::string e = err();
            // "invalid URL" is not accepted here as it is in the cases above: this address holds
            // no placeholder that a failed substitution could leave behind.
            EXPECT_TRUE(e == "api_request: out of memory" || e == "api_request: curl_easy_init failed" ||
                        is_oom_curl_error(e))
                << e;
        });
}

// ---- environment ----------------------------------------------------------

TEST_F(Torture, Environment) {
    torture<int>(
        "api_env_set (new name)",
        [] {
            // Emptying the table makes "fresh" a new name again in each round. Without it, the
            // rounds after a successful one would walk the replacing path instead.
            ac_env_init();
            ASSERT_EQ(api_env_set("keep", "old"), 1);
        },
        [] { return api_env_set("fresh", "value"); },
        [](const Outcome<int> &o) {
            if (o.value == 1) {
                // The exact text also fixes the order: variables are listed in the order in which
                // they were added.
                EXPECT_STREQ(api_env_json(), R"({"keep":"old","fresh":"value"})");
            } else {
                EXPECT_EQ(err(), "api_env_set: out of memory");
                EXPECT_STREQ(api_env_get("fresh"), "");
                EXPECT_STREQ(api_env_get("keep"), "old");
            }
        });
    torture<int>(
        "api_env_set (replacing a value)",
        [] {
            ac_env_init();
            ASSERT_EQ(api_env_set("keep", "old"), 1);
        },
        [] { return api_env_set("keep", "new"); },
        [](const Outcome<int> &o) {
            // The old value must stay until the copy of the new one exists. Releasing it first
            // would leave the name without a value when the copy fails.
            EXPECT_STREQ(api_env_get("keep"), o.value ? "new" : "old");
            if (!o.value) { EXPECT_EQ(err(), "api_env_set: out of memory"); }
        });

    std::string full;
    auto fill = [] {
        ac_env_init();
        // The values are 100 bytes long and differ in their letter: v0 is all 'a', v3 all 'd', and
        // v26 starts over at 'a'. A value listed under the wrong name therefore shows up in the
        // comparison.
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(api_env_set(("v" + std::to_string(i)).c_str(), std::string(100, 'a' + i % 26).c_str()), 1);
    };
    fill();
    full = api_env_json();
    torture<std::string>(
        "api_env_json (50 variables)", fill, [] { return std::string(api_env_json()); },
        [&](const Outcome<std::string> &o) {
            EXPECT_TRUE(o.value == full || (o.failed && o.value == "{}")) << o.value.substr(0, 60);
            EXPECT_EQ(api_env_json(), full);  // the next listing is whole again
        });

    // No round is excused here: the length must be 100 even while allocations fail, so the lookup
    // may not depend on one.
    torture<int>(
        "api_env_get", fill, [] { return static_cast<int>(std::strlen(api_env_get("v3"))); },
        [](const Outcome<int> &o) { EXPECT_EQ(o.value, 100); });

    const std::string file = dir_.file("env.json");
    ASSERT_TRUE(testsupport::write_text(file, R"({"s":"text","n":5,"r":0.5,"list":[1,"two",{"three":3}],"obj":{"k":"v"}})"));
    // Values that are not text are stored as the text JavaScript would make of them. The array
    // [1,"two",{"three":3}] is joined with commas and its object becomes "[object Object]", giving
    // "1,two,[object Object]".
    const std::string loaded =
        R"({"keep":"old","s":"text","n":"5","r":"0.5","list":"1,two,[object Object]","obj":"[object Object]"})";
    torture<int>(
        "api_env_load",
        [] {
            ac_env_init();
            ASSERT_EQ(api_env_set("keep", "old"), 1);
            // A marker. A load that sets all members leaves the message alone, so finding
            // "earlier" after a return of 1 means a complete load, and any other message means
            // that members were skipped.
            ac_set_error("earlier");
        },
        [&] { return api_env_load(file.c_str()); },
        [&](const Outcome<int> &o) {
            std::string e = err();
            if (o.value == 0) {
                EXPECT_TRUE(e == "api_env_load: could not open or read '" + file + "'" ||
                            e == "api_env_load: JSON parse error in '" + file + "': memory allocation failed" ||
                            e == "api_env_load: out of memory")
                    << e;
                // A load that returns 0 must not have touched the table, so a caller can carry on
                // with the variables it had.
                EXPECT_STREQ(api_env_json(), R"({"keep":"old"})");
            } else if (e == "earlier") {
                EXPECT_EQ(api_env_json(), loaded);
            } else {
                // A member whose value or copy could not be made is skipped
                // with a message; every other member is set as the file says.
                EXPECT_TRUE(e == "api_env_set: out of memory" || e == "api_env_load: out of memory") << e;
                EXPECT_STREQ(api_env_get("keep"), "old");
                const char *members[][2] = {{"s", "text"}, {"n", "5"}, {"r", "0.5"},
                                            {"list", "1,two,[object Object]"}, {"obj", "[object Object]"}};
                testsupport::Json listed(api_env_json());
                for (const auto &m : members) {
                    // A skipped member is missing from the listing and gives null, which is
                    // accepted. One that is present must have its full value; a shortened or empty
                    // one fails.
                    yyjson_val *v = yyjson_obj_get(listed.root(), m[0]);
                    if (v) { EXPECT_STREQ(yyjson_get_str(v), m[1]) << m[0]; }
                }
            }
        });

    torture<int>(
        "ac_env_substitute",
        [] {
            ac_env_init();
            ASSERT_EQ(api_env_set("a", "A"), 1);
            ASSERT_EQ(api_env_set("long", std::string(5000, 'L').c_str()), 1);
        },
        [] {
            char *out = ac_env_substitute("<{{a}}|{{long}}|{{missing}}>");
            // The buffer belongs to the caller and has to be freed inside op, so the result is
            // reduced to a number: 0 for null, 1 for substituted, 2 for the plain copy, 3 for
            // anything else. An unknown name keeps its placeholder even in the substituted text.
            int verdict = !out                                                                     ? 0
                          : std::strcmp(out, ("<A|" + std::string(5000, 'L') + "|{{missing}}>").c_str()) == 0 ? 1
                          : std::strcmp(out, "<{{a}}|{{long}}|{{missing}}>") == 0                  ? 2
                                                                                                     : 3;
            std::free(out);
            return verdict;
        },
        [](const Outcome<int> &o) {
            // Substituted, or the plain copy; null only when even that failed.
            EXPECT_NE(o.value, 3);
            if (!o.failed) { EXPECT_EQ(o.value, 1); }
            // The plain copy needs an allocation of its own. When a single one fails, that copy
            // still succeeds, so null is allowed only when all later allocations fail as well.
            if (!o.sticky) { EXPECT_NE(o.value, 0); }
        });
}

// ---- history --------------------------------------------------------------

std::string history_entry(int i) {
    return "{\"method\":\"GET\",\"url\":\"http://h/" + std::to_string(i) + "\",\"status\":200,\"ts\":" +
           std::to_string(i) + "}";
}

TEST_F(Torture, History) {
    const std::string file = dir_.file("history.json");
    std::string old_file = "[";
    // Runs from 29 down to 0 because the file holds the newest entry first. The last turn, with i
    // at 0, closes the array instead of adding a comma.
    for (int i = 29; i >= 0; --i) old_file += history_entry(i) + (i ? "," : "]");
    auto start = [&] {
        // The file is rewritten before api_init because the previous round may have saved an added
        // entry. Loading it again brings the table back to exactly 30 entries.
        ASSERT_TRUE(testsupport::write_text(file, old_file));
        ASSERT_EQ(api_init(dir_.path().c_str()), 1);
        ASSERT_EQ(api_history_count(), 30);
    };
    torture<int>(
        "api_history_add", start,
        [] { return api_history_add(R"({"method":"PATCH","url":"http://new","status":204,"ts":99})"); },
        [&](const Outcome<int> &o) {
            // Recording never fails: an entry whose JSON could not be read
            // holds defaults, a copy that could not be made shows as the
            // default, and the file is the old one or the new one.
            EXPECT_EQ(o.value, 1);
            EXPECT_EQ(api_history_count(), 31);
            std::string listed = api_history_list_json(0);
            testsupport::Json j(listed);
            ASSERT_EQ(yyjson_arr_size(j.root()), 31u) << listed.substr(0, 80);
            std::string method = j.str("/0/method"), url = j.str("/0/url");
            EXPECT_TRUE(method == "PATCH" || method == "GET") << method;
            EXPECT_TRUE(url == "http://new" || url.empty()) << url;
            EXPECT_EQ(j.str("/30/url"), "http://h/0");
            std::string saved = testsupport::read_text(file);
            // An unchanged file is accepted, since saving may fail while the recording itself
            // stands. A changed one has to parse and hold all 31 entries, which rules out a
            // half-written file.
            if (saved != old_file) {
                testsupport::Json f(saved);
                EXPECT_EQ(yyjson_arr_size(f.root()), 31u);
            }
            // A temporary file used for saving must be gone by now, whether or not the save
            // succeeded.
            EXPECT_EQ(dir_.entries(), std::vector<std::string>{"history.json"});
        });

    std::string full;
    start();
    full = api_history_list_json(0);
    torture<std::string>(
        "api_history_list_json", [&] { start(); }, [] { return std::string(api_history_list_json(0)); },
        [&](const Outcome<std::string> &o) {
            EXPECT_TRUE(o.value == full || (o.failed && o.value == "[]")) << o.value.substr(0, 60);
            EXPECT_EQ(api_history_list_json(0), full);
            // Builds the expected two-entry list from the full one. In "[{A},{B},{C}]" the first
            // "},{" is at 3 and the next at 7, so the first 8 characters, "[{A},{B}", are kept and
            // "]" is added. Limit 2 thus gives the two newest entries, while 0 gives them all.
            EXPECT_EQ(api_history_list_json(2), full.substr(0, full.find("},{", full.find("},{") + 1) + 1) + "]");
        });

    torture<int>(
        "ac_history_init (loading history.json)", [&] { start(); },
        [] {
            ac_history_init();
            return api_history_count();
        },
        [&](const Outcome<int> &o) {
            // A load is all or nothing. A partial count would look like a valid history, and the
            // next save would then drop the remaining entries from the file.
            EXPECT_TRUE(o.value == 0 || o.value == 30) << o.value;
            if (!o.failed) { EXPECT_EQ(api_history_list_json(0), full); }
            EXPECT_EQ(testsupport::read_text(file), old_file);
        });

    // A full history that memory ran out for while loading is not lost to
    // the next recording: it is history.json whole, or history.json.bad.
    std::string five_hundred = "[";
    for (int i = 499; i >= 0; --i) five_hundred += history_entry(i) + (i ? "," : "]");
    const std::string bad = file + ".bad";
    torture<int>(
        "api_init with 500 entries, then api_history_add",
        [&] {
            api_cleanup();
            ASSERT_TRUE(testsupport::write_text(file, five_hundred));
            // Removes the file a previous round may have set aside, so that finding it in the
            // check proves that this round made it.
            std::remove(bad.c_str());
        },
        [&] {
            // Both calls belong to one op so that the failure can fall in the loading or in the
            // recording that follows it. The danger lies in the pair: a history that failed to
            // load, then overwritten by one new entry.
            int ok = api_init(dir_.path().c_str());
            api_history_add(R"({"method":"PATCH","url":"http://new","status":204,"ts":99})");
            return ok;
        },
        [&](const Outcome<int> &o) {
            std::string saved = testsupport::read_text(file);
            bool kept_aside = testsupport::file_exists(bad);
            if (kept_aside) {
                // The copy set aside must be the original file byte for byte. What history.json
                // itself holds is not checked in that case.
                EXPECT_EQ(testsupport::read_text(bad), five_hundred);
            } else if (saved != five_hundred) {
                // Loaded whole: the new entry and the 499 newest old ones.
                testsupport::Json f(saved);
                ASSERT_EQ(yyjson_arr_size(f.root()), 500u) << o.value;
                EXPECT_EQ(f.str("/1/url"), "http://h/499");
                EXPECT_EQ(f.str("/499/url"), "http://h/1");
            }
            for (const auto &name : dir_.entries())
                EXPECT_TRUE(name == "history.json" || name == "history.json.bad") << name;
        });

    torture<int>(
        "api_history_count and ac_history_cleanup", [&] { start(); },
        [] {
            ac_history_cleanup();
            return api_history_count();
        },
        [](const Outcome<int> &o) { EXPECT_EQ(o.value, 0); });
}

// ---- collection -----------------------------------------------------------

const char *const kRequests[] = {
    R"({"name":"one","method":"POST","url":"http://x/1","body":"b","body_type":"json","headers":{"A":"1","B":2},"auth":{"type":"bearer","token":"t"}})",
    R"({"name":"two","url":"http://x/2","headers":[1,2],"auth":null})",
    R"({})",
};

void fill_collection() {
    ac_collection_init();
    // Paired by index with kRequests: a nested folder, no folder and an empty folder name. An
    // ASSERT that fails here leaves only this function, and its caller goes on.
    const char *folders[] = {"F/G", nullptr, ""};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(api_collection_add(folders[i], kRequests[i]), 1) << api_last_error();
}

std::vector<std::string> collection_entries() {
    std::vector<std::string> out;
    for (int i = 0; i < api_collection_count(); ++i) out.push_back(api_collection_get_json(i));
    return out;
}

// Entries read back while memory may run out: each is the one expected,
// whole, or "{}" when its entry object could not be made.
void expect_whole(const std::vector<std::string> &entries, const std::vector<std::string> &expected) {
    // An ASSERT and not an EXPECT, because the loop below indexes expected with the positions of
    // entries.
    ASSERT_EQ(entries.size(), expected.size());
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(entries[i] == "{}" || entries[i] == expected[i]) << entries[i];
}

TEST_F(Torture, Collection) {
    fill_collection();
    const std::vector<std::string> three = collection_entries();
    const std::string added = R"({"name":"new","method":"PUT","url":"http://x/new","headers":{"H":"v"},"auth":{"type":"basic"}})";
    ASSERT_EQ(api_collection_add("Folder", added.c_str()), 1);
    // Taken from an add that ran without failures, at index 3 behind the three filled entries. The
    // walk below compares with this text, so it does not need to know which defaults the library
    // adds.
    const std::string added_entry = api_collection_get_json(3);

    torture<int>(
        "api_collection_add", [] { fill_collection(); }, [&] { return api_collection_add("Folder", added.c_str()); },
        [&](const Outcome<int> &o) {
            std::vector<std::string> now = collection_entries();
            if (o.value == 0) {
                // A failed add leaves the collection as it was.
                EXPECT_EQ(now, three);
                EXPECT_EQ(err(), "api_collection_add: out of memory");
                return;
            }
            // An added entry is whole.
            ASSERT_EQ(now.size(), 4u);
            // The entries that were there before must keep both their place and their content,
            // even if adding one had to move the table.
            EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + 3), three);
            std::vector<std::string> four = three;
            four.push_back(added_entry);
            expect_whole(now, four);
        });

    torture<std::string>(
        "api_collection_get_json", [] { fill_collection(); },
        [] { return std::string(api_collection_get_json(0)); },
        [&](const Outcome<std::string> &o) {
            EXPECT_TRUE(o.value == three[0] || (o.failed && o.value == "{}")) << o.value;
            // Reading the same entry again shows that a failed call damaged only its own answer
            // and not the stored entry.
            EXPECT_EQ(api_collection_get_json(0), three[0]);
            EXPECT_EQ(collection_entries(), three);
        });

    const std::string saved = dir_.file("saved.json");
    fill_collection();
    ASSERT_EQ(api_collection_save(saved.c_str()), 1) << api_last_error();
    const std::string saved_text = testsupport::read_text(saved);
    const std::string old_text = "{\"version\":\"1.0.0\",\"requests\":[]}";
    torture<int>(
        "api_collection_save",
        [&] {
            fill_collection();
            // Puts back a valid but different file each time, so that a failed save that touched
            // the target cannot go unnoticed.
            ASSERT_TRUE(testsupport::write_text(saved, old_text));
        },
        [&] { return api_collection_save(saved.c_str()); },
        [&](const Outcome<int> &o) {
            EXPECT_EQ(collection_entries(), three);
            std::string now = testsupport::read_text(saved);
            if (o.value == 1) {
                EXPECT_EQ(now, saved_text);
            } else {
                // A failed save leaves the old file.
                EXPECT_EQ(now, old_text);
                std::string e = err();
                EXPECT_TRUE(e == "api_collection_save: failed to serialize JSON" ||
                            e == "api_collection_save: out of memory")
                    << e;
            }
            EXPECT_EQ(dir_.entries(), std::vector<std::string>{"saved.json"});
        });

    torture<int>(
        "api_collection_load",
        [&] {
            // saved.json needs no rewriting: the save walk above ended with a round that
            // completed, so the file holds the three entries, and loading does not change it.
            ac_collection_init();
            ASSERT_EQ(api_collection_add("keep", added.c_str()), 1);
            ac_set_error("earlier");
        },
        [&] { return api_collection_load(saved.c_str()); },
        [&](const Outcome<int> &o) {
            std::vector<std::string> now = collection_entries();
            std::string e = err();
            if (o.value == 0) {
                // A failed load leaves the collection as it was.
                ASSERT_EQ(now.size(), 1u);
                // Derives the expected text from added_entry: everything from the first comma on
                // is kept, and only the leading folder member changes from "Folder" to "keep".
                EXPECT_EQ(now[0], R"({"folder":"keep")" + added_entry.substr(added_entry.find(',')));
                EXPECT_TRUE(e == "api_collection_load: could not read '" + saved + "'" ||
                            e == "api_collection_load: invalid JSON in '" + saved + "'" ||
                            e == "api_collection_load: out of memory")
                    << e;
                return;
            }
            // Loaded: every entry, whole.
            EXPECT_EQ(e, "earlier");
            // The comparison is with the three saved entries alone, so a successful load replaces
            // the collection and the "keep" entry is gone.
            expect_whole(now, three);
        });

    torture<int>(
        "ac_collection_init and ac_collection_cleanup", [] { fill_collection(); },
        [] {
            ac_collection_init();
            ac_collection_cleanup();
            return api_collection_count();
        },
        [](const Outcome<int> &o) { EXPECT_EQ(o.value, 0); });
}

// ---- Postman ----------------------------------------------------------------

TEST_F(Torture, Postman) {
    const std::string source = dir_.file("postman.json");
    // The file starts with a UTF-8 byte order mark, which the importer has to skip. The items
    // cover nested folders, inherited and own authentication, each body mode, a disabled query
    // member and a request with nothing in it.
    ASSERT_TRUE(testsupport::write_text(source, "\xEF\xBB\xBF" R"({"info":{"name":"n"},"auth":{"type":"bearer","bearer":[{"key":"token","value":"c"}]},"item":[
        {"name":"Admin","auth":{"type":"basic","basic":[{"key":"username","value":"u"}]},"item":[{"name":"Users","item":[
            {"name":"list","request":{"method":"GET","url":{"host":["x"],"path":["users",":id"],"variable":[{"key":"id","value":"7"}],
             "query":[{"key":"q","value":"a&b"},{"key":"off","disabled":true}]},
             "header":[{"key":"Accept","value":"application/json"},{"key":"X","value":"y"}]}}]}]},
        {"name":"top","request":{"method":"POST","url":"http://x/","body":{"mode":"raw","raw":"{}"},
         "auth":{"type":"bearer","bearer":[{"key":"token","value":"t"}]}}},
        {"name":"form","request":{"method":"POST","body":{"mode":"urlencoded","urlencoded":[{"key":"k","value":"v"}]}}},
        {"name":"parts","request":{"method":"POST","body":{"mode":"formdata","formdata":[{"key":"t","value":"v"},{"key":"f","type":"file","src":"/f"}]}}},
        {"name":"gql","request":{"method":"POST","body":{"mode":"graphql","graphql":{"query":"{ a }","variables":"{}"}}}},
        {"name":"file","request":{"method":"PUT","body":{"mode":"file","file":{"src":"/f"}},"auth":{"type":"noauth"}}},
        {"name":"plain","request":{}}]})"));
    ac_collection_init();
    ASSERT_EQ(api_import_postman(source.c_str()), 1) << api_last_error();
    const std::vector<std::string> imported = collection_entries();
    // The folders Admin and Users are not entries themselves. The seven are list, top, form,
    // parts, gql, file and plain.
    ASSERT_EQ(imported.size(), 7u);

    torture<int>(
        "api_import_postman",
        [] {
            ac_collection_init();
            ASSERT_EQ(api_collection_add("keep", "{\"name\":\"kept\"}"), 1);
        },
        [&] { return api_import_postman(source.c_str()); },
        [&](const Outcome<int> &o) {
            std::vector<std::string> now = collection_entries();
            if (o.value == 0) {
                // An import that fails must leave the entry that was there. One that succeeds
                // replaces it, since the check below compares with the imported requests alone.
                ASSERT_EQ(now.size(), 1u);
                EXPECT_NE(now[0].find("kept"), std::string::npos);
                std::string e = err();
                EXPECT_TRUE(e == "api_import_postman: could not read '" + source + "'" ||
                            e == "api_import_postman: invalid JSON in '" + source + "'" ||
                            e == "api_import_postman: out of memory")
                    << e;
                return;
            }
            // Imported: every request, whole.
            expect_whole(now, imported);
        });

    const std::string target = dir_.file("export.json");
    ac_collection_init();
    ASSERT_EQ(api_import_postman(source.c_str()), 1);
    ASSERT_EQ(api_export_postman(target.c_str()), 1);
    // The text of an export that ran without failures, used as the measure for each round in which
    // the walk reports success.
    const std::string exported = testsupport::read_text(target);
    torture<int>(
        "api_export_postman",
        [&] {
            ac_collection_init();
            ASSERT_EQ(api_import_postman(source.c_str()), 1);
            ASSERT_TRUE(testsupport::write_text(target, "old"));
        },
        [&] { return api_export_postman(target.c_str()); },
        [&](const Outcome<int> &o) {
            // Exporting only reads the collection. It must be intact afterwards even when the
            // export ran out of memory halfway.
            EXPECT_EQ(collection_entries(), imported);
            std::string now = testsupport::read_text(target);
            if (o.value == 0) {
                EXPECT_EQ(now, "old");
                std::string e = err();
                EXPECT_TRUE(e == "api_export_postman: failed to generate JSON" || e == "api_export_postman: out of memory")
                    << e;
            } else {
                // Written: the whole file.
                EXPECT_EQ(now, exported);
            }
            EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"export.json", "postman.json"}));
        });
}

// ---- query and files --------------------------------------------------------

TEST_F(Torture, QueryAndFiles) {
    const std::string body = R"({"a":{"b":[10,{"c":"deep"}]},"list":[1,2,3],"name":"x"})";
    testsupport::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body);
    // Requested once for all the walks below. The queries work on the stored response body, so no
    // further request may be made before they are finished.
    ASSERT_EQ(api_request(testsupport::request_object(raw.url("/")).c_str()), 1);
    // The three paths are written in different notations: a dollar path with an index, a slash
    // path and a bare name. The value is JSON text, which is why the string x is expected with its
    // quotes.
    struct QueryCase {
        const char *path;
        const char *value;
    } queries[] = {{"$.a.b[1]", R"({"c":"deep"})"}, {"/list", "[1,2,3]"}, {"name", "\"x\""}};
    for (const auto &q : queries) {
        torture<std::string>(
            std::string("api_json_query ") + q.path, [] { ac_set_error("earlier"); },
            [&] { return std::string(api_json_query(q.path)); },
            [&](const Outcome<std::string> &o) {
                std::string e = err();
                if (!o.failed) {
                    EXPECT_EQ(o.value, q.value);
                    EXPECT_EQ(e, "earlier");
                } else {
                    // A value that could not be written gives "" without a message.
                    EXPECT_TRUE(o.value.empty() || o.value == q.value) << o.value;
                    if (o.value.empty()) { EXPECT_TRUE(e == "api_json_query: out of memory" || e == "earlier") << e; }
                }
            });
    }

    const std::string file = dir_.file("data.bin");
    // The length is passed because the constructor would otherwise stop at the NUL: 5 letters, the
    // NUL and 10 more characters make 16. With the 10000 letters after it, the content has 10016
    // bytes and tests that reading goes by count.
    const std::string content = std::string("bytes\0with a NUL", 16) + std::string(10000, 'z');
    ASSERT_TRUE(testsupport::write_text(file, content));
    torture<int>(
        "ac_read_file", [] {},
        [&] {
            // An arbitrary start value that shows whether the function wrote to the count. Null
            // with 12345 still in place gives verdict 0, null with another count 2, the right
            // bytes 1 and wrong bytes 3.
            size_t len = 12345;
            char *data = ac_read_file(file.c_str(), &len);
            int verdict = !data ? (len == 12345 ? 0 : 2) : (len == content.size() && std::string(data, len) == content) ? 1 : 3;
            std::free(data);
            return verdict;
        },
        [](const Outcome<int> &o) {
            // Null with the count untouched, or every byte.
            EXPECT_TRUE(o.value == 1 || (o.failed && o.value == 0)) << o.value;
        });
    const std::string target = dir_.file("target");
    torture<int>(
        "ac_write_file_atomic", [&] { ASSERT_TRUE(testsupport::write_text(target, "old")); },
        [&] { return ac_write_file_atomic(target.c_str(), content.data(), content.size()); },
        [&](const Outcome<int> &o) {
            // The target holds either the old text or all the new bytes, in step with the return
            // value. There is no result in which the call reports a failure and the file has
            // changed.
            EXPECT_EQ(testsupport::read_text(target), o.value ? content : "old");
            // The file written on the way must have been renamed or removed, in failed rounds too.
            // data.bin is left over from the reading walk above.
            EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"data.bin", "target"}));
        });
}

}  // namespace
