// The request engine's own pieces: a libcurl option that libcurl refuses
// fails the request where it is set, out of memory while the request object
// is parsed is reported as such, and a URL taken as written is the URL that
// libcurl would write back.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "alloc.h"
#include "apiclient.h"
#include "request.h"
#include "url.h"
#include "util.h"

namespace {

class RequestInternals : public testsupport::LibraryTest {};

TEST_F(RequestInternals, RefusedOptionFailsWithLibcurlsReason) {
    ASSERT_EQ(api_init(nullptr), 1);
    ac::Transfer transfer;
    transfer.easy.reset(curl_easy_init());
    ASSERT_TRUE(transfer.easy);
    EXPECT_EQ(transfer.set(CURLOPT_PROTOCOLS_STR, "http,https"), ac::Prep::ok);
    EXPECT_EQ(transfer.set(CURLOPT_PROTOCOLS_STR, "http,nosuch"), ac::Prep::failed);
    EXPECT_STREQ(api_last_error(), "api_request: curl error (1): Unsupported protocol");
    EXPECT_EQ(transfer.set(CURLOPT_MAXREDIRS, -2L), ac::Prep::failed);
    EXPECT_STREQ(api_last_error(), "api_request: curl error (43): A libcurl function was given a bad argument");
}

TEST_F(RequestInternals, OutOfMemoryWhileParsingIsNoInvalidJson) {
    ASSERT_EQ(api_init(nullptr), 1);
    ac::alloc_fail_at(1);  // the document of the request object
    int result = api_request(R"({"url":"http://127.0.0.1:9/"})");
    ac::alloc_fail_at(0);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(api_last_error(), "api_request: out of memory");
    testsupport::expect_empty_response();
}

// The URL that goes out is libcurl's writing of it (dot segments kept),
// whether the text is taken as it is or written again from its parts; an
// empty query is kept as written, where libcurl's writing drops it.
TEST_F(RequestInternals, UrlAsWrittenIsLibcurlsWritingOfIt) {
    const char *urls[] = {
        "http://h/", "https://h:8443/p/q?x=1&y=%20#f", "http://h", "http://h?x", "http://H/", "HTTP://h/",
        "Http://h/", "http://h:080/", "http://h:80/", "http://h:/p", "http://h/a/../b", "http://h/./x",
        "http://h/?", "http://h/#", "http://h/?#", "http://[::1]:8080/p?q#f", "http://[::1]/", "http://h/%7e",
        "http://h/a%20b", "http://u:p@h/", "http://@h/", "http://h./", "http://h/p;x", "http://h/a?b?c#d#e",
        "http://h.example/x?q=a:b@c", "ftp://h/", "http://h//x", "http://h/%", "http://h:65535/", "http://a%25b/",
        "http://127.0.0.1:9/", "http://0x7f.1/", "http://h/p#",
    };
    for (const char *text : urls) {
        CURLU *url = curl_url();
        ASSERT_NE(url, nullptr);
        std::string expected;
        if (curl_url_set(url, CURLUPART_URL, text, CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) == CURLUE_OK) {
            curl_url_set(url, CURLUPART_USER, nullptr, 0);
            curl_url_set(url, CURLUPART_PASSWORD, nullptr, 0);
            char *full = nullptr;
            ASSERT_EQ(curl_url_get(url, CURLUPART_URL, &full, 0), CURLUE_OK) << text;
            expected = full;
            curl_free(full);
            if (std::string(text) == "http://h/?") expected = text;
        }
        curl_url_cleanup(url);
        ac::NormalisedUrl out;
        bool ok = ac::normalise_url(text, out) == ac::Prep::ok;
        EXPECT_EQ(ok, !expected.empty()) << text;
        if (ok) {
            EXPECT_STREQ(out.url.get(), expected.c_str()) << text;
        }
    }
}

}  // namespace
