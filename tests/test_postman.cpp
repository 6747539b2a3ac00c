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

// The build must define APICLIENT_SHARED_DATA_DIR as a string literal, because the compiler joins
// it to the suffix here; a macro holding a bare path would not compile.
const char kRealDir[] = APICLIENT_SHARED_DATA_DIR "/postman-real";

using Entries = std::vector<std::pair<std::string, std::string>>;  // folder, name

// The collection lives behind the api_ functions and not in this fixture, so the helpers that only
// read it are static. Tests count on starting with an empty collection, as the first export of the
// info block test shows. A successful import replaces what the collection held, which lets a table
// of cases import one after another without clearing in between; a failed one leaves the old
// entries in place.
class PostmanTest : public LibraryTest {
protected:
    // Gives back the path of the written file, ready for the import. Calls without a name share
    // p.json, so a table of cases keeps replacing one file instead of filling the directory.
    std::string write_file(const std::string &text, const char *name = "p.json") {
        return dir_.write(name, text);
    }
    // The string from write_file is a temporary that lives until the end of the full expression,
    // so its c_str() stays valid through the import. The result is 1 on success and 0 on failure.
    int import_text(const std::string &text) { return api_import_postman(write_file(text).c_str()); }
    // Exports to path and checks the file against the schema.
    void export_valid(const std::string &path) {
        // A gtest ASSERT can only stand in a function returning void, so this helper has no
        // result. On failure it leaves this helper alone: the schema check is skipped, but the
        // calling test goes on with its next statement.
        ASSERT_EQ(api_export_postman(path.c_str()), 1) << api_last_error();
        // The checker takes a list of paths and returns its findings as text, so an empty string
        // means that the file fits the schema and a failure prints the findings themselves.
        EXPECT_EQ(testsupport::postman_schema_problems({path}), "");
    }
    // Copies the text into a string at once. The pointer that the library returns refers to
    // storage that a later read may overwrite, which the export failure test relies on, so
    // snapshots must not hold the bare pointer.
    static std::string entry(int i) { return api_collection_get_json(i); }
    // A snapshot of the whole collection as exact JSON text. Comparing two of them also compares
    // order, member order and repeated header names, which a comparison of parsed values could
    // miss.
    static std::vector<std::string> all_entries() {
        std::vector<std::string> out;
        for (int i = 0; i < api_collection_count(); ++i) out.push_back(entry(i));
        return out;
    }
    // Reduces each entry to its place and its name, in collection order, so that a folder test can
    // compare the complete list at once and notice extra, lost or moved entries.
    static Entries folders_and_names() {
        Entries out;
        for (int i = 0; i < api_collection_count(); ++i) {
            Json j(entry(i));
            out.emplace_back(j.str("/folder"), j.str("/name"));
        }
        return out;
    }
    // Pastes the request in as JSON text without quoting, so it may be an object, a string or any
    // other value. The item is named "r" and sits at the top level, which fixes the start of the
    // resulting entry: an empty folder, then the name "r".
    static std::string one_request(const std::string &request) {
        return R"({"item":[{"name":"r","request":)" + request + "}]}";
    }

    // gtest builds a new fixture object for each test, so each test has its own directory and
    // dir_.entries() can be compared with the exact list of files that the test should leave.
    TempDir dir_;
};

// ---- import -------------------------------------------------------------

TEST_F(PostmanTest, EachRequestBecomesOneRequestObject) {
    // Expectations are exact text, not parsed values. That is what makes the header case
    // meaningful: two headers named "A" must come out as two members of that name, in file order,
    // where a lookup by key would find just the first. The shortest case shows the defaults: a
    // request of {} becomes a GET with an empty URL, an empty body of type raw, no headers and no
    // auth.
    struct Case {
        const char *request;
        const char *entry_tail;  // the entry object after its folder and name
    } cases[] = {
        {"{}", R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"method":"post","url":"http://h/a?b=1","description":"x"})",
         R"("method":"POST","url":"http://h/a?b=1","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // A URL object with parts is built from them, its "raw" ignored (as Postman does).
        {R"({"method":7,"url":{"raw":"http://raw/{{v}}","host":["other"]}})",
         R"("method":"GET","url":"other","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"url":{"raw":"http://raw/{{v}}","variable":[{"key":"v","value":"1"}],"host":null}})",
         R"("method":"GET","url":"http://raw/{{v}}","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"url":["http://x"]})", R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // Header elements: a string key, not switched off, a value of another kind as its JSON text;
        // repeats kept in order.
        {R"({"header":[{"key":"A","value":"1"},{"key":"A","value":"2"},{"key":"N","value":5},)"
         R"({"key":"Off","value":"x","disabled":true},{"key":"On","value":"y","disabled":false},)"
         R"("junk",{"value":"v"},{"key":"S","value":"z","disabled":"yes"}]})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{"A":"1","A":"2","N":"5","On":"y","S":"z"},"auth":{}})"},
        {R"({"header":"Accept: text/plain"})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // Raw text takes the body type of its language; without one it is text, as Postman sends it.
        {R"({"method":"PUT","body":{"mode":"raw","raw":"text"}})",
         R"("method":"PUT","url":"","body":"text","body_type":"text","headers":{},"auth":{}})"},
        {R"({"method":"PUT","body":{"mode":"raw","raw":"{}","options":{"raw":{"language":"json"}}}})",
         R"("method":"PUT","url":"","body":"{}","body_type":"json","headers":{},"auth":{}})"},
        // Modes and languages are words of their own case, as newman reads them: "JSON" is text.
        {R"({"method":"PUT","body":{"mode":"raw","raw":"{}","options":{"raw":{"language":"JSON"}}}})",
         R"("method":"PUT","url":"","body":"{}","body_type":"text","headers":{},"auth":{}})"},
        {R"({"method":"PUT","body":{"mode":"RAW","raw":"{}","options":{"raw":{"language":"json"}}}})",
         R"("method":"PUT","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // Comments of a JSON body are taken out, outside its strings.
        {R"({"method":"PUT","body":{"mode":"raw","raw":"{\"a\": \"//x/*y*/\", // c\n/* d */\"b\": 1}","options":{"raw":{"language":"json"}}}})",
         R"("method":"PUT","url":"","body":"{\"a\": \"//x/*y*/\", \n\"b\": 1}","body_type":"json","headers":{},"auth":{}})"},
        {R"({"method":"PUT","body":{"mode":"raw","raw":"<a/>","options":{"raw":{"language":"xml"}}}})",
         R"("method":"PUT","url":"","body":"<a/>","body_type":"xml","headers":{},"auth":{}})"},
        {R"({"method":"PUT","body":{"mode":"raw","raw":"<p>","options":{"raw":{"language":"HTML"}}}})",
         R"("method":"PUT","url":"","body":"<p>","body_type":"text","headers":{},"auth":{}})"},
        {R"({"method":"PUT","body":{"mode":"raw","raw":"f();","options":{"raw":{"language":"javascript"}}}})",
         R"("method":"PUT","url":"","body":"f();","body_type":"javascript","headers":{},"auth":{}})"},
        {R"({"method":"PUT","body":{"mode":"raw","raw":"t","options":{"raw":{"language":"graphql"}}}})",
         R"("method":"PUT","url":"","body":"t","body_type":"text","headers":{},"auth":{}})"},
        {R"({"method":"PUT","body":{"raw":"x","mode":1}})",
         R"("method":"PUT","url":"","body":"x","body_type":"text","headers":{},"auth":{}})"},
        {R"({"method":"PUT","body":{"mode":"raw","raw":"x","disabled":true}})",
         R"("method":"PUT","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // GET, COPY, HEAD, PURGE and UNLOCK send no body, as Postman prunes it.
        {R"({"body":{"mode":"raw","raw":"x"}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"method":"copy","body":{"mode":"formdata","formdata":[{"key":"a","value":"b"}]}})",
         R"("method":"COPY","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"method":"DELETE","body":{"mode":"raw","raw":"x"}})",
         R"("method":"DELETE","url":"","body":"x","body_type":"text","headers":{},"auth":{}})"},
        // A mode of another word sends nothing, as newman has no body of that mode.
        {R"({"method":"PUT","body":{"mode":"other","raw":"x"}})",
         R"("method":"PUT","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"body":"text"})", R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // Auth: "type", then the pairs of the member that it names (or its members, in older files),
        // values of every kind; a key "type" or a pair without a value is left out.
        {R"({"auth":{"type":"bearer","bearer":[{"key":"token","value":"t","type":"string"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"bearer","token":"t"}})"},
        {R"({"auth":{"type":"basic","basic":[{"key":"username","value":"u"},{"key":"saveHelperData","value":true},)"
         R"({"key":"type","value":"x"},{"key":"password"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"basic","username":"u","saveHelperData":true}})"},
        {R"({"auth":{"type":"apikey","apikey":{"key":"k","value":"v"}}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"apikey","key":"k","value":"v"}})"},
        {R"({"auth":{"type":"bear","bearer":[{"key":"token","value":"t"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"bear"}})"},
        {R"({"auth":{"bearer":[{"key":"token","value":"t"}]}})",
         R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"auth":"bearer"})", R"("method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
    };
    for (const auto &c : cases) {
        // Stops at the first import that fails. The entry of the case before would still be in the
        // collection, and the comparison below would then judge this case by old data.
        ASSERT_EQ(import_text(one_request(c.request)), 1) << c.request << ": " << api_last_error();
        ASSERT_EQ(api_collection_count(), 1) << c.request;
        // Folder and name are the same for the whole table, so they are added here and the rows
        // hold the remainder of the entry.
        EXPECT_EQ(entry(0), std::string(R"({"folder":"","name":"r",)") + c.entry_tail) << c.request;
    }
}

// The pieces are joined as protocol, "://", user and password with "@", host labels with ".", ":"
// and port, "/" and path segments, "?" and query, "#" and hash; an empty or unusable piece takes
// its separator with it. Thus host ["about"] with port "blank" gives "about:blank", and a protocol
// already ending in "://" does not get a second one. A path given as "/a/b" keeps its single
// leading slash, while the list ["","x"] has an empty first segment and gives "//x".
TEST_F(PostmanTest, UrlObjectsWithPartsAreBuiltFromThemAsPostmanDoes) {
    // Pieces of the wrong kind are passed over one by one. In the row with protocol 5, host
    // [1,"h",null] leaves "h", the number 80 is accepted as a port, the object in the path is
    // dropped, the query string is taken as it stands and hash 7 vanishes: "h:80/q?a=b". For
    // variables the first match wins, so ":id" becomes 42 and not "second"; ":post" has an empty
    // value and stays, a lone ":" stays, and ":none" is found through the variable's "id".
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
        {R"({"path":["","x"]})", "//x"},
        {R"({"path":"/"})", "/"},
        {R"({"path":[]})", "/"},
        {R"({"raw":5,"protocol":5,"host":[1,"h",null],"port":80,"path":[{"type":"string","value":"p"},"q"],"query":"a=b","hash":7})",
         "h:80/q?a=b"},
        {R"({"protocol":"","host":"h","port":"","path":"","hash":""})", "h"},
        // Each parameter not disabled: its key, "=" and its value when that is a string.
        {R"({"query":[{"key":"a","value":"1"},{"value":"2"},"x",{"key":"b"},{"key":null,"value":null},{"key":"c","value":"3"}]})",
         "?a=1&=2&b&&c=3"},
        {R"({"host":"h","query":[{"key":null,"value":null}]})", "h?"},
        {R"({"host":"h","query":[{"key":"off","value":"1","disabled":true}]})", "h"},
        // "&" and "#" (and "=" in a key) are encoded, except inside placeholders.
        {R"({"host":"h","query":[{"key":"a=b&c#","value":"x=y&z#w"},{"key":"{{k&=}}","value":"%23{{v&#}}"}]})",
         "h?a%3Db%26c%23=x=y%26z%23w&{{k&=}}=%23{{v&#}}"},
        // ":name" segments are filled from the URL's variables whose value is not empty.
        {R"({"host":["{{base}}"],"path":["users",":id","posts",":post",":",":none"],"variable":[{"key":"id","value":"42"},)"
         R"({"key":"post","value":""},{"id":"none","value":"7"},{"key":"id","value":"second"}]})",
         "{{base}}/users/42/posts/:post/:/7"},
        {R"({"host":"h","path":"/a/:x/b","variable":[{"key":"x","value":"1"},"junk",{"key":"y"}]})", "h/a/1/b"},
        {R"({"protocol":"https://","auth":{"user":"u","password":"p"},"host":"h"})", "https://u:p@h"},
        {R"({"protocol":"http","auth":{"user":"","password":"p"},"host":"h"})", "http://h"},
        {R"({"variable":[],"host":[]})", ""},
        {"{}", ""},
    };
    for (const auto &c : cases) {
        // The request holds nothing but the URL, so a wrong result can only come from how the URL
        // is built.
        ASSERT_EQ(import_text(one_request(std::string(R"({"url":)") + c.url + "}")), 1) << c.url;
        EXPECT_EQ(Json(entry(0)).str("/url"), c.expected) << c.url;
    }
}

// A mode whose data is absent, empty or entirely switched off leaves no body, and the type then
// falls back to raw. A file part without a file is different: it still counts as a part, so the
// body stays multipart.
TEST_F(PostmanTest, EveryBodyModeBecomesItsBodyKind) {
    // Two rows deserve tracing. The part "many" has the sources ["/x/1","",7,"/x/2"]; the empty
    // string and the number are dropped, and the two paths become two parts that repeat the name
    // and the content type. GraphQL variables given as a string are pasted in unchanged, line
    // breaks included, so {"id": {{id}}} keeps its unquoted placeholder even though the text is
    // not valid JSON until that is filled in. Parsing and rewriting the variables would break that
    // case.
    struct Case {
        const char *body;
        const char *tail;  // the entry object from "body" on
    } cases[] = {
        // urlencoded: the pairs not switched off, a missing value as "".
        {R"({"mode":"urlencoded","urlencoded":[{"key":"a","value":"1","type":"text"},{"key":"off","value":"x","disabled":true},)"
         R"({"key":"e"},{"value":"no key"},7,{"key":"sp","value":"x y&z"}]})",
         R"("body":"","body_type":"urlencoded","headers":{},"auth":{},"form":[{"key":"a","value":"1"},{"key":"e","value":""},{"key":"sp","value":"x y&z"}]})"},
        {R"({"mode":"urlencoded","raw":"a=b"})", R"("body":"","body_type":"raw","headers":{},"auth":{}})"},
        // formdata: text parts, file parts (one per file), a part's content type; a file part without a file is an empty part named "", as newman sends it.
        {R"({"mode":"formdata","formdata":[{"key":"t","value":"v","type":"text"},{"key":"ct","value":"{}","contentType":"application/json"},)"
         R"({"key":"f","type":"file","src":"/tmp/a.txt"},{"key":"many","type":"file","src":["/x/1","",7,"/x/2"],"contentType":"image/png"},)"
         R"({"key":"none","type":"file","src":null},{"key":"empty","type":"file","src":""},{"key":"off","value":"x","disabled":true},{"key":"nv"}]})",
         R"("body":"","body_type":"multipart","headers":{},"auth":{},"parts":[{"name":"t","value":"v"},)"
         R"({"name":"ct","value":"{}","content_type":"application/json"},{"name":"f","file":"/tmp/a.txt"},)"
         R"({"name":"many","file":"/x/1","content_type":"image/png"},{"name":"many","file":"/x/2","content_type":"image/png"},)"
         R"({"name":"none","value":"","filename":""},{"name":"empty","value":"","filename":""},{"name":"nv","value":""}]})"},
        // An empty list is no body, as Postman sends none.
        {R"({"mode":"formdata","formdata":[]})", R"("body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"mode":"urlencoded","urlencoded":[]})", R"("body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"mode":"urlencoded","urlencoded":[{"key":"off","disabled":true}]})",
         R"("body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"mode":"formdata","formdata":[{"key":"f","type":"file"}]})",
         R"("body":"","body_type":"multipart","headers":{},"auth":{},"parts":[{"name":"f","value":"","filename":""}]})"},
        {R"({"mode":"urlencoded","urlencoded":[],"raw":"a=b"})", R"("body":"","body_type":"raw","headers":{},"auth":{}})"},
        // file: the path of its file; without one Postman sends no body.
        {R"({"mode":"file","file":{"src":"/data/upload.xml"}})",
         R"("body":"","body_type":"file","headers":{},"auth":{},"body_file":"/data/upload.xml"})"},
        {R"({"mode":"file","file":{"src":null}})", R"("body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"mode":"file"})", R"("body":"","body_type":"raw","headers":{},"auth":{}})"},
        // graphql: the JSON body Postman sends, variables written as they are.
        {R"({"mode":"graphql","graphql":{"query":"query($id: ID) { a(id: $id) }","variables":"{\n  \"id\": 7\n}"}})",
         R"("body":"{\"query\":\"query($id: ID) { a(id: $id) }\",\"variables\":{\n  \"id\": 7\n}}","body_type":"json","headers":{},"auth":{}})"},
        {R"({"mode":"graphql","graphql":{"query":"{ a }","variables":""}})",
         R"("body":"{\"query\":\"{ a }\"}","body_type":"json","headers":{},"auth":{}})"},
        {R"({"mode":"graphql","graphql":{"query":"q","operationName":"Op","variables":"{\"id\": {{id}}}"}})",
         R"("body":"{\"query\":\"q\",\"operationName\":\"Op\",\"variables\":{\"id\": {{id}}}}","body_type":"json","headers":{},"auth":{}})"},
        {R"({"mode":"graphql","graphql":{"query":"q","variables":{"a":[1]}}})",
         R"("body":"{\"query\":\"q\",\"variables\":{\"a\":[1]}}","body_type":"json","headers":{},"auth":{}})"},
        {R"({"mode":"graphql","graphql":{}})", R"("body":"{}","body_type":"json","headers":{},"auth":{}})"},
        {R"({"mode":"graphql"})", R"("body":"","body_type":"raw","headers":{},"auth":{}})"},
    };
    for (const auto &c : cases) {
        // The method has to be one that carries a body. With the default GET the import would drop
        // the body and nearly all rows would give the same empty result.
        ASSERT_EQ(import_text(one_request(std::string(R"({"method":"POST","body":)") + c.body + "}")), 1) << c.body;
        // The fields before the body are fixed by the wrapper, so the rows begin at "body" and run
        // through to the extra member, if there is one: "form", "parts" or "body_file".
        EXPECT_EQ(entry(0), std::string(R"({"folder":"","name":"r","method":"POST","url":"",)") + c.tail) << c.body;
    }
}

// A missing auth, null and the type "inherit" all pass the question on to the enclosing level. The
// type "noauth" answers it: the search ends there and the entry records {"type":"noauth"}, which
// is not the same as the empty object for a request that found no auth at all.
TEST_F(PostmanTest, AuthIsTheRequestsOwnOrTheNearestFoldersOrTheCollections) {
    const char *file = R"({"auth":{"type":"bearer","bearer":[{"key":"token","value":"{{collection}}"}]},"item":[
        {"name":"inherits","request":{}},
        {"name":"null inherits","request":{"auth":null}},
        {"name":"inherit","request":{"auth":{"type":"inherit"}}},
        {"name":"own","request":{"auth":{"type":"basic","basic":[{"key":"username","value":"u"},{"key":"password","value":"p"}]}}},
        {"name":"none","request":{"auth":{"type":"noauth"}}},
        {"name":"F","auth":{"type":"apikey","apikey":[{"key":"key","value":"X-Key"},{"key":"value","value":"k"}]},"item":[
            {"name":"from F","request":{}},
            {"name":"G","item":[{"name":"from F through G","request":{"auth":{"type":"inherit"}}}]},
            {"name":"H","auth":{"type":"noauth"},"item":[{"name":"none from H","request":{}},
                {"name":"own in H","request":{"auth":{"type":"bearer","bearer":[{"key":"token","value":"h"}]}}}]},
            {"name":"I","auth":{"type":"inherit"},"item":[{"name":"from F through I","request":{}}]}]},
        {"name":"after F","request":{}}]})";
    ASSERT_EQ(import_text(file), 1) << api_last_error();
    const std::string collection = R"({"type":"bearer","token":"{{collection}}"})";
    const std::string apikey = R"({"type":"apikey","key":"X-Key","value":"k"})";
    // Listed in file order, as the loop matches requests to rows by index and checks the name
    // first to show which request a wrong auth belongs to.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"inherits", collection},
        {"null inherits", collection},
        {"inherit", collection},
        {"own", R"({"type":"basic","username":"u","password":"p"})"},
        {"none", R"({"type":"noauth"})"},
        {"from F", apikey},
        {"from F through G", apikey},
        {"none from H", R"({"type":"noauth"})"},
        {"own in H", R"({"type":"bearer","token":"h"})"},
        {"from F through I", apikey},
        {"after F", collection},
    };
    // Must hold before the loop, which reads one entry per row; with fewer entries it would index
    // past the end of the collection.
    ASSERT_EQ(api_collection_count(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        Json j(entry(static_cast<int>(i)));
        EXPECT_EQ(j.str("/name"), expected[i].first);
        // yyjson allocates this text and the caller owns it, hence the free below. Flags of 0
        // write it without spaces, to match the compact strings in the table.
        const char *text = yyjson_val_write(j.at("/auth"), 0, nullptr);
        EXPECT_EQ(text, expected[i].second) << expected[i].first;
        // free takes a pointer to non-const memory, so the const added above has to be cast away.
        free(const_cast<char *>(text));
    }
    // Without any auth on the way a request has none.
    ASSERT_EQ(import_text(R"({"auth":{"type":"inherit"},"item":[{"name":"F","auth":"x","item":[{"name":"r","request":{}}]}]})"), 1);
    // The collection's "inherit" has nothing above it to inherit from, and the folder's auth is a
    // string instead of an object, so neither level gives an answer.
    EXPECT_EQ(Json(entry(0)).str("/name"), "r");
    EXPECT_EQ(yyjson_obj_size(Json(entry(0)).at("/auth")), 0u);
}

// The setting is looked up from the request outwards, like auth, and the nearest level that states
// it as a boolean decides.
TEST_F(PostmanTest, BodiesOfGetGoOutWhereBodyPruningIsDisabled) {
    // F switches pruning off, so its HEAD request keeps the body. G sets false and prunes again,
    // although F encloses it. H has a behavior object that does not mention the setting, so F's
    // value still reaches the UNLOCK request. At the collection level "yes" is not a boolean and
    // counts as not set, so "pruned" loses its body. That member also stands after "item", where
    // the import must still cope with it.
    const char *file = R"({"item":[
        {"name":"pruned","request":{"body":{"mode":"raw","raw":"x"}}},
        {"name":"own","protocolProfileBehavior":{"disableBodyPruning":true},"request":{"body":{"mode":"raw","raw":"x"}}},
        {"name":"F","protocolProfileBehavior":{"disableBodyPruning":true},"item":[
            {"name":"from F","request":{"method":"HEAD","body":{"mode":"raw","raw":"x"}}},
            {"name":"G","protocolProfileBehavior":{"disableBodyPruning":false},"item":[
                {"name":"G prunes","request":{"body":{"mode":"raw","raw":"x"}}}]},
            {"name":"H","protocolProfileBehavior":{"followRedirects":false},"item":[
                {"name":"from F through H","request":{"method":"UNLOCK","body":{"mode":"raw","raw":"x"}}}]}]}],
        "protocolProfileBehavior":{"disableBodyPruning":"yes"}})";
    ASSERT_EQ(import_text(file), 1) << api_last_error();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"pruned", ""}, {"own", "x"}, {"from F", "x"}, {"G prunes", ""}, {"from F through H", "x"}};
    ASSERT_EQ(api_collection_count(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        Json j(entry(static_cast<int>(i)));
        EXPECT_EQ(j.str("/name"), expected[i].first);
        EXPECT_EQ(j.str("/body"), expected[i].second) << expected[i].first;
    }
    // The export marks such a body, so that it comes back.
    const std::vector<std::string> before = all_entries();
    // A second path keeps the exported file apart from p.json, the file that was imported first.
    const std::string out = dir_.file("out.json");
    export_valid(out);
    // Item 1 is "own": it comes second at the top level, after "pruned" and before the folder F.
    EXPECT_EQ(yyjson_get_bool(Json(read_text(out)).at("/item/1/protocolProfileBehavior/disableBodyPruning")), true);
    ASSERT_EQ(api_import_postman(out.c_str()), 1);
    // The entries themselves do not show the setting, so this comparison is what proves that it
    // survived. Had the export lost it for the requests under F, their HEAD and UNLOCK bodies
    // would come back empty.
    EXPECT_EQ(all_entries(), before);
}

// Children are taken where their folder stands, before the folder's later siblings, so "list" in
// Admin/Users comes ahead of "a1" in Admin. Items that are neither a folder nor a request object
// leave no entry and do not stop the walk.
TEST_F(PostmanTest, FoldersBecomeFolderPathsDepthFirst) {
    // An "item" array makes a folder even beside a request, so "both" yields "inner" and its own
    // request is dropped; an "item" that is an object does not. A missing name or one that is not
    // a string becomes "Request", while an empty name is kept. The separator depends on the level
    // and not on whether the path so far is empty: "" at the top gives "", a second "" below it
    // gives "/", and B below the first gives "/B".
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
    // The full list also proves what is absent: neither the folder "empty" nor the items of "junk"
    // may add a line.
    const Entries expected = {
        {"", "top"},           {"Admin/Users", "list"},    {"Admin", "a1"},        {"both", "inner"},
        {"", "not a folder"},  {"Request", "in unnamed"},  {"", "in empty"},       {"/", "empty in empty"},
        {"/B", "B in empty"},  {"P/", "in P/"},            {"a/b", "slash"},       {"", "Request"},
        {"", "Request"},       {"", "last"},
    };
    EXPECT_EQ(folders_and_names(), expected);
    // Entry 1 is "list"; its URL shows that the request stayed with its own name and folder.
    EXPECT_EQ(Json(entry(1)).str("/url"), "u1");
}

// A folder path holds at most 511 bytes, and the cut must fall between characters, as half of one
// would be invalid UTF-8.
TEST_F(PostmanTest, LongFolderPathsAreCutAtAWholeCharacter) {
    // The single "a" shifts the three-byte characters, so that the limit falls inside one of them
    // and not on a boundary by luck.
    std::string name = "a";
    for (int i = 0; i < 100; ++i) name += "\xE2\x98\x83";  // 301 bytes
    // Four folders nested in each other, with one request per level, so that each stage of the cut
    // path can be seen: it fits, it is cut, it has one byte left, it is full.
    const std::string file = R"({"item":[{"name":")" + name + R"(","item":[{"name":"r1","request":{}},{"name":")" + name +
                             R"(","item":[{"name":"r2","request":{}},{"name":"x","item":[{"name":"r3","request":{}},)"
                             R"({"name":"y","item":[{"name":"r4","request":{}}]}]}]}]}]})";
    ASSERT_EQ(import_text(file), 1) << api_last_error();
    // Second level: 301 + "/" + the 69 whole characters that fit in 209 bytes.
    const std::string second = name + "/" + name.substr(0, 1 + 69 * 3);
    // After 301 bytes and the slash, 209 of the 511 are free. "a" takes one and 69 characters take
    // 207, which gives 510. The one byte left over cannot hold a further character.
    ASSERT_EQ(second.size(), 510u);
    // At the third level the last byte goes to the slash and "x" no longer fits. At the fourth
    // nothing can be added, so r3 and r4 end up in the same folder.
    const Entries expected = {{name, "r1"}, {second, "r2"}, {second + "/", "r3"}, {second + "/", "r4"}};
    EXPECT_EQ(folders_and_names(), expected);
    // Sends the cut paths through the writer as well, where a split character would be broken
    // text.
    EXPECT_EQ(api_collection_save(dir_.file("c.json").c_str()), 1) << api_last_error();
}

// Depth comes from the file: the walk and every reader and writer on the way
// must not recurse on it.
TEST_F(PostmanTest, DeepNestingAnywhereInTheFileImports) {
    // Deep enough that a function calling itself once per level would be likely to exhaust the
    // stack. Each folder adds both an object and an array, so the folder chain nests twice as deep
    // as this number.
    const size_t depth = 100000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // Puts the deep value where the import looks for headers, auth pairs, host labels, query
    // parameters and the body's language. None of these can use a nested array, so each falls back
    // to its default while still being walked over. The method is POST so that the body is kept
    // and its type can be checked.
    const std::string odd_request = R"({"header":)" + deep + R"(,"auth":{"type":"bearer","bearer":)" + deep +
                                    R"(},"method":"POST","url":{"host":)" + deep + R"(,"query":)" + deep +
                                    R"(},"body":{"mode":"raw","raw":"b","options":{"raw":)" + deep + "}}}";
    std::string file = R"({"item":[)";
    for (size_t i = 0; i < depth; ++i) file += R"({"name":"f","item":[)";
    // The odd request sits at the very bottom, which combines the depth of the folders with the
    // depth of its values in one file.
    file += R"({"name":"bottom","request":)" + odd_request + "}";
    for (size_t i = 0; i < depth; ++i) file += "]}";
    // A request after the whole chain, back at the top level. Its empty folder shows that the walk
    // came all the way up again and restored the path.
    file += R"(,{"name":"after","request":{"url":"u"}}]})";
    ASSERT_EQ(import_text(file), 1) << api_last_error();

    // Works out the cut path independently. One "f" and 255 times "/f" make 1 + 510 = 511 bytes,
    // so the limit falls exactly behind a whole name and no slash is left at the end.
    std::string path = "f";
    while (path.size() + 2 <= 511) path += "/f";
    ASSERT_EQ(path.size(), 511u);
    EXPECT_EQ(folders_and_names(), (Entries{{path, "bottom"}, {"", "after"}}));
    // The language is an array here and not a word, so the raw body is plain text; the bearer auth
    // keeps its type but gains no pairs.
    EXPECT_EQ(entry(0), R"({"folder":")" + path +
                            R"(","name":"bottom","method":"POST","url":"","body":"b","body_type":"text","headers":{},"auth":{"type":"bearer"}})");
}

// A file that cannot be used must be refused before the collection is touched. Each failure
// therefore checks the result, the exact message and the entry that was there before.
TEST_F(PostmanTest, ImportFailuresLeaveTheCollection) {
    // One known entry is enough to tell a collection that was left alone from one that was emptied
    // or partly filled.
    ASSERT_EQ(api_collection_add("kept", R"({"name":"kept"})"), 1);
    const std::string kept = entry(0);
    const std::string path = dir_.file("p.json");
    // Some rows settle finer points. One byte order mark is skipped, but a second is invalid, and
    // a mark alone is as invalid as an empty file. With {"item":null,"item":[]} the first of the
    // two members counts, so the later array does not help.
    struct Case {
        const char *content;  // nullptr: no file
        const char *message;
    } cases[] = {
        {nullptr, "api_import_postman: could not read '%s'"},
        {"", "api_import_postman: invalid JSON in '%s'"},
        {"{\"item\":[]", "api_import_postman: invalid JSON in '%s'"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF{\"item\":[]}", "api_import_postman: invalid JSON in '%s'"},
        {"\xEF\xBB\xBF", "api_import_postman: invalid JSON in '%s'"},
        {"{\"item\":[],}", "api_import_postman: invalid JSON in '%s'"},
        {"[{\"item\":[]}]", "api_import_postman: root must be JSON object"},
        {"\"item\"", "api_import_postman: root must be JSON object"},
        {"{}", "api_import_postman: missing 'item' array in Postman collection"},
        {R"({"item":{"name":"x"}})", "api_import_postman: missing 'item' array in Postman collection"},
        {R"({"item":null,"item":[]})", "api_import_postman: missing 'item' array in Postman collection"},
        {R"({"info":{},"items":[]})", "api_import_postman: missing 'item' array in Postman collection"},
    };
    for (const auto &c : cases) {
        // Clears away the file of the row before, so that the row without content really meets a
        // missing file. The result is ignored because there may be nothing to remove.
        std::remove(path.c_str());
        if (c.content) write_text(path, c.content);
        EXPECT_EQ(api_import_postman(path.c_str()), 0) << (c.content ? c.content : "(no file)");
        char expected[2048];
        // The message serves as the format. Rows without %s still get the path, which is allowed:
        // printf functions ignore arguments beyond those that the format uses.
        std::snprintf(expected, sizeof expected, c.message, path.c_str());
        EXPECT_STREQ(api_last_error(), expected);
        ASSERT_EQ(api_collection_count(), 1);
        EXPECT_EQ(entry(0), kept);
    }
    // The cast gives both elements the type const char *. A bare nullptr beside a string literal
    // would leave the loop without one common element type to deduce.
    for (const char *p : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(api_import_postman(p), 0);
        EXPECT_STREQ(api_last_error(), "api_import_postman: null or empty path");
    }
    // The path exists but is a directory, so it fails at reading and not at finding.
    EXPECT_EQ(api_import_postman(dir_.path().c_str()), 0);
    EXPECT_EQ(api_collection_count(), 1);

    // Any object with an "item" array is taken, an empty one empties the
    // collection; a byte order mark before it is skipped.
    ac_clear_error();
    // The error was cleared just before, so the empty message further down shows that a successful
    // import does not write one of its own.
    ASSERT_EQ(import_text(R"({"item":[]})"), 1);
    EXPECT_EQ(api_collection_count(), 0);
    EXPECT_STREQ(api_last_error(), "");
    // The escape \xBF ends at the brace because "{" is not a hex digit; a digit or a letter from a
    // to f there would be taken into the escape.
    ASSERT_EQ(import_text("\xEF\xBB\xBF{\"item\":[{\"name\":\"r\",\"request\":{}}]}"), 1);
    EXPECT_EQ(api_collection_count(), 1);
}

// Reaching the limit is not a failure of the import: it still returns 1 and keeps what fits, and
// the message is the one sign that something was left out.
TEST_F(PostmanTest, ImportKeepsTheFirstTwoThousandRequests) {
    std::string file = R"({"item":[{"name":"F","item":[)";
    // One request more than the limit, the smallest number that can show the cut.
    for (int i = 0; i < 2001; ++i) {
        // At 1000 the first folder is closed and the second opened, which takes the place of the
        // comma. The first request of a folder must not have one in front, hence also the test for
        // i being 0.
        if (i == 1000) file += R"(]},{"name":"G","item":[)";
        else if (i) file += ",";
        file += R"({"name":"r)" + std::to_string(i) + R"(","request":{}})";
    }
    file += "]}]}";
    ac_clear_error();
    ASSERT_EQ(import_text(file), 1);
    EXPECT_EQ(api_collection_count(), 2000);
    // Indexes and names both count from 0, so the last entry kept is r1999 and r2000 is the one
    // dropped. Its folder G shows that the limit holds across folders and not for each one.
    Json last(entry(1999));
    EXPECT_EQ(last.str("/name"), "r1999");
    EXPECT_EQ(last.str("/folder"), "G");
    // The message comes from the function that adds an entry, which the import passes on
    // unchanged. It was cleared before the import, so it cannot stem from an earlier call.
    EXPECT_STREQ(api_last_error(), "api_collection_add: collection limit (2000) reached");
}

// ---- real collections -----------------------------------------------------

// What one request of a real file must become, found by a plain recursive
// walk of the file.
struct Expected {
    // The order of these fields matters, as walk_items fills them by position.
    std::string folder, name, method, url;
    // A list of pairs and not a map, because a request may repeat a header and the order has to be
    // compared too.
    std::vector<std::pair<std::string, std::string>> headers;
};

// yyjson accepts a null object or value in these calls, so a missing member, a missing object and
// a value that is not a string all lead to the fallback. The length is passed along so that a zero
// character inside the string does not cut it short.
std::string str_or(yyjson_val *obj, const char *key, const char *fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : fallback;
}

// A second, simpler reading of the format to hold against the library's. It calls itself once per
// folder level, which suits the modest depth of the real files but not the deep file built above.
// Results are appended to out in document order, the order in which the import must add its
// entries.
void walk_items(yyjson_val *items, const std::string &folder, std::vector<Expected> &out) {
    size_t i, n;
    yyjson_val *elem;
    yyjson_arr_foreach(items, i, n, elem) {
        if (!yyjson_is_obj(elem) || yyjson_obj_size(elem) == 0) continue;
        std::string name = str_or(elem, "name", "Request");
        yyjson_val *children = yyjson_obj_get(elem, "item");
        // Must be tested before the request, since an item with both is a folder and its own
        // request does not count.
        if (yyjson_is_arr(children)) {
            // Without the test for an empty path, top-level folders would start with a slash: ""
            // and "A" must give "A", then "A" and "B" give "A/B".
            walk_items(children, folder.empty() ? name : folder + "/" + name, out);
            continue;
        }
        yyjson_val *req = yyjson_obj_get(elem, "request");
        if (!yyjson_is_obj(req)) continue;
        // The URL starts out empty and the headers without elements; both are filled in below,
        // once their form in the file is known.
        Expected e{folder, name, str_or(req, "method", "GET"), "", {}};
        yyjson_val *url = yyjson_obj_get(req, "url");
        // One member that is present and not null is enough for the URL to be built from its
        // parts, in which case "raw" no longer counts.
        bool parts = false;
        for (const char *part : {"protocol", "host", "path", "port", "query", "hash"})
            parts = parts || (yyjson_obj_get(url, part) && !yyjson_is_null(yyjson_obj_get(url, part)));
        // "<built>" is a marker and not a URL: the comparison is skipped for it, since checking it
        // would mean repeating the building rules here. Otherwise the order is "raw" of an object,
        // then a plain string, then an empty text.
        e.url = parts ? "<built>" : yyjson_is_obj(url) ? str_or(url, "raw", "") : yyjson_is_str(url) ? yyjson_get_str(url) : "";
        size_t j, m;
        yyjson_val *h;
        // When "header" is missing or a plain string the loop makes no rounds, so the request
        // simply expects no headers.
        yyjson_arr_foreach(yyjson_obj_get(req, "header"), j, m, h) {
            yyjson_val *k = yyjson_obj_get(h, "key"), *v = yyjson_obj_get(h, "value");
            // Only the value true switches a header off, so "disabled" set to false or to a string
            // leaves it in.
            if (yyjson_is_str(k) && yyjson_is_str(v) && !yyjson_is_true(yyjson_obj_get(h, "disabled")))
                e.headers.emplace_back(yyjson_get_str(k), yyjson_get_str(v));
        }
        out.push_back(std::move(e));
    }
}

// The directory is listed in no defined order, so the paths are sorted to make the test run the
// same way on each machine.
std::vector<std::string> real_collections() {
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(kRealDir))
        if (e.path().extension() == ".json") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(PostmanTest, RealCollectionsImportWithTheirRequestsAndFolders) {
    const std::vector<std::string> files = real_collections();
    // A fixed number, because an empty or incomplete directory would otherwise let the loop pass
    // without testing what it should.
    ASSERT_EQ(files.size(), 10u);
    // Collects the exported files so that the schema check can take all of them in a single call
    // after the loop.
    std::vector<std::string> exports;
    for (const auto &file : files) {
        SCOPED_TRACE(file);
        std::vector<Expected> expected;
        {
            // The parsed file lives only in this block. That is enough, because walk_items copies
            // the strings into its results and keeps no pointers into the document.
            Json j(read_text(file));
            walk_items(yyjson_obj_get(j.root(), "item"), "", expected);
        }
        // Guards the reference walk itself: if it found nothing, comparing zero requests would
        // prove nothing.
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(api_import_postman(file.c_str()), 1) << api_last_error();
        ASSERT_EQ(api_collection_count(), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            const Expected &e = expected[i];
            Json got(entry(static_cast<int>(i)));
            // A wrong folder usually means that the two lists have slipped against each other, so
            // the test stops here instead of reporting a mismatch for each request that follows.
            ASSERT_EQ(got.str("/folder"), e.folder) << i;
            EXPECT_EQ(got.str("/name"), e.name) << i;
            EXPECT_EQ(got.str("/method"), e.method) << i;
            if (e.url != "<built>") { EXPECT_EQ(got.str("/url"), e.url) << i; }
            // Gathered by walking the object, because a lookup by name returns the first of
            // several equal keys and would hide a repeated header.
            std::vector<std::pair<std::string, std::string>> headers;
            size_t k, n;
            yyjson_val *key, *val;
            yyjson_obj_foreach(got.at("/headers"), k, n, key, val) headers.emplace_back(yyjson_get_str(key), yyjson_get_str(val));
            EXPECT_EQ(headers, e.headers) << i;
        }
        // The whole collection goes out again as a valid file, and comes back.
        const std::vector<std::string> before = all_entries();
        // Keeps the file's own name, so each collection gets its own export and all of them still
        // exist for the check at the end.
        std::string out = dir_.file(std::filesystem::path(file).filename().string());
        // Calls the export directly and not through export_valid, which would run the schema
        // checker once per file.
        ASSERT_EQ(api_export_postman(out.c_str()), 1) << api_last_error();
        exports.push_back(out);
        ASSERT_EQ(api_import_postman(out.c_str()), 1) << api_last_error();
        // The second import replaced the collection, so these entries come entirely from the
        // exported file. Built URLs, which were skipped above, are at least held to coming back
        // unchanged here.
        EXPECT_EQ(all_entries(), before);
    }
    EXPECT_EQ(testsupport::postman_schema_problems(exports), "");
}

TEST_F(PostmanTest, RealUrlsWithoutRawAreBuilt) {
    ASSERT_EQ(api_import_postman((std::string(kRealDir) + "/docusign-rooms.v2.1.json").c_str()), 1);
    std::vector<std::string> urls;
    for (int i = 0; i < api_collection_count(); ++i) urls.push_back(Json(entry(i)).str("/url"));
    // Looks for a URL anywhere in the list, so the test does not depend on the position of a
    // request in the file.
    auto has = [&](const std::string &u) { return std::find(urls.begin(), urls.end(), u) != urls.end(); };
    EXPECT_TRUE(has("about:blank"));
    // The host is a placeholder and must come through as text, with the path joined on behind it.
    EXPECT_TRUE(has("{{authServer}}/oauth/token"));
    // Its query pairs are all switched off.
    EXPECT_TRUE(has("{{baseUrl}}/v2/accounts/{{accountId}}/documents/{{documentId}}"));
    // If building failed and gave nothing, the URL would be empty; this covers the requests that
    // are not named above.
    for (const auto &u : urls) EXPECT_FALSE(u.empty());
}

// ---- export ---------------------------------------------------------------

TEST_F(PostmanTest, ExportWritesTheFixedInfoBlockPrettyPrinted) {
    const std::string file = dir_.file("out.json");
    // An empty collection is exported too, and its file is valid: "item" is an empty array and is
    // not left out.
    export_valid(file);
    // Compares the file byte for byte, which fixes the indentation of four spaces, the order of
    // the members and the absence of a newline at the end.
    EXPECT_EQ(read_text(file),
              "{\n"
              "    \"info\": {\n"
              "        \"name\": \"Exported Veltrane Collection\",\n"
              "        \"schema\": \"https://schema.getpostman.com/json/collection/v2.1.0/collection.json\"\n"
              "    },\n"
              "    \"item\": []\n"
              "}");

    // The header "N" holds a number, which the export writes as an empty string; the header itself
    // is not dropped.
    ASSERT_EQ(api_collection_add("", R"({"name":"one","method":"POST","url":"http://h/x","headers":{"A":"1","N":5},)"
                                        R"("body":"{\"a\":1}","body_type":"json","auth":{"type":"bearer","token":"t"}})"),
              1);
    ASSERT_EQ(api_collection_add("", R"({"name":"tw\u00f6","body":"","body_type":"raw","headers":[]})"), 1);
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
              "                },\n"
              "                \"auth\": {\n"
              "                    \"type\": \"bearer\",\n"
              "                    \"bearer\": [\n"
              "                        {\n"
              "                            \"key\": \"token\",\n"
              "                            \"value\": \"t\",\n"
              "                            \"type\": \"string\"\n"
              "                        }\n"
              "                    ]\n"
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
    // The exact list also shows that the export left no helper file beside the result.
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"out.json"});
}

// The type is matched without regard to case on the way out, so "JSON" exports as json, although
// the import treats language words as case sensitive.
TEST_F(PostmanTest, ExportWritesEachBodyTypeInItsPostmanMode) {
    // An empty body is judged by its type: json keeps a raw body with empty text, while raw and
    // the unknown type graphql leave the body out. Unknown types, and a type that is not a string,
    // are written as raw without a language. For urlencoded the pairs are used when there is a
    // form; a pair without a key is dropped and a value that is not a string becomes "". Without a
    // form the text goes out as "raw" under the same mode.
    struct Case {
        const char *request;
        const char *body;  // the exported body object, minified; "" for none
    } cases[] = {
        {R"({"body":"{}","body_type":"JSON"})", R"({"mode":"raw","raw":"{}","options":{"raw":{"language":"json"}}})"},
        {R"({"body":"","body_type":"json"})", R"({"mode":"raw","raw":"","options":{"raw":{"language":"json"}}})"},
        {R"({"body":"t","body_type":"text"})", R"({"mode":"raw","raw":"t","options":{"raw":{"language":"text"}}})"},
        {R"({"body":"<a/>","body_type":"xml"})", R"({"mode":"raw","raw":"<a/>","options":{"raw":{"language":"xml"}}})"},
        {R"({"body":"<p>","body_type":"html"})", R"({"mode":"raw","raw":"<p>","options":{"raw":{"language":"html"}}})"},
        {R"({"body":"f","body_type":"javascript"})", R"({"mode":"raw","raw":"f","options":{"raw":{"language":"javascript"}}})"},
        {R"({"body":"b","body_type":"raw"})", R"({"mode":"raw","raw":"b"})"},
        {R"({"body":"","body_type":"raw"})", ""},
        {R"({"body":"b","body_type":"form"})", R"({"mode":"raw","raw":"b"})"},
        {R"({"body":"","body_type":"graphql"})", ""},
        {R"({"body":"b","body_type":7})", R"({"mode":"raw","raw":"b"})"},
        {R"({"body_type":"urlencoded","form":[{"key":"a","value":"1"},{"key":"n","value":5},{"value":"no key"},"x"]})",
         R"({"mode":"urlencoded","urlencoded":[{"key":"a","value":"1"},{"key":"n","value":""}]})"},
        {R"({"body":"a=b","body_type":"urlencoded"})", R"({"mode":"urlencoded","raw":"a=b"})"},
        {R"({"body_type":"multipart","parts":[{"name":"t","value":"v"},{"name":"f","file":"/p/a.png","content_type":"image/png"},{"value":"x"}]})",
         R"({"mode":"formdata","formdata":[{"key":"t","value":"v","type":"text"},{"key":"f","type":"file","src":"/p/a.png","contentType":"image/png"}]})"},
        {R"({"body_type":"file","body_file":"/data/x.xml"})", R"({"mode":"file","file":{"src":"/data/x.xml"}})"},
        {R"({"body_type":"file"})", R"({"mode":"file","file":{"src":null}})"},
    };
    // A null folder puts the entry at the top level, so entry i is item i of the file and the loop
    // below can address it by number.
    for (const auto &c : cases) ASSERT_EQ(api_collection_add(nullptr, c.request), 1) << c.request;
    const std::string file = dir_.file("out.json");
    export_valid(file);
    Json j(read_text(file));
    for (size_t i = 0; i < std::size(cases); ++i) {
        yyjson_val *body = j.at(("/item/" + std::to_string(i) + "/request/body").c_str());
        std::string got;
        // Without a body the text stays empty, which is how the table writes "none"; calling the
        // writer is then avoided.
        if (body) {
            char *text = yyjson_val_write(body, 0, nullptr);
            got = text;
            free(text);
        }
        EXPECT_EQ(got, cases[i].body) << cases[i].request;
    }
}

// Scheme names are written in lower case, and the values become pairs under a member named after
// the scheme. A scheme that the format does not know, or an auth without a type, leaves the "auth"
// member out.
TEST_F(PostmanTest, ExportWritesAuthThePostmanFormatKnows) {
    // In the "Basic" row strings, numbers and booleans each carry the name of their kind, while
    // the object "o" has no such kind and is dropped. That row also has "type" twice: the first
    // names the scheme, and the second is an ordinary pair with the value "x".
    struct Case {
        const char *auth;
        const char *exported;  // minified; "" for none
    } cases[] = {
        {R"({"type":"bearer","token":"{{t}}"})", R"({"type":"bearer","bearer":[{"key":"token","value":"{{t}}","type":"string"}]})"},
        {R"({"type":"Basic","username":"u","password":"p","n":1,"on":true,"o":{},"type":"x"})",
         R"({"type":"basic","basic":[{"key":"username","value":"u","type":"string"},{"key":"password","value":"p","type":"string"},)"
         R"({"key":"n","value":1,"type":"number"},{"key":"on","value":true,"type":"boolean"},{"key":"type","value":"x","type":"string"}]})"},
        {R"({"type":"noauth"})", R"({"type":"noauth"})"},
        {R"({"type":"jwt","secret":"s"})", ""},
        {R"({"token":"t"})", ""},
        {"{}", ""},
        {"null", ""},
        {R"(["bearer"])", ""},
    };
    // Each auth becomes the sole member of a request, which shows that the export copes with
    // entries that have no name, method or URL.
    for (const auto &c : cases)
        ASSERT_EQ(api_collection_add(nullptr, (std::string(R"({"auth":)") + c.auth + "}").c_str()), 1) << c.auth;
    const std::string file = dir_.file("out.json");
    export_valid(file);
    Json j(read_text(file));
    for (size_t i = 0; i < std::size(cases); ++i) {
        // Finds the auth by position, as all entries were added at the top level in table order.
        yyjson_val *auth = j.at(("/item/" + std::to_string(i) + "/request/auth").c_str());
        std::string got;
        if (auth) {
            char *text = yyjson_val_write(auth, 0, nullptr);
            got = text;
            free(text);
        }
        EXPECT_EQ(got, cases[i].exported) << cases[i].auth;
    }
}

// Entries that follow each other share the folders that their paths have in common. An entry from
// elsewhere closes those folders, and the same path later opens new ones, because merging them
// would change the order of the entries.
TEST_F(PostmanTest, ExportRebuildsFoldersInCollectionOrder) {
    // The pairs are a folder path and a request name, with one letter per request so that the tree
    // below can be read off easily.
    const char *requests[][2] = {
        {"A/B", "a"}, {"A/B", "b"}, {"A", "c"}, {"", "d"}, {"A", "e"}, {"A/B/C", "f"},
        {"/x", "g"}, {"P/", "h"}, {"a/b", "i"}, {"", "j"},
    };
    for (const auto &r : requests)
        ASSERT_EQ(api_collection_add(r[0], (std::string(R"({"name":")") + r[1] + "\"}").c_str()), 1);
    const std::string file = dir_.file("out.json");
    export_valid(file);
    // The tree: A[B[a,b],c], d, A[e,B[C[f]]], ""[x[g]], P[""[h]], a[b[i]], j.
    Json j(read_text(file));
    // The seven are A, d, A again, the unnamed folder, P, a and j. A stands there twice because d
    // lies between its entries.
    EXPECT_EQ(yyjson_arr_size(j.at("/item")), 7u);
    EXPECT_EQ(j.str("/item/0/name"), "A");
    EXPECT_EQ(j.str("/item/0/item/0/name"), "B");
    // Both "a" and "b" have the path A/B and follow each other, so they share one folder B, and
    // "b" is its second item.
    EXPECT_EQ(j.str("/item/0/item/0/item/1/name"), "b");
    // From A/B to A only the inner folder is closed, so "c" joins the first A, behind B.
    EXPECT_EQ(j.str("/item/0/item/1/name"), "c");
    EXPECT_EQ(j.str("/item/1/name"), "d");
    EXPECT_EQ(j.str("/item/2/name"), "A");
    // The path A/B/C comes after "e" in the second A: its item 1 is a new B, which holds C, which
    // holds "f".
    EXPECT_EQ(j.str("/item/2/item/1/item/0/item/0/name"), "f");
    // "/x" splits at the slash into an empty name and "x", so the outer folder has no name. The
    // import turns that back into "/x".
    EXPECT_EQ(j.str("/item/3/name"), "");
    // Imported again, every entry is back in its folder, in order.
    std::vector<std::string> before = all_entries();
    ASSERT_EQ(api_import_postman(file.c_str()), 1) << api_last_error();
    EXPECT_EQ(all_entries(), before);
}

// Two groups go through the same file: entries that must come back exactly as they were, and
// entries that come back in a known, different form.
TEST_F(PostmanTest, ExportThenImportGivesTheSameEntries) {
    // Chosen to cover a repeated header, a placeholder, the auth types, the kinds of body and
    // characters outside ASCII. The xml entry has no method and so is a GET with a body, which
    // survives because the export marks it as not to be pruned.
    const char *kept[][2] = {
        {"A/B", R"({"name":"one","method":"PUT","url":"http://h/{{id}}","headers":{"X":"1","X":"2"},)"
                R"("body":"{\"a\":1}","body_type":"json","auth":{"type":"basic","username":"u","password":"p"}})"},
        {"A", R"({"name":"enc","body":"","body_type":"urlencoded","form":[{"key":"k","value":"v w"}],"auth":{"type":"noauth"}})"},
        {"", R"({"name":"multi","method":"POST","body_type":"multipart","parts":[{"name":"t","value":"v","content_type":"text/csv"},)"
             R"({"name":"f","file":"/tmp/x"}],"auth":{"type":"bearer","token":"t"}})"},
        {"", R"({"name":"file","method":"POST","body_type":"file","body_file":"/tmp/x"})"},
        {"", R"({"name":"xml","body":"<a/>","body_type":"xml"})"},
        {"", R"({"name":"\u00fc \ud83d\ude00","method":"GET","url":"","headers":{}})"},
    };
    for (const auto &r : kept) ASSERT_EQ(api_collection_add(r[0], r[1]), 1) << r[1];
    // Taken before the second group is added, so it holds only the entries that have to stay the
    // same.
    std::vector<std::string> expected = all_entries();
    // What the format has no place for, and what newman reads otherwise: an empty method is GET, an
    // empty body none at all.
    const char *changed[][2] = {
        {R"({"name":"put","method":"put","body":"a=b","body_type":"urlencoded","form":[{"key":"k","value":"v"}]})",
         R"({"folder":"","name":"put","method":"PUT","url":"","body":"","body_type":"urlencoded","headers":{},"auth":{},"form":[{"key":"k","value":"v"}]})"},
        {R"({"name":"","method":"","body":"","body_type":"json"})",
         R"({"folder":"","name":"","method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {R"({"name":"raw","body":"a=b","body_type":"raw"})",
         R"({"folder":"","name":"raw","method":"GET","url":"","body":"a=b","body_type":"text","headers":{},"auth":{}})"},
        {R"({"name":"other","body":"x","body_type":"form","headers":{"N":5,"O":{"a":1}},"auth":{"type":"jwt"}})",
         R"({"folder":"","name":"other","method":"GET","url":"","body":"x","body_type":"text","headers":{"N":"","O":""},"auth":{}})"},
        {R"({"name":"empty","body":"","body_type":"form","headers":"x","auth":{"type":"basic","username":"u","n":1}})",
         R"({"folder":"","name":"empty","method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{"type":"basic","username":"u","n":1}})"},
    };
    // Each row holds the entry as added and the entry as it must return. In the first, "put"
    // becomes "PUT" and the text "a=b" is lost, because the form's pairs are exported in its
    // place. In the third, a raw body goes out without a language and so returns as text. In the
    // fourth, the unknown auth type disappears and header values that are not strings return
    // empty.
    for (const auto &c : changed) {
        ASSERT_EQ(api_collection_add(nullptr, c[0]), 1) << c[0];
        // Appended in the order in which the entries are added, so that the list lines up with the
        // collection after the import.
        expected.push_back(c[1]);
    }
    const std::string file = dir_.file("out.json");
    export_valid(file);
    ASSERT_EQ(api_import_postman(file.c_str()), 1) << api_last_error();
    EXPECT_EQ(all_entries(), expected);
}

TEST_F(PostmanTest, ExportFailuresLeaveFilesAsTheyWere) {
    // Two entries are needed for the check below: reading the second would overwrite the returned
    // text of the first.
    ASSERT_EQ(api_collection_add(nullptr, R"({"name":"zero"})"), 1);
    ASSERT_EQ(api_collection_add(nullptr, R"({"name":"one"})"), 1);
    // Keeps the bare pointer on purpose. The library reuses the text behind it at the next read,
    // so it reveals whether a later call has read an entry; the copy on the next line holds what
    // it said at the start.
    const char *last = api_collection_get_json(0);
    const std::string zero = last;
    for (const char *p : {static_cast<const char *>(nullptr), ""}) {
        EXPECT_EQ(api_export_postman(p), 0);
        EXPECT_STREQ(api_last_error(), "api_export_postman: null or empty path");
    }
    // A bad path must be refused before the export starts, so the text behind the old pointer is
    // still that of entry 0.
    EXPECT_EQ(last, zero);  // the collection was not read

    const std::string blocked = dir_.file("blocked");
    // A directory in the place of the target makes the write fail. The file inside keeps it from
    // being empty, so it cannot simply be removed or replaced either.
    std::filesystem::create_directory(blocked);
    write_text(blocked + "/inside", "x");
    EXPECT_EQ(api_export_postman(blocked.c_str()), 0);
    EXPECT_EQ(api_last_error(), "api_export_postman: failed to write to '" + blocked + "'");
    EXPECT_EQ(read_text(blocked + "/inside"), "x");

    // A file in place is replaced whole, and a success leaves the message.
    const std::string file = dir_.file("out.json");
    // Content that is not JSON; were part of it left behind, the file would not pass the schema
    // check or parse afterwards.
    write_text(file, "old content that is longer than nothing");
    export_valid(file);
    EXPECT_EQ(Json(read_text(file)).str("/item/1/name"), "one");
    // The message still comes from the failed export above, so callers must judge by the result
    // and not by whether a message is set.
    EXPECT_EQ(api_last_error(), "api_export_postman: failed to write to '" + blocked + "'");
    // Neither the failed export nor the successful one may leave a temporary file behind.
    EXPECT_EQ(dir_.entries(), (std::vector<std::string>{"blocked", "out.json"}));
}

}  // namespace
