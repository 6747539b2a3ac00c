// UTF-8 helpers, and out-of-memory paths of the request engine and the
// environment reached through the allocation seam.
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc.h"
#include "apiclient.h"
#include "servers.h"
#include "text.h"
#include "alloc_walk.h"
#include "util.h"

using testsupport::LibraryTest;

using testsupport::walk_failures;

namespace {

TEST(Utf8, Validity) {
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
        {"\xc3", false},              // truncated
        {"\xc0\xaf", false},          // overlong
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\xe9t\xe9", false},         // Latin-1
        {"\x80", false},
        {std::string("a\0b", 3), true},
    };
    for (const auto &c : cases) EXPECT_EQ(ac::utf8_valid(c.text.data(), c.text.size()), c.valid) << c.text;
}

TEST(Utf8, CutsAtCharacterBoundaryOnlyForValidText) {
    std::string euro3 = "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";
    EXPECT_EQ(ac::utf8_cut_len(euro3.data(), 9, 9), 9u);
    EXPECT_EQ(ac::utf8_cut_len(euro3.data(), 9, 8), 6u);
    EXPECT_EQ(ac::utf8_cut_len(euro3.data(), 9, 4), 3u);
    EXPECT_EQ(ac::utf8_cut_len(euro3.data(), 9, 2), 0u);
    std::string latin = "\xe9\xe9\xe9\xe9";
    EXPECT_EQ(ac::utf8_cut_len(latin.data(), 4, 2), 2u);
    char buf[5];
    EXPECT_EQ(ac::copy_cut(buf, sizeof buf, euro3.c_str()), 3u);
    EXPECT_STREQ(buf, "\xe2\x82\xac");
    EXPECT_EQ(ac::format_cut(buf, sizeof buf, "%s%s", "a", euro3.c_str()), 4u);
    EXPECT_STREQ(buf, "a\xe2\x82\xac");
}

TEST(Utf8, FormatCutWithoutMemoryDropsPartialCharacter) {
    std::string euro3 = "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac";
    char buf[6];
    ac::alloc_fail_at(1);
    EXPECT_EQ(ac::format_cut(buf, sizeof buf, "%s", euro3.c_str()), 3u);
    ac::alloc_fail_at(0);
    EXPECT_STREQ(buf, "\xe2\x82\xac");
}

class OutOfMemory : public LibraryTest {};

TEST_F(OutOfMemory, RequestReportsOrCompletes) {
    testsupport::HttpServer server;
    ASSERT_EQ(api_init(nullptr), 1);
    ASSERT_EQ(api_env_set("base", server.url("").c_str()), 1);
    ASSERT_EQ(api_env_set("big", std::string(40000, 'x').c_str()), 1);
    const std::string config = R"({"url":"{{base}}/echo","method":"POST","body":"{{big}}",)"
                               R"("headers":{"X-A":"{{base}}"},"body_type":"json",)"
                               R"("auth":{"type":"apikey","name":"k","value":"v","in":"query"}})";
    int points = walk_failures(
        [&] {
            // Each round starts without a body buffer, so its first
            // allocation is among the failure points too.
            free(g_response_body);
            g_response_body = nullptr;
            g_response_body_cap = 0;
            return api_request(config.c_str());
        },
        [&](int result, bool) {
            if (result == 1) {
                // A failed substitution sends the text unchanged, a failed
                // query-mode URL sends no key, a failed header capture drops
                // a header; the body always arrives whole.
                EXPECT_EQ(api_response_status(), 200);
                testsupport::Json echo(std::string(g_response_body, g_response_body_len));
                EXPECT_EQ(echo.str("/method"), "POST");
            } else {
                std::string err = api_last_error();
                EXPECT_TRUE(err == "api_request: out of memory" || err.rfind("api_request: curl error (23)", 0) == 0 ||
                            // the URL kept its placeholder, which is no host
                            err == "api_request: invalid URL: Bad hostname")
                    << err;
            }
        });
    EXPECT_GT(points, 5);
}

TEST_F(OutOfMemory, FirstBodyBufferAllocationFailsTheRequest) {
    testsupport::HttpServer server;
    ASSERT_EQ(api_init(nullptr), 1);
    std::string config = testsupport::request_object(server.url("/bytes/10"));
    // Reading the request object and copying the URL come first; find the
    // failure point that hits the body buffer by walking until the message
    // appears with an empty response.
    bool seen = false;
    for (int n = 1; n < 50 && !seen; ++n) {
        ac::alloc_fail_at(n);
        int result = api_request(config.c_str());
        ac::alloc_fail_at(0);
        if (result == 0 && std::string(api_last_error()) == "api_request: out of memory" && g_response_body == nullptr) {
            seen = true;
            EXPECT_EQ(api_response_status(), 0);
            EXPECT_STREQ(api_response_time_json(), "{}");
            EXPECT_EQ(g_response_body_cap, 0u);
        }
    }
    EXPECT_TRUE(seen);
    ASSERT_EQ(api_request(config.c_str()), 1);
    EXPECT_STREQ(api_response_body(), "abcdefghij");
}

TEST_F(OutOfMemory, EnvironmentStaysConsistent) {
    ASSERT_EQ(api_env_set("keep", "old"), 1);
    walk_failures([] { return api_env_set("keep", "new"); },
                  [](int result, bool) {
                      if (!result) {
                          EXPECT_STREQ(api_last_error(), "api_env_set: out of memory");
                          EXPECT_STREQ(api_env_get("keep"), "old");
                      }
                  });
    EXPECT_STREQ(api_env_get("keep"), "new");
    walk_failures([] { return api_env_set("fresh", "v"); },
                  [](int result, bool) {
                      if (!result) { EXPECT_STREQ(api_env_json(), R"({"keep":"new"})"); }
                  });
    EXPECT_STREQ(api_env_json(), R"({"keep":"new","fresh":"v"})");
    // Substitution falls back to a plain copy when it cannot grow.
    walk_failures(
        [] {
            char *out = ac_env_substitute("<{{fresh}}>");
            int ok = out && (std::strcmp(out, "<v>") == 0 || std::strcmp(out, "<{{fresh}}>") == 0);
            free(out);
            return ok;
        },
        [](int, bool) {});
}

}  // namespace
