// Hostile inputs beyond what the fuzzers' input size reaches: nesting a
// million levels deep and texts of many megabytes, handed to every parser.
// The library must neither overflow its stack nor crash, and must answer as
// for any other input of that shape.
#include <cstdlib>
#include <cstring>
#include <string>

#include "apiclient.h"
#include "bound_port.h"
#include "rel_util.h"
#include "util.h"

using testsupport::LibraryTest;

namespace {

constexpr size_t kDepth = 1000000;

std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Folders inside folders: {"item":[{"name":"d","item":[ ... {"request":{}} ... ]}]}
std::string nested_folders(size_t depth) {
    std::string open = "{\"name\":\"d\",\"item\":[";
    std::string text = "{\"item\":[";
    text.reserve(depth * (open.size() + 2) + 64);
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "{\"name\":\"leaf\",\"request\":{\"url\":\"http://x/\"}}";
    for (size_t i = 0; i < depth; ++i) text += "]}";
    return text + "]}";
}

class HostileInput : public LibraryTest {
protected:
    testsupport::TempDir dir_{true};
};

TEST_F(HostileInput, RequestObjectNestedAMillionDeep) {
    testsupport::BoundPort refused;
    ASSERT_EQ(api_init(nullptr), 1);
    for (const char *key : {"headers", "auth", "body", "method"}) {
        std::string config =
            testsupport::request_object(refused.url("/"), std::string("\"") + key + "\":" + nested_arrays(kDepth));
        EXPECT_EQ(api_request(config.c_str()), 0) << key;
        EXPECT_EQ(std::string(api_last_error()).rfind("api_request: curl error (7)", 0), 0u) << api_last_error();
    }
    // Nesting in the document itself.
    std::string deep = "{\"url\":" + nested_arrays(kDepth) + "}";
    EXPECT_EQ(api_request(deep.c_str()), 0);
    EXPECT_STREQ(api_last_error(), "api_request: missing 'url'");
    EXPECT_EQ(api_request(nested_arrays(kDepth).c_str()), 0);
    EXPECT_STREQ(api_last_error(), "api_request: config_json must be an object");
}

TEST_F(HostileInput, FilesNestedAMillionDeep) {
    const std::string env = dir_.file("env.json");
    ASSERT_TRUE(testsupport::write_text(env, "{\"deep\":" + nested_arrays(kDepth) + ",\"after\":\"x\"}"));
    ASSERT_EQ(api_env_load(env.c_str()), 1) << api_last_error();
    EXPECT_EQ(std::string(api_env_get("deep")), "");  // String() of arrays of empty arrays, as JavaScript gives it
    EXPECT_STREQ(api_env_get("after"), "x");

    ASSERT_TRUE(testsupport::write_text(dir_.file("history.json"), "[" + nested_arrays(kDepth) + ",{\"url\":\"u\"}]"));
    ASSERT_EQ(api_init(dir_.path().c_str()), 1);
    EXPECT_EQ(api_history_count(), 2);
    std::string entry = "{\"url\":\"v\",\"x\":" + nested_arrays(kDepth) + "}";
    api_history_add(entry.c_str());
    EXPECT_EQ(api_history_count(), 3);
    EXPECT_NE(std::string(api_history_list_json(0)).find("\"url\":\"v\""), std::string::npos);

    const std::string collection = dir_.file("collection.json");
    ASSERT_TRUE(testsupport::write_text(collection, "[{\"name\":\"deep\",\"headers\":" + nested_arrays(kDepth) +
                                                "},{\"name\":\"plain\"}," + nested_arrays(kDepth) + "]"));
    ASSERT_EQ(api_collection_load(collection.c_str()), 1) << api_last_error();
    EXPECT_LE(api_collection_count(), 2);
    for (int i = 0; i < api_collection_count(); ++i) {
        testsupport::Json entry(api_collection_get_json(i));
        EXPECT_TRUE(yyjson_is_obj(entry.root()));
    }
    ASSERT_EQ(api_collection_save(dir_.file("saved.json").c_str()), 1) << api_last_error();
    ASSERT_EQ(api_collection_load(dir_.file("saved.json").c_str()), 1) << api_last_error();

    const std::string postman = dir_.file("postman.json");
    ASSERT_TRUE(testsupport::write_text(postman, nested_folders(200000)));
    ASSERT_EQ(api_import_postman(postman.c_str()), 1) << api_last_error();
    ASSERT_EQ(api_collection_count(), 1);
    testsupport::Json leaf(api_collection_get_json(0));
    std::string folder = leaf.str("/folder");
    EXPECT_EQ(folder.size(), 511u);  // the path is cut, deeper levels build on the cut
    EXPECT_EQ(leaf.str("/name"), "leaf");
    ASSERT_EQ(api_export_postman(dir_.file("exported.json").c_str()), 1) << api_last_error();
}

TEST_F(HostileInput, QueryOverABodyNestedAMillionDeep) {
    // The body as a transfer leaves it.
    std::string body = nested_arrays(kDepth);
    std::free(g_response_body);
    g_response_body = static_cast<char *>(std::malloc(body.size() + 1));
    std::memcpy(g_response_body, body.c_str(), body.size() + 1);
    g_response_body_len = body.size();
    g_response_body_cap = body.size() + 1;

    std::string pointer;
    for (int i = 0; i < 255; ++i) pointer += "/0";
    std::string value = api_json_query(pointer.c_str());
    EXPECT_EQ(value.size(), 65535u);  // the rest of the nesting, cut to the buffer
    EXPECT_EQ(value.substr(0, 3), "[[[");
    std::string dotted = "$";
    for (int i = 0; i < 400; ++i) dotted += ".0";  // cut to 255 levels of pointer
    EXPECT_EQ(std::string(api_json_query(dotted.c_str())).substr(0, 2), "[[");
    EXPECT_EQ(api_json_query("$.a")[0], '\0');
}

TEST_F(HostileInput, TextsOfManyMegabytes) {
    const std::string big(16 * 1024 * 1024, 'v');
    ASSERT_EQ(api_env_set("big", big.c_str()), 1);
    EXPECT_EQ(std::strlen(api_env_get("big")), 8191u);
    // A megabyte of braces before the last placeholder: each "{{" looks
    // for its "}}" no further than a name can reach.
    const size_t braces = 1024 * 1024;
    std::string text = "a{{big}}b" + std::string(braces, '{') + "{{big}}";
    char *out = ac_env_substitute(text.c_str());
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::strlen(out), 1 + big.size() + 1 + braces + big.size());  // values inserted whole
    std::free(out);

    ASSERT_EQ(api_collection_add("f", ("{\"name\":\"" + big + "\"}").c_str()), 1);
    EXPECT_EQ(std::strlen(api_collection_get_json(0)), big.size() + std::strlen(
        R"({"folder":"f","name":"","method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"));
    ASSERT_EQ(api_collection_save(dir_.file("big.json").c_str()), 1);
    ASSERT_EQ(api_collection_load(dir_.file("big.json").c_str()), 1);
    EXPECT_EQ(api_collection_count(), 1);
}

}  // namespace
