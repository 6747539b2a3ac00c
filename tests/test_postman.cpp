// Postman Collection v2.1: import into the collection, export of the
// collection, and the two together. Every file that the export writes is
// checked against the published v2.1.0 schema (tests/validate_postman.py).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "apiclient.h"
#include "util.h"

using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

const char kRealDir[] = APICLIENT_SHARED_DATA_DIR "/postman-real";

using Entries = std::vector<std::pair<std::string, std::string>>;  // folder, name

class PostmanTest : public LibraryTest {
protected:
    std::string write_file(const std::string &text, const char *name = "p.json") {
        std::string path = dir_.file(name);
        write_text(path, text);
        return path;
    }
    int import_text(const std::string &text) { return api_import_postman(write_file(text).c_str()); }
    // Exports to path and checks the file against the schema.
    void export_valid(const std::string &path) {
        ASSERT_EQ(api_export_postman(path.c_str()), 1) << api_last_error();
        EXPECT_EQ(testsupport::postman_schema_problems({path}), "");
    }
    static std::string entry(int i) { return api_collection_get_json(i); }
    static std::vector<std::string> all_entries() {
        std::vector<std::string> out;
        for (int i = 0; i < api_collection_count(); ++i) out.push_back(entry(i));
        return out;
    }
    static Entries folders_and_names() {
        Entries out;
        for (int i = 0; i < api_collection_count(); ++i) {
            Json j(entry(i));
            out.emplace_back(j.str("/folder"), j.str("/name"));
        }
        return out;
    }
    static std::string one_request(const std::string &request) {
        return R"({"item":[{"name":"r","request":)" + request + "}]}";
    }

    TempDir dir_;
};

// ---- import -------------------------------------------------------------

TEST_F(PostmanTest, EachRequestBecomesOneRequestObject) {
    struct Case {
        const char *request;
        const char *entry_tail;  // the entry object after its folder and name
    } cases[] = {
        {"{}", R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"method":"post","url":"http://h/a?b=1","description":"x"})",
         R"("method":"post","url":"http://h/a?b=1","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"method":7,"url":{"raw":"http://raw/{{v}}","host":["other"]}})",
         R"("method":"GET","url":"http://raw/{{v}}","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"url":["http://x"]})", R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // Header elements: string key and value, not switched off; repeats kept in order.
        {R"({"header":[{"key":"A","value":"1"},{"key":"A","value":"2"},{"key":"N","value":5},)"
         R"({"key":"Off","value":"x","disabled":true},{"key":"On","value":"y","disabled":false},)"
         R"("junk",{"value":"v"},{"key":"S","value":"z","disabled":"yes"}]})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{"A":"1","A":"2","On":"y","S":"z"},"auth":{}})"},
        {R"({"header":"Accept: text/plain"})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // Body: only "raw" gives text; the mode is the body type, raw JSON text becomes "json".
        {R"({"body":{"mode":"raw","raw":"text"}})",
         R"("method":"GET","url":"","body":"text","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"body":{"mode":"raw","raw":"{}","options":{"raw":{"language":"json"}}}})",
         R"("method":"GET","url":"","body":"{}","body_type":"json","headers":{},"auth":{}})"},
        {R"({"body":{"mode":"RAW","raw":"{}","options":{"raw":{"language":"JSON"}}}})",
         R"("method":"GET","url":"","body":"{}","body_type":"json","headers":{},"auth":{}})"},
        {R"({"body":{"mode":"raw","raw":"<a/>","options":{"raw":{"language":"xml"}}}})",
         R"("method":"GET","url":"","body":"<a/>","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"body":{"mode":"graphql","graphql":{"query":"{ a }"},"options":{"raw":{"language":"json"}}}})",
         R"("method":"GET","url":"","body":"","body_type":"graphql","headers":{},"auth":{}})"},
        {R"({"body":{"mode":"formdata","formdata":[{"key":"a","value":"b"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"formdata","headers":{},"auth":{}})"},
        {R"({"body":{"mode":"urlencoded","raw":"a=b"}})",
         R"("method":"GET","url":"","body":"a=b","body_type":"urlencoded","headers":{},"auth":{}})"},
        {R"({"body":{"raw":"x","mode":1}})",
         R"("method":"GET","url":"","body":"x","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"body":"text"})", R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // Auth: "type", then the pairs of the member that it names.
        {R"({"auth":{"type":"bearer","bearer":[{"key":"token","value":"t","type":"string"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"bearer","token":"t"}})"},
        {R"({"auth":{"type":"basic","basic":[{"key":"username","value":"u"},{"key":"saveHelperData","value":true},)"
         R"({"key":"type","value":"x"},{"key":"password"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"basic","username":"u","type":"x"}})"},
        {R"({"auth":{"type":"apikey","apikey":{"key":"k","value":"v"}}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"apikey"}})"},
        {R"({"auth":{"type":"bear","bearer":[{"key":"token","value":"t"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"bear"}})"},
        {R"({"auth":{"bearer":[{"key":"token","value":"t"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"auth":"bearer"})", R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(import_text(one_request(c.request)), 1) << c.request << ": " << api_last_error();
        ASSERT_EQ(api_collection_count(), 1) << c.request;
        EXPECT_EQ(entry(0), std::string(R"({"folder":"","name":"r",)") + c.entry_tail) << c.request;
    }
}

TEST_F(PostmanTest, UrlObjectsWithoutRawAreBuiltFromTheirParts) {
    struct Case {
        const char *url;
        const char *expected;
    } cases[] = {
        {R"({"host":["example","com"],"path":["v1","users"]})", "example.com/v1/users"},
        {R"({"protocol":"https","host":"api.example.com","port":"8443","path":"/a/b","query":[{"key":"q","value":"1"},)"
         R"({"key":"off","value":"x","disabled":true},{"key":"flag","value":null},{"key":"e","value":""}],"hash":"top"})",
         "https://api.example.com:8443/a/b?q=1&flag&e=#top"},
        {R"({"host":["{{baseUrl}}"],"path":["v2","{{id}}"],"query":[{"key":"a","value":"b","disabled":true}]})",
         "{{baseUrl}}/v2/{{id}}"},
        {R"({"port":"blank","host":["about"]})", "about:blank"},
        {R"({"path":"x"})", "/x"},
        {R"({"path":["","x"]})", "/x"},
        {R"({"raw":5,"protocol":5,"host":[1,"h",null],"port":80,"path":[{"type":"string","value":"p"},"q"],"query":"a=b","hash":7})",
         "h/q"},
        {R"({"protocol":"","host":"h","port":"","path":"","hash":""})", "h"},
        {R"({"query":[{"key":"a","value":"1"},{"value":"2"},"x",{"key":"b"}]})", "?a=1&b"},
        {R"({"variable":[],"host":[]})", ""},
        {"{}", ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(import_text(one_request(std::string(R"({"url":)") + c.url + "}")), 1) << c.url;
        EXPECT_EQ(Json(entry(0)).str("/url"), c.expected) << c.url;
    }
}

TEST_F(PostmanTest, FoldersBecomeFolderPathsDepthFirst) {
    const char *file = R"({"info":{"name":"x"},"item":[
        {"name":"top","request":{}},
        {"name":"Admin","item":[
            {"name":"Users","item":[{"name":"list","request":{"url":"u1"}}]},
            {"name":"a1","request":{}}]},
        {"name":"both","item":[{"name":"inner","request":{}}],"request":{"url":"not me"}},
        {"name":"not a folder","item":{"x":1},"request":{}},
        {"item":[{"name":"in unnamed","request":{}}]},
        {"name":"","item":[{"name":"in empty","request":{}},
                           {"name":"","item":[{"name":"empty in empty","request":{}}]},
                           {"name":"B","item":[{"name":"B in empty","request":{}}]}]},
        {"name":"P","item":[{"name":"","item":[{"name":"in P/","request":{}}]}]},
        {"name":"a/b","item":[{"name":"slash","request":{}}]},
        {"name":"empty","item":[]},
        {"name":"junk","item":[1,"s",[],{},{"name":"nothing"},{"request":"GET x"}]},
        1, "s", [], {}, null, {"name":"no request"}, {"name":"string","request":"GET x"},
        {"request":{}},
        {"name":42,"request":{}},
        {"name":"last","request":{}}]})";
    ASSERT_EQ(import_text(file), 1) << api_last_error();
    const Entries expected = {
        {"", "top"},           {"Admin/Users", "list"},    {"Admin", "a1"},        {"both", "inner"},
        {"", "not a folder"},  {"Request", "in unnamed"},  {"", "in empty"},       {"/", "empty in empty"},
        {"/B", "B in empty"},  {"P/", "in P/"},            {"a/b", "slash"},       {"", "Request"},
        {"", "Request"},       {"", "last"},
    };
    EXPECT_EQ(folders_and_names(), expected);
    EXPECT_EQ(Json(entry(1)).str("/url"), "u1");
}

TEST_F(PostmanTest, LongFolderPathsAreCutAtAWholeCharacter) {
    std::string name = "a";
    for (int i = 0; i < 100; ++i) name += "\xE2\x98\x83";  // 301 bytes
    const std::string file = R"({"item":[{"name":")" + name + R"(","item":[{"name":"r1","request":{}},{"name":")" + name +
                             R"(","item":[{"name":"r2","request":{}},{"name":"x","item":[{"name":"r3","request":{}},)"
                             R"({"name":"y","item":[{"name":"r4","request":{}}]}]}]}]}]})";
    ASSERT_EQ(import_text(file), 1) << api_last_error();
    // Second level: 301 + "/" + the 69 whole characters that fit in 209 bytes.
    const std::string second = name + "/" + name.substr(0, 1 + 69 * 3);
    ASSERT_EQ(second.size(), 510u);
    const Entries expected = {{name, "r1"}, {second, "r2"}, {second + "/", "r3"}, {second + "/", "r4"}};
    EXPECT_EQ(folders_and_names(), expected);
    EXPECT_EQ(api_collection_save(dir_.file("c.json").c_str()), 1) << api_last_error();
}

// Depth comes from the file: the walk and every reader and writer on the way
// must not recurse on it.
TEST_F(PostmanTest, DeepNestingAnywhereInTheFileImports) {
    const size_t depth = 100000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    const std::string odd_request = R"({"header":)" + deep + R"(,"auth":{"type":"bearer","bearer":)" + deep +
                                    R"(},"url":{"host":)" + deep + R"(,"query":)" + deep +
                                    R"(},"body":{"mode":"raw","raw":"b","options":{"raw":)" + deep + "}}}";
    std::string file = R"({"item":[)";
    for (size_t i = 0; i < depth; ++i) file += R"({"name":"f","item":[)";
    file += R"({"name":"bottom","request":)" + odd_request + "}";
    for (size_t i = 0; i < depth; ++i) file += "]}";
    file += R"(,{"name":"after","request":{"url":"u"}}]})";
    ASSERT_EQ(import_text(file), 1) << api_last_error();

    std::string path = "f";
    while (path.size() + 2 <= 511) path += "/f";
    ASSERT_EQ(path.size(), 511u);
    EXPECT_EQ(folders_and_names(), (Entries{{path, "bottom"}, {"", "after"}}));
    EXPECT_EQ(entry(0), R"({"folder":")" + path +
                            R"(","name":"bottom","method":"GET","url":"","body":"b","body_type":"raw","headers":{},"auth":{"type":"bearer"}})");
}

TEST_F(PostmanTest, ImportFailuresLeaveTheCollection) {
    ASSERT_EQ(api_collection_add("kept", R"({"name":"kept"})"), 1);
    const std::string kept = entry(0);
    const std::string path = dir_.file("p.json");
    struct Case {
        const char *content;  // nullptr: no file
        const char *message;
    } cases[] = {
        {nullptr, "api_import_postman: could not read '%s'"},
        {"", "api_import_postman: invalid JSON in '%s'"},
        {"{\"item\":[]", "api_import_postman: invalid JSON in '%s'"},
        {"\xEF\xBB\xBF{\"item\":[]}", "api_import_postman: invalid JSON in '%s'"},
        {"{\"item\":[],}", "api_import_postman: invalid JSON in '%s'"},
        {"[{\"item\":[]}]", "api_import_postman: root must be JSON object"},
        {"\"item\"", "api_import_postman: root must be JSON object"},
        {"{}", "api_import_postman: missing 'item' array in Postman collection"},
        {R"({"item":{"name":"x"}})", "api_import_postman: missing 'item' array in Postman collection"},
        {R"({"item":null,"item":[]})", "api_import_postman: missing 'item' array in Postman collection"},
        {R"({"info":{},"items":[]})", "api_import_postman: missing 'item' array in Postman collection"},
    };
    for (const auto &c : cases) {
        std::remove(path.c_str());
        if (c.content) write_text(path, c.content);
        EXPECT_EQ(api_import_postman(path.c_str()), 0) << (c.content ? c.content : "(no file)");
        char expected[2048];
        std::snprintf(expected, sizeof expected, c.message, path.c_str());
        EXPECT_STREQ(api_last_error(), expected);
        ASSERT_EQ(api_collection_count(), 1);
        EXPECT_EQ(entry(0), kept);
    }
    for (const char *p : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(api_import_postman(p), 0);
        EXPECT_STREQ(api_last_error(), "api_import_postman: null or empty path");
    }
    EXPECT_EQ(api_import_postman(dir_.path().c_str()), 0);
    EXPECT_EQ(api_collection_count(), 1);

    // Any object with an "item" array is taken, an empty one empties the collection.
    ac_clear_error();
    ASSERT_EQ(import_text(R"({"item":[]})"), 1);
    EXPECT_EQ(api_collection_count(), 0);
    EXPECT_STREQ(api_last_error(), "");
}

TEST_F(PostmanTest, ImportKeepsTheFirstTwoThousandRequests) {
    std::string file = R"({"item":[{"name":"F","item":[)";
    for (int i = 0; i < 2001; ++i) {
        if (i == 1000) file += R"(]},{"name":"G","item":[)";
        else if (i) file += ",";
        file += R"({"name":"r)" + std::to_string(i) + R"(","request":{}})";
    }
    file += "]}]}";
    ac_clear_error();
    ASSERT_EQ(import_text(file), 1);
    EXPECT_EQ(api_collection_count(), 2000);
    Json last(entry(1999));
    EXPECT_EQ(last.str("/name"), "r1999");
    EXPECT_EQ(last.str("/folder"), "G");
    EXPECT_STREQ(api_last_error(), "api_collection_add: collection limit (2000) reached");
}

// ---- real collections -----------------------------------------------------

// What one request of a real file must become, found by a plain recursive
// walk of the file.
struct Expected {
    std::string folder, name, method, url;
    std::vector<std::pair<std::string, std::string>> headers;
};

std::string str_or(yyjson_val *obj, const char *key, const char *fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : fallback;
}

void walk_items(yyjson_val *items, const std::string &folder, std::vector<Expected> &out) {
    size_t i, n;
    yyjson_val *elem;
    yyjson_arr_foreach(items, i, n, elem) {
        if (!yyjson_is_obj(elem) || yyjson_obj_size(elem) == 0) continue;
        std::string name = str_or(elem, "name", "Request");
        yyjson_val *children = yyjson_obj_get(elem, "item");
        if (yyjson_is_arr(children)) {
            walk_items(children, folder.empty() ? name : folder + "/" + name, out);
            continue;
        }
        yyjson_val *req = yyjson_obj_get(elem, "request");
        if (!yyjson_is_obj(req)) continue;
        Expected e{folder, name, str_or(req, "method", "GET"), "", {}};
        yyjson_val *url = yyjson_obj_get(req, "url");
        e.url = yyjson_is_obj(url) ? str_or(url, "raw", "<built>") : yyjson_is_str(url) ? yyjson_get_str(url) : "";
        size_t j, m;
        yyjson_val *h;
        yyjson_arr_foreach(yyjson_obj_get(req, "header"), j, m, h) {
            yyjson_val *k = yyjson_obj_get(h, "key"), *v = yyjson_obj_get(h, "value");
            if (yyjson_is_str(k) && yyjson_is_str(v) && !yyjson_is_true(yyjson_obj_get(h, "disabled")))
                e.headers.emplace_back(yyjson_get_str(k), yyjson_get_str(v));
        }
        out.push_back(std::move(e));
    }
}

std::vector<std::string> real_collections() {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(kRealDir))
        if (e.path().extension() == ".json") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(PostmanTest, RealCollectionsImportWithTheirRequestsAndFolders) {
    const std::vector<std::string> files = real_collections();
    ASSERT_EQ(files.size(), 10u);
    std::vector<std::string> exports;
    for (const auto &file : files) {
        SCOPED_TRACE(file);
        std::vector<Expected> expected;
        {
            Json j(read_text(file));
            walk_items(yyjson_obj_get(j.root(), "item"), "", expected);
        }
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(api_import_postman(file.c_str()), 1) << api_last_error();
        ASSERT_EQ(api_collection_count(), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            const Expected &e = expected[i];
            Json got(entry(static_cast<int>(i)));
            ASSERT_EQ(got.str("/folder"), e.folder) << i;
            EXPECT_EQ(got.str("/name"), e.name) << i;
            EXPECT_EQ(got.str("/method"), e.method) << i;
            if (e.url != "<built>") { EXPECT_EQ(got.str("/url"), e.url) << i; }
            std::vector<std::pair<std::string, std::string>> headers;
            size_t k, n;
            yyjson_val *key, *val;
            yyjson_obj_foreach(got.at("/headers"), k, n, key, val) headers.emplace_back(yyjson_get_str(key), yyjson_get_str(val));
            EXPECT_EQ(headers, e.headers) << i;
        }
        // The whole collection goes out again as a valid file, and comes back.
        const std::vector<std::string> before = all_entries();
        std::string out = dir_.file(std::filesystem::path(file).filename().string());
        ASSERT_EQ(api_export_postman(out.c_str()), 1) << api_last_error();
        exports.push_back(out);
        ASSERT_EQ(api_import_postman(out.c_str()), 1) << api_last_error();
        ASSERT_EQ(api_collection_count(), static_cast<int>(before.size()));
        for (size_t i = 0; i < before.size(); ++i) {
            Json was(before[i]), now(entry(static_cast<int>(i)));
            for (const char *p : {"/name", "/method", "/url", "/body"}) EXPECT_EQ(now.str(p), was.str(p)) << i << p;
        }
    }
    EXPECT_EQ(testsupport::postman_schema_problems(exports), "");
}

TEST_F(PostmanTest, RealUrlsWithoutRawAreBuilt) {
    ASSERT_EQ(api_import_postman((std::string(kRealDir) + "/docusign-rooms.v2.1.json").c_str()), 1);
    std::vector<std::string> urls;
    for (int i = 0; i < api_collection_count(); ++i) urls.push_back(Json(entry(i)).str("/url"));
    auto has = [&](const std::string &u) { return std::find(urls.begin(), urls.end(), u) != urls.end(); };
    EXPECT_TRUE(has("about:blank"));
    EXPECT_TRUE(has("{{authServer}}/oauth/token"));
    // Its query pairs are all switched off.
    EXPECT_TRUE(has("{{baseUrl}}/v2/accounts/{{accountId}}/documents/{{documentId}}"));
    for (const auto &u : urls) EXPECT_FALSE(u.empty());
}

// ---- export ---------------------------------------------------------------

TEST_F(PostmanTest, ExportWritesAFlatCollectionWithTheFixedInfoBlock) {
    const std::string file = dir_.file("out.json");
    export_valid(file);
    EXPECT_EQ(read_text(file),
              "{\n"
              "    \"info\": {\n"
              "        \"name\": \"Exported Veltrane Collection\",\n"
              "        \"schema\": \"https://schema.getpostman.com/json/collection/v2.1.0/collection.json\"\n"
              "    },\n"
              "    \"item\": []\n"
              "}");

    ASSERT_EQ(api_collection_add("F/G", R"({"name":"one","method":"POST","url":"http://h/x","headers":{"A":"1","N":5},)"
                                        R"("body":"{\"a\":1}","body_type":"json","auth":{"type":"bearer","token":"t"}})"),
              1);
    ASSERT_EQ(api_collection_add("", R"({"name":"tw\u00f6","body":"","body_type":"json","headers":[]})"), 1);
    export_valid(file);
    EXPECT_EQ(read_text(file),
              "{\n"
              "    \"info\": {\n"
              "        \"name\": \"Exported Veltrane Collection\",\n"
              "        \"schema\": \"https://schema.getpostman.com/json/collection/v2.1.0/collection.json\"\n"
              "    },\n"
              "    \"item\": [\n"
              "        {\n"
              "            \"name\": \"one\",\n"
              "            \"request\": {\n"
              "                \"method\": \"POST\",\n"
              "                \"url\": {\n"
              "                    \"raw\": \"http://h/x\"\n"
              "                },\n"
              "                \"header\": [\n"
              "                    {\n"
              "                        \"key\": \"A\",\n"
              "                        \"value\": \"1\"\n"
              "                    },\n"
              "                    {\n"
              "                        \"key\": \"N\",\n"
              "                        \"value\": \"\"\n"
              "                    }\n"
              "                ],\n"
              "                \"body\": {\n"
              "                    \"mode\": \"raw\",\n"
              "                    \"raw\": \"{\\\"a\\\":1}\",\n"
              "                    \"options\": {\n"
              "                        \"raw\": {\n"
              "                            \"language\": \"json\"\n"
              "                        }\n"
              "                    }\n"
              "                }\n"
              "            }\n"
              "        },\n"
              "        {\n"
              "            \"name\": \"twö\",\n"
              "            \"request\": {\n"
              "                \"method\": \"GET\",\n"
              "                \"url\": {\n"
              "                    \"raw\": \"\"\n"
              "                },\n"
              "                \"header\": []\n"
              "            }\n"
              "        }\n"
              "    ]\n"
              "}");
    EXPECT_EQ(api_collection_count(), 2);  // the collection is only read
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"out.json"});
}

TEST_F(PostmanTest, ExportWritesOnlyBodyModesThePostmanFormatKnows) {
    struct Case {
        const char *body_type;
        const char *mode;
        bool json;
    } cases[] = {
        {"json", "raw", true},         {"JSON", "raw", true},          {"raw", "raw", false},
        {"form", "raw", false},        {"xml", "raw", false},          {"", "raw", false},
        {"urlencoded", "urlencoded", false}, {"FormData", "formdata", false}, {"file", "file", false},
        {"graphql", "graphql", false},
    };
    for (const auto &c : cases)
        ASSERT_EQ(api_collection_add(nullptr, (std::string(R"({"body":"b","body_type":")") + c.body_type + "\"}").c_str()), 1);
    ASSERT_EQ(api_collection_add(nullptr, R"({"body":"b","body_type":7})"), 1);  // stored as "raw"
    const std::string file = dir_.file("out.json");
    export_valid(file);
    Json j(read_text(file));
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string at = "/item/" + std::to_string(i) + "/request/body";
        EXPECT_EQ(j.str((at + "/mode").c_str()), cases[i].mode) << cases[i].body_type;
        EXPECT_EQ(j.str((at + "/raw").c_str()), "b") << cases[i].body_type;
        EXPECT_EQ(j.str((at + "/options/raw/language").c_str()), cases[i].json ? "json" : "<missing>") << cases[i].body_type;
        EXPECT_EQ(yyjson_obj_size(j.at(at.c_str())), cases[i].json ? 3u : 2u) << cases[i].body_type;
    }
    EXPECT_EQ(j.str("/item/10/request/body/mode"), "raw");
}

TEST_F(PostmanTest, ExportThenImportKeepsWhatTheFormatCarries) {
    const char *requests[][2] = {
        {"A/B", R"({"name":"one","method":"put","url":"http://h/{{id}}","headers":{"X":"1","X":"2","N":5,"O":{"a":1}},)"
                R"("body":"{\"a\":1}","body_type":"json","auth":{"type":"basic","user":"u","pass":"p"}})"},
        {"", R"({"name":"form","method":"POST","body":"a=b","body_type":"form"})"},
        {"", R"({"name":"enc","body":"a=b","body_type":"urlencoded","headers":[1]})"},
        {"C", R"({"name":"","body":"","body_type":"json","headers":"x"})"},
        {"", R"({"name":"\u00fc \ud83d\ude00","method":"","url":"","headers":{}})"},
    };
    for (const auto &r : requests) ASSERT_EQ(api_collection_add(r[0], r[1]), 1) << r[1];
    const std::string file = dir_.file("out.json");
    export_valid(file);
    ASSERT_EQ(api_import_postman(file.c_str()), 1) << api_last_error();
    const std::vector<std::string> expected = {
        R"({"folder":"","name":"one","method":"put","url":"http://h/{{id}}","body":"{\"a\":1}","body_type":"json",)"
        R"("headers":{"X":"1","X":"2","N":"","O":""},"auth":{}})",
        R"({"folder":"","name":"form","method":"POST","url":"","body":"a=b","body_type":"raw","headers":{},"auth":{}})",
        R"({"folder":"","name":"enc","method":"GET","url":"","body":"a=b","body_type":"urlencoded","headers":{},"auth":{}})",
        R"({"folder":"","name":"","method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})",
        R"({"folder":"","name":"ü 😀","method":"","url":"","body":"","body_type":"raw","headers":{},"auth":{}})",
    };
    EXPECT_EQ(all_entries(), expected);
}

TEST_F(PostmanTest, ExportFailuresLeaveFilesAsTheyWere) {
    ASSERT_EQ(api_collection_add(nullptr, R"({"name":"zero"})"), 1);
    ASSERT_EQ(api_collection_add(nullptr, R"({"name":"one"})"), 1);
    const char *last = api_collection_get_json(0);
    const std::string zero = last;
    for (const char *p : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(api_export_postman(p), 0);
        EXPECT_STREQ(api_last_error(), "api_export_postman: null or empty path");
    }
    EXPECT_EQ(last, zero);  // the collection was not read

    const std::string missing = dir_.file("no-such-dir/out.json");
    EXPECT_EQ(api_export_postman(missing.c_str()), 0);
    EXPECT_EQ(api_last_error(), "api_export_postman: failed to write to '" + missing + "'");

    const std::string blocked = dir_.file("blocked");
    std::filesystem::create_directory(blocked);
    write_text(blocked + "/inside", "x");
    EXPECT_EQ(api_export_postman(blocked.c_str()), 0);
    EXPECT_EQ(api_last_error(), "api_export_postman: failed to write to '" + blocked + "'");
    EXPECT_EQ(read_text(blocked + "/inside"), "x");

    // A file in place is replaced whole, and a success leaves the message.
    const std::string file = dir_.file("out.json");
    write_text(file, "old content that is longer than nothing");
    export_valid(file);
    EXPECT_EQ(Json(read_text(file)).str("/item/1/name"), "one");
    EXPECT_EQ(api_last_error(), "api_export_postman: failed to write to '" + blocked + "'");
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"blocked", "out.json"}));
}

}  // namespace
