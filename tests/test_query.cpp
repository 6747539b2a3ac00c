// Response query: dotted paths, JSON Pointers and member names on the body
// of the last response.
#include <cstring>
#include <string>
#include <vector>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::HttpServer;
using testsupport::LibraryTest;
using testsupport::RawServer;

namespace {

const char *kNotFound = nullptr;  // expected result: the not-found failure

class QueryTest : public LibraryTest {
protected:
    // Makes body, byte for byte, the body of the last response, through a
    // real request.
    static void respond_with(const std::string &body) {
        RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
        ASSERT_EQ(api_request(testsupport::request_object(raw.url("/")).c_str()), 1) << api_last_error();
        ASSERT_EQ(api_response_status(), 200);
        ASSERT_EQ(g_response_body_len, body.size());
        ASSERT_TRUE(std::memcmp(g_response_body, body.data(), body.size()) == 0);
    }

    struct Case {
        std::string path;
        const char *result;  // kNotFound for the not-found failure
    };
    static void expect_queries(const std::vector<Case> &cases) {
        for (const auto &c : cases) {
            const std::string label = c.path.substr(0, 40) + (c.path.size() > 40 ? "..." : "");
            ac_set_error("earlier failure");
            const char *got = api_json_query(c.path.c_str());
            if (c.result == kNotFound) {
                EXPECT_STREQ(got, "") << label;
                EXPECT_TRUE(api_last_error() == "api_json_query: path '" + c.path + "' not found") << label;
            } else {
                EXPECT_STREQ(got, c.result) << label;
                EXPECT_STREQ(api_last_error(), "earlier failure") << label;  // success leaves it
            }
        }
    }
};

TEST_F(QueryTest, ThreePathFormsOnOneBody) {
    HttpServer server;
    ASSERT_EQ(api_request(testsupport::request_object(server.url("/json")).c_str()), 1);
    ASSERT_STREQ(api_response_body(), R"({"a":{"b":[10,20]},"a.b":5,"name":"x"})");
    expect_queries({
        {"$.a.b[1]", "20"},
        {".a.b[1]", "20"},
        {"/a/b/1", "20"},
        {"$.a", R"({"b":[10,20]})"},
        {"$.a.b", "[10,20]"},  // the pointer /a/b comes first
        {"a.b", "5"},          // no leading "." : a member name
        {"a", R"({"b":[10,20]})"},
        {"name", "\"x\""},
        {"$.name", "\"x\""},
        {"$.a.b.0", "10"},
        {".a[b][0]", "10"},  // brackets give segments too
        {"$.a.b[0", "10"},   // an open bracket runs to the end
        {"/a/b", "[10,20]"},
        {"$", kNotFound},  // no path gives the whole body
        {"$a", kNotFound},
        {"[0]", kNotFound},
        {"/", kNotFound},
        {"$.", kNotFound},
        {"$.a.b[5]", kNotFound},
        {"$.a.b[1].x", kNotFound},
        {"$.a]", kNotFound},
        {"/a/b/01", kNotFound},
        {"/a/b/-", kNotFound},
        {"A", kNotFound},
        {"$.A", kNotFound},
    });
}

TEST_F(QueryTest, TheWholePathIsTriedAsAMemberNameLast) {
    respond_with(R"({"$.k":7,"/q":8,"a~b":2,"a/b":3,"x.y":9,"":0,"k\u0000z":1,"d":1,"d":2,"/x":{"y":6},"x":{"y":5}})");
    expect_queries({
        {"$.k", "7"},     // no member k: the member named "$.k"
        {"/q", "8"},      // no member q: the member named "/q"
        {".a~1b", "3"},   // "~1" keeps its pointer meaning
        {"/a~0b", "2"},
        {"$.a/b", kNotFound},  // "/" splits the name
        {"x.y", "9"},
        {"$.x.y", "5"},
        {"/x/y", "5"},
        {"$.", "0"},  // the pointer "/" names the empty key
        {"/~2", kNotFound},
        {"k", kNotFound},  // keys are compared whole, NUL included
        {"d", "1"},        // the first of two members
    });
}

TEST_F(QueryTest, ArrayBodies) {
    respond_with(R"([ "first" , 2 , {"k":[true,null]} ])");
    expect_queries({
        {"/0", "\"first\""},
        {".0", "\"first\""},
        {"$.1", "2"},
        {"$.2.k", "[true,null]"},
        {"/2/k/1", "null"},
        {"$[0]", kNotFound},
        {"[0]", kNotFound},
        {"0", kNotFound},
    });
}

TEST_F(QueryTest, ValuesComeOutMinifiedWithTheirEscapes) {
    respond_with("{ \"o\" : [ 1 , { \"z\" : null } , -0.5 ] ,\n \"s\" : \"line\\nq\\\"\\u00e9\" ,\"n\": 1e2 }");
    expect_queries({
        {"$.o", R"([1,{"z":null},-0.5])"},
        {"$.s", "\"line\\nq\\\"\xc3\xa9\""},
        {"n", "100.0"},
    });
}

TEST_F(QueryTest, RefusesWhatItCannotQuery) {
    // Nothing received yet.
    EXPECT_STREQ(api_json_query("$.a"), "");
    EXPECT_STREQ(api_last_error(), "api_json_query: no response body to query");

    struct Case {
        const char *what;
        std::string body;
        const char *message;
    } cases[] = {
        {"empty body", "", "api_json_query: no response body to query"},
        {"byte order mark", "\xef\xbb\xbf{\"a\":1}", "api_json_query: response body is not valid JSON"},
        {"text after the value", "{\"a\":1} x", "api_json_query: response body is not valid JSON"},
        {"two values", "{\"a\":1}{\"a\":2}", "api_json_query: response body is not valid JSON"},
        {"comment", "{\"a\":1 /* c */}", "api_json_query: response body is not valid JSON"},
        {"trailing comma", "{\"a\":1,}", "api_json_query: response body is not valid JSON"},
        {"invalid UTF-8", "{\"a\":\"caf\xe9\"}", "api_json_query: response body is not valid JSON"},
        {"not JSON", "<html></html>", "api_json_query: response body is not valid JSON"},
        // Every received byte counts, NUL bytes included.
        {"NUL first", std::string("\0{\"a\":1}", 8), "api_json_query: no response body to query"},
        {"NUL after the value", std::string("{\"a\":1}\0", 8), "api_json_query: response body is not valid JSON"},
    };
    for (const auto &c : cases) {
        respond_with(c.body);
        EXPECT_STREQ(api_json_query("$.a"), "") << c.what;
        EXPECT_STREQ(api_last_error(), c.message) << c.what;
    }

    // The path is looked at first.
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        respond_with("{\"a\":1}");
        EXPECT_STREQ(api_json_query(path), "");
        EXPECT_STREQ(api_last_error(), "api_json_query: empty path");
    }
}

TEST_F(QueryTest, LongPathsAndValuesAreCut) {
    // The pointer of a dotted path keeps its first 510 characters: "/" and
    // 509 letters.
    std::string key(509, 'k');
    std::string big_ascii(70000, 'x');
    std::string big_wide = "a";
    for (int i = 0; i < 40000; ++i) big_wide += "\xc3\xa9";
    respond_with("{\"" + key + "\":1,\"" + key + "k\":2,\"ascii\":\"" + big_ascii + "\",\"wide\":\"" + big_wide + "\"}");
    expect_queries({
        {"$." + key, "1"},
        {"." + key + "kkkkkkkkkk", "1"},
        {"$." + std::string(2000, 'k'), "1"},
        {"/" + key + "k", "2"},  // a JSON Pointer is not cut
    });

    // A value's text keeps its first 65535 bytes, ending on a whole character.
    std::string ascii = api_json_query("$.ascii");
    EXPECT_EQ(ascii.size(), 65535u);
    EXPECT_TRUE(ascii == ("\"" + big_ascii).substr(0, 65535));
    // "\"a" then two-byte characters: byte 65534 starts one.
    std::string wide = api_json_query("$.wide");
    EXPECT_EQ(wide.size(), 65534u);
    EXPECT_TRUE(wide == ("\"" + big_wide).substr(0, 65534));

    // A long path that is not found is cut with its message.
    std::string long_path(3000, 'p');
    EXPECT_STREQ(api_json_query(long_path.c_str()), "");
    EXPECT_EQ(std::strlen(api_last_error()), 2047u);
    EXPECT_TRUE(api_last_error() == ("api_json_query: path '" + long_path).substr(0, 2047));
}

TEST_F(QueryTest, EachCallStartsAfreshOnTheCurrentBody) {
    respond_with(R"({"v":"one"})");
    const char *first = api_json_query("v");
    ASSERT_STREQ(first, "\"one\"");
    EXPECT_STREQ(api_json_query("missing"), "");
    EXPECT_STREQ(first, "");  // the result buffer is emptied by every call

    respond_with(R"({"v":"two"})");
    EXPECT_STREQ(api_json_query("v"), "\"two\"");
    api_cleanup();
    EXPECT_STREQ(api_json_query("v"), "");
    EXPECT_STREQ(api_last_error(), "api_json_query: no response body to query");
}

}  // namespace
