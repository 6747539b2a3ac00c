// The request engine's own pieces: a libcurl option that libcurl refuses
// fails the request where it is set, and out of memory while the request
// object is parsed is reported as such.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "alloc.h"
#include "apiclient.h"
#include "request.h"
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

}  // namespace
