// Loading environment variables from an environment file.
#include <string>

#include <yyjson.h>

#include "apiclient.h"
#include "util.h"

using testsupport::LibraryTest;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// Every load in a test overwrites the same file, while the variables stay in the store between
// loads unless the test empties it.
class EnvFileTest : public LibraryTest {
protected:
    // Writes text to a file of the temporary directory and loads it.
    int load(const std::string &text) {
        write_text(path(), text);
        return api_env_load(path().c_str());
    }
    std::string path() const { return dir_.file("env.json"); }

    TempDir dir_;
};

TEST_F(EnvFileTest, ConvertsEachKindOfValueToText) {
    // Large integers are rounded to a double and written with the fewest digits that identify it:
    // 9223372036854775807 becomes 9223372036854776000. Exponents start below 0.000001, so 1e-7
    // keeps its own. Arrays are joined with commas and nested ones flattened; a null inside an
    // array gives nothing, but a null on its own gives "null".
    struct Case {
        const char *json;
        std::string value;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("tab\tquote\"\u00e9")", "tab\tquote\"\xc3\xa9"},
        {R"("cut\u0000here")", "cut"},
        {"443", "443"},
        {"-7", "-7"},
        // As JavaScript's String() writes each (newman substitutes so).
        {"9223372036854775807", "9223372036854776000"},
        {"18446744073709551615", "18446744073709552000"},
        {"123456789012345678901234", "1.2345678901234569e+23"},  // as newman gave it
        {"1e3", "1000"},
        {"1.0", "1"},
        {"0.25", "0.25"},
        {"0.1", "0.1"},
        {"123456789.5", "123456789.5"},
        {"1234567.0", "1234567"},
        {"0.000001", "0.000001"},
        {"1e-7", "1e-7"},
        {"-1.5e300", "-1.5e+300"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {R"([ "a", "b" ])", "a,b"},
        {R"([1, null, [2, [3]], {"x": 1}])", "1,,2,3,[object Object]"},
        {R"({ "k" : [1, {"x": null}] })", "[object Object]"},
        {"[]", ""},
    };
    // All cases go into one object as members v0, v1 and so on, so a single load covers them and
    // the index leads back to the case.
    std::string file = "{";
    for (size_t i = 0; i < std::size(cases); ++i)
        file += (i ? ",\n" : "") + std::string("\"v") + std::to_string(i) + "\": " + cases[i].json;
    // The doubled backslash puts the JSON escape into the file, not a NUL byte, which the parser
    // would refuse inside a string.
    file += ", \"key\\u0000tail\": \"k\"}";
    ASSERT_EQ(load(file), 1) << api_last_error();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(api_env_get(("v" + std::to_string(i)).c_str()), cases[i].value) << cases[i].json;
    EXPECT_STREQ(api_env_get("key"), "k");  // a key also ends at its NUL
    // A refused member would not make the load fail, so the empty message is what shows that every
    // member was accepted.
    EXPECT_STREQ(api_last_error(), "");
}

TEST_F(EnvFileTest, LongValuesAreTakenWhole) {
    std::string long_string(5000, 's');
    ASSERT_EQ(load("{\"arr\":[\"" + long_string + "\",\"" + long_string + "\"],\"str\":\"" + long_string + "\"}"), 1);
    std::string joined = long_string + "," + long_string;
    // The joined text has 5000 + 1 + 5000 = 10001 bytes, more than api_env_get returns. The whole
    // value is therefore checked through api_env_json below.
    EXPECT_EQ(api_env_get("arr"), joined.substr(0, 8191));  // api_env_get's own cut
    EXPECT_EQ(api_env_get("str"), long_string);
    EXPECT_EQ(testsupport::Json(api_env_json()).str("/arr"), joined);
}

TEST_F(EnvFileTest, MergesIntoTheStoreInFileOrder) {
    ASSERT_EQ(api_env_set("kept", "old"), 1);
    ASSERT_EQ(api_env_set("replaced", "old"), 1);
    ASSERT_EQ(load(R"({"new2":"a","replaced":"new","dup":"first","new1":"b","dup":"second"})"), 1);
    // Known names keep their place and take the new value; new names follow in the order they
    // first appear. So "dup" stands once, between "new2" and "new1", with its second value.
    EXPECT_STREQ(api_env_json(), R"({"kept":"old","replaced":"new","new2":"a","dup":"second","new1":"b"})");

    // An empty object changes nothing.
    ASSERT_EQ(load("{}"), 1);
    EXPECT_STREQ(api_env_json(), R"({"kept":"old","replaced":"new","new2":"a","dup":"second","new1":"b"})");
}

TEST_F(EnvFileTest, RefusedMembersAreSkippedAndTheLastRefusalIsKept) {
    // The load returns 1 although the member with the empty name is refused; only the message left
    // by api_env_set tells of it.
    ASSERT_EQ(load(R"({"a":"1","":"empty key","b":2})"), 1);
    EXPECT_STREQ(api_last_error(), "api_env_set: empty or null key");
    EXPECT_STREQ(api_env_json(), R"({"a":"1","b":"2"})");

    // Empties the store, so that the 999 names below leave exactly one place free.
    ac_env_init();
    for (int i = 0; i < 999; ++i) ASSERT_EQ(api_env_set(("v" + std::to_string(i)).c_str(), "x"), 1);
    // "first" takes the last of the 1000 places. "v3" exists already and needs none, so it is
    // still replaced, while "second" and "third" are refused.
    ASSERT_EQ(load(R"({"first":"1","v3":"replaced","second":"2","third":"3"})"), 1);
    EXPECT_STREQ(api_last_error(), "api_env_set: maximum environment variables (1000) reached");
    EXPECT_STREQ(api_env_get("first"), "1");
    EXPECT_STREQ(api_env_get("v3"), "replaced");
    EXPECT_STREQ(api_env_get("second"), "");
    EXPECT_STREQ(api_env_get("third"), "");
}

// The reader's own message for text, as the load must quote it.
std::string reader_message(const std::string &text) {
    yyjson_read_err err{};
    // Flags of 0 mean strict JSON, with no comments or trailing commas. Without the in-place flag
    // yyjson does not write to its input, so the const_cast only satisfies the signature.
    yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text.data()), text.size(), 0, nullptr, &err);
    yyjson_doc_free(doc);
    // The pointer is only tested for null here, not followed, as the document is already freed.
    // Text that parses gives a marker that matches no error message.
    return doc ? "<parsed>" : err.msg;
}

TEST_F(EnvFileTest, PostmanEnvironmentAndGlobalsExportsSetTheirEnabledValues) {
    // The layout that Postman writes, with a byte order mark as some editors save it.
    ASSERT_EQ(load("\xef\xbb\xbf" R"({"id":"5d","name":"Staging","values":[
        {"key":"baseUrl","value":"https://api.example","type":"default","enabled":true},
        {"key":"token","value":"s3cr3t","type":"secret","enabled":true},
        {"key":"off","value":"x","enabled":false},
        {"key":"gone","value":"y","disabled":true},
        {"key":"port","value":8443},
        {"key":"blank"},
        {"key":"baseUrl","value":"https://later"}],
        "_postman_variable_scope":"environment","_postman_exported_using":"Postman/10"})"),
              1)
        << api_last_error();
    // "off" and "gone" are left out, while an entry without either switch counts as enabled. A
    // number becomes text and a missing value becomes empty. The second "baseUrl" wins but keeps
    // the first one's place, and the export's own "id" and "name" set nothing.
    EXPECT_STREQ(api_env_json(), R"({"baseUrl":"https://later","token":"s3cr3t","port":"8443","blank":""})");

    // A globals export; "values" is read only when every element has a string key,
    // else it is a variable like any other member.
    ASSERT_EQ(api_init(nullptr), 1);
    ASSERT_EQ(load(R"({"values":[{"key":"g","value":"1"}],"_postman_variable_scope":"globals"})"), 1);
    EXPECT_STREQ(api_env_json(), R"({"g":"1"})");
    ASSERT_EQ(api_init(nullptr), 1);
    ASSERT_EQ(load(R"({"values":[{"key":"g","value":"1"},{"value":"2"}],"name":"n"})"), 1);
    // The second element has no key, so the array is converted like any other value, and "name"
    // now becomes a variable as well.
    EXPECT_STREQ(api_env_json(), R"({"values":"[object Object],[object Object]","name":"n"})");
    ASSERT_EQ(api_init(nullptr), 1);
    ASSERT_EQ(load("\xef\xbb\xbf{\"plain\":\"v\"}"), 1);
    EXPECT_STREQ(api_env_json(), R"({"plain":"v"})");
}

TEST_F(EnvFileTest, FailuresLeaveTheStoreUnchanged) {
    ASSERT_EQ(api_env_set("before", "1"), 1);
    const std::string p = path();
    const std::string missing = dir_.file("missing.json");
    // A row with an empty message gets it from reader_message in the loop. The rows with a byte
    // order mark spell theirs out, because the loader drops one mark before parsing: the expected
    // error is that of the text after the first mark.
    struct Case {
        const char *what;
        const char *content;  // written to the file unless null
        const char *arg;
        std::string message;
    } cases[] = {
        {"null path", nullptr, nullptr, "api_env_load: null or empty path"},
        {"empty path", nullptr, "", "api_env_load: null or empty path"},
        {"missing file", nullptr, missing.c_str(), "api_env_load: could not open or read '" + missing + "'"},
        {"a directory", nullptr, dir_.path().c_str(), "api_env_load: could not open or read '" + dir_.path() + "'"},
        {"empty file", "", p.c_str(), "api_env_load: JSON parse error in '" + p + "': input length is 0"},
        {"trailing comma", R"({"x":"1",})", p.c_str(), ""},
        {"comment", "{\"x\":\"1\" /* c */}", p.c_str(), ""},
        {"byte order mark twice", "\xef\xbb\xbf\xef\xbb\xbf{\"x\":\"1\"}", p.c_str(),
         "api_env_load: JSON parse error in '" + p + "': " + reader_message("\xef\xbb\xbf{\"x\":\"1\"}")},
        {"byte order mark before invalid text", "\xef\xbb\xbf{\"x\":\"1\",}", p.c_str(),
         "api_env_load: JSON parse error in '" + p + "': " + reader_message("{\"x\":\"1\",}")},
        {"text after the value", R"({"x":"1"} {"y":"2"})", p.c_str(), ""},
        {"invalid UTF-8", "{\"x\":\"caf\xe9\"}", p.c_str(), ""},
        {"root array", R"([{"x":"1"}])", p.c_str(), "api_env_load: root element must be a JSON object"},
        {"root number", "42", p.c_str(), "api_env_load: root element must be a JSON object"},
    };
    for (auto &c : cases) {
        if (c.content) write_text(p, c.content);
        // Needs a row with content, as a null pointer cannot be turned into a std::string. Rows
        // without content must therefore carry their message.
        if (c.message.empty())
            c.message = "api_env_load: JSON parse error in '" + p + "': " + reader_message(c.content);
        EXPECT_EQ(api_env_load(c.arg), 0) << c.what;
        EXPECT_EQ(api_last_error(), c.message) << c.what;
        // Checked after every row: members that come before the error, such as "x" ahead of a
        // trailing comma, must not reach the store either.
        EXPECT_STREQ(api_env_json(), R"({"before":"1"})") << c.what;
    }
}

}  // namespace
