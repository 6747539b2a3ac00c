// The real Postman collections imported and their requests sent as the
// collection holds them, to a server that records the bytes: what arrives
// must be what Postman sends for the same request (method, target, auth
// header, Content-Type, body). Each row was worked out from the Postman file
// and how Postman builds a request from it, not from this library's output.
#include <string>
#include <vector>

#include "apiclient.h"
#include "file_fixtures.h"
#include "servers.h"
#include "util.h"
#include "wire.h"

using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::RawServer;

namespace {

const char kRealDir[] = APICLIENT_SHARED_DATA_DIR "/postman-real/";

// One request of a file and what Postman puts on the wire for it. The
// collection's own origin is replaced by the recording server's: "origin"
// names it when it is written out in the URL, else the file's variables
// ("vars", name=value pairs; "@" stands for the server's origin) point to
// the server.
struct Row {
    const char *file;
    const char *folder;
    const char *name;
    int nth;  // among the requests of that folder and name
    const char *origin;
    std::vector<std::pair<const char *, const char *>> vars;
    const char *method;
    const char *target;
    const char *authorization;  // "" for none
    const char *content_type;   // "" for none; a multipart boundary reads "BOUNDARY"
    std::string body;           // the boundary reads "BOUNDARY"
    const char *pending = nullptr;  // why the request engine cannot send it yet
};

const std::vector<std::pair<const char *, const char *>> kBrightspace = {
    {"BrightspaceDomain", "@"}, {"accesstoken", "tok-b"}, {"lpversion", "1.30"},
    {"Course1Id", "101"},       {"Learner1UserId", "7"},  {"learnerroleid", "110"}};
const std::vector<std::pair<const char *, const char *>> kDocusign = {
    {"baseUrl", "@"}, {"authServer", "@"}, {"accountId", "ACC"}, {"formId", "F1"}, {"jwt_assertion", "JWT"}};
const std::vector<std::pair<const char *, const char *>> kOnlyoffice = {{"baseUrl", "@"}, {"asc_auth_key", "KEY"}};
const std::vector<std::pair<const char *, const char *>> kWise = {
    {"host", "@"}, {"token", "T"}, {"user-id", "U1"}, {"client-id", "cid"}, {"client-secret", "cs"},
    {"client-credentials-token", "CCT"}};
const std::vector<std::pair<const char *, const char *>> kXray = {
    {"XRAY_API_BASEURL", "@"}, {"JIRA_BASEURL", "@"}, {"AUTH_TOKEN", "XT"}, {"JIRA_USERNAME", "ju"},
    {"JIRA_PASSWORD", "jp"},   {"client_id", "ci"},   {"client_secret", "cs"}, {"PROJECT_KEY", "PK"},
    {"PROJECT_ID", "10000"}};

std::string part(const char *name, const char *value) {
    return std::string("--BOUNDARY\r\nContent-Disposition: form-data; name=\"") + name + "\"\r\n\r\n" + value + "\r\n";
}

const char kEchoPost[] =
    "Duis posuere augue vel cursus pharetra. In luctus a ex nec pretium. Praesent neque quam, tincidunt nec leo eget, "
    "rutrum vehicula magna.\nMaecenas consequat elementum elit, id semper sem tristique et. Integer pulvinar enim "
    "quis consectetur interdum volutpat.";

const std::vector<Row> &rows() {
    static const std::vector<Row> table = {
        // The collection's bearer token reaches every request, which sets no auth of its own.
        {"brightspace-test-data-setup.v2.1.json", "API Setup Calls", "Get Latest LP Version", 0, "", kBrightspace,
         "GET", "/d2l/api/lp/versions/", "Bearer tok-b", "", ""},
        {"brightspace-test-data-setup.v2.1.json", "Enroll Learners in Courses", "Enroll Learner 1 into Course 1", 0,
         "", kBrightspace, "POST", "/d2l/api/lp/1.30/enrollments/", "Bearer tok-b", "application/json",
         "{\r\n    \"OrgUnitId\": 101,\r\n    \"UserId\": 7,\r\n    \"RoleId\": 110, \r\n    \"IsCascading\": false\r\n}"},
        // URLs without "raw", built from host and path; the collection's OAuth 2 auth has no token to send.
        {"docusign-rooms.v2.1.json", "FormDetails", "Gets form based on Id.", 0, "", kDocusign, "GET",
         "/v2/accounts/ACC/forms/F1/details", "", "", ""},
        {"docusign-rooms.v2.1.json", "\xF0\x9F\x94\x90 Quick Auth Setup \xE2\x86\x92 Then Run APIs/01 - JWT / Service Integration",
         "01-2 - JWT Token (exchange)", 0, "", kDocusign, "POST", "/oauth/token", "",
         "application/x-www-form-urlencoded",
         "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=JWT"},
        // newman's URL fixtures: the query list as Postman joins it.
        {"newman-whatwg-url.v2.1.json", "Parsing", "multiple &&&", 0, "https://postman-echo.com", {}, "GET",
         "/get?foo=bar&&&bar=baz", "", "", ""},
        {"newman-whatwg-url.v2.1.json", "Parsing", "multiple ???", 0, "https://postman-echo.com", {}, "GET",
         "/get???&hl=en&src=api&x=2&y=2&z=3&s=", "", "", ""},
        {"newman-whatwg-url.v2.1.json", "Parsing", "// in protocol", 0, "https://postman-echo.com", {}, "GET", "/get",
         "", "", ""},
        // The collection's API key; query parameters only in the URL's list; a path variable with no value.
        {"onlyoffice-docspace.v2.1.json", "Group/Group", "Get groups", 0, "", kOnlyoffice, "GET", "/api/2.0/group", "",
         "", ""},
        {"onlyoffice-docspace.v2.1.json", "Group/Group", "Delete a group", 0, "", kOnlyoffice, "DELETE",
         "/api/2.0/group/:id", "", "", ""},
        {"onlyoffice-docspace.v2.1.json", "Group/Group", "Add a new group", 0, "", kOnlyoffice, "POST",
         "/api/2.0/group", "", "application/json",
         "{\n \"members\": \"<string>\",\n \"groupManager\": \"<string>\",\n \"groupName\": \"<string>\"\n}"},
        // Auth kinds of the requests themselves.
        {"postman-auth-helpers.v2.1.json", "", "test bearer auth success", 0, "http://echo.postman.com", {}, "GET",
         "/auth/bearer", "Bearer wkjehbxoqnunc2k3", "", ""},
        {"postman-auth-helpers.v2.1.json", "", "basicAuth", 0, "httpbin.org", {}, "GET", "/get",
         "Basic YWJoaWppdDprYW5l", "", ""},
        {"postman-auth-helpers.v2.1.json", "", "OAuth", 1, "httpbin.org", {}, "POST", "/post", "Bearer secretToken",
         "", ""},
        // Raw text without a language is text/plain; a GET sends no body, even of form-data.
        {"postman-echo.v2.1.json", "Auth: Others", "Basic Auth", 0, "https://echo.postman.com", {}, "GET",
         "/basic-auth", "Basic cG9zdG1hbjpwYXNzd29yZA==", "", ""},
        {"postman-echo.v2.1.json", "Request Methods", "POST Request", 0, "https://echo.postman.com", {}, "POST",
         "/post", "", "text/plain", kEchoPost},
        {"postman-echo.v2.1.json", "Auth: Digest", "DigestAuth Request", 0, "https://echo.postman.com", {}, "GET",
         "/digest-auth", "", "", ""},
        {"postman-echo.v2.1.json", "[draft] Auth: OAuth2.0", "OAuth2.0 Get Access Token", 0, "https://echo.postman.com",
         {}, "POST", "/oauth2/token", "", "multipart/form-data; boundary=BOUNDARY",
         part("code", "xWnkliVQJURqB2x1") + part("grant_type", "authorization_code") +
             part("redirect_uri", "https://www.postman.com/oauth2/callback") + part("client_id", "abc123") +
             part("client_secret", "ssh-secret") + "--BOUNDARY--\r\n"},
        // A custom method; the form-data and urlencoded bodies of COPY and GET are not sent.
        {"postman-hackernews.v2.1.json", "Live data", "Max Item ID", 0, "https://hacker-news.firebaseio.com", {},
         "GET", "/v0/maxitem.json?print=pretty", "", "", ""},
        {"postman-hackernews.v2.1.json", "Items", "Poll option", 0, "https://hacker-news.firebaseio.com", {}, "COPY",
         "/v0/item/160705.json?print=pretty", "", "", ""},
        {"postman-hackernews.v2.1.json", "Items", "Story", 0, "https://hacker-news.firebaseio.com", {}, "GET",
         "/v0/item/8863.json?print=pretty", "", "", ""},
        // The request's own basic auth, its values from variables.
        {"postman-nested-entities.v2.1.json", "F1", "Basic", 0, "https://postman-echo.com",
         {{"username", "u"}, {"token", "p"}}, "GET", "/get", "Basic dTpw", "", ""},
        // Headers that name the auth and the Content-Type themselves.
        {"wise-banks-api-flow.v2.1.json", "1. Creating or accessing existing users/1a. Create User & Auth",
         "4b. Get contact email (for dummy emails)", 0, "", kWise, "GET", "/v1/users/U1/contact-email", "Bearer T", "",
         ""},
        {"wise-banks-api-flow.v2.1.json", "1. Creating or accessing existing users/1a. Create User & Auth",
         "2. Create User", 0, "", kWise, "POST", "/v1/user/signup/registration_code", "Bearer CCT", "application/json",
         "{\n\t\"email\": \"new-user@email.com\",\n\t\"registrationCode\": <UUID for user>,\n\t\"language\":\"EN\"\n}"},
        {"wise-banks-api-flow.v2.1.json", "1. Creating or accessing existing users/1a. Create User & Auth",
         "1. Client Credentials Token", 0, "", kWise, "POST", "/oauth/token", "Basic Y2lkOmNz",
         "application/x-www-form-urlencoded", "grant_type=client_credentials"},
        // "noauth" under a collection bearer token; GraphQL as JSON with the collection's token.
        {"xray-cloud-graphql.v2.1.json", "REST API/authentication", "authenticate", 0, "", kXray, "POST",
         "/authenticate", "", "application/json", "{\n    \"client_id\": \"ci\",\n    \"client_secret\": \"cs\"\n}"},
        {"xray-cloud-graphql.v2.1.json", "REST API/setup", "get project id", 0, "", kXray, "GET",
         "/rest/api/2/project/PK", "Basic anU6anA=", "", ""},
        {"xray-cloud-graphql.v2.1.json", "REST API/setup", "create folder \"Postman F1\" in Test Repository", 0, "",
         kXray, "POST", "/graphql", "Bearer XT", "application/json",
         R"({"query":"mutation {\n    createFolder(\n        projectId: \"10000\"\n        path: \"/Postman F1\"\n    ) {\n)"
         R"(        folder {\n            name\n            path\n            testsCount\n        }\n        warnings\n    }\n}"})"},
    };
    return table;
}

// The Postman item of a row with the auth and protocolProfileBehavior that it
// inherits, found by the same folder path, name and count as the import's
// entry.
struct Found {
    yyjson_val *request = nullptr;
    yyjson_val *auth = nullptr;
    postman::Behavior behavior;
};

yyjson_val *applying_auth(yyjson_val *holder, yyjson_val *inherited) {
    yyjson_val *auth = yyjson_obj_get(holder, "auth");
    yyjson_val *type = yyjson_obj_get(auth, "type");
    return yyjson_is_obj(auth) && !(yyjson_is_str(type) && std::string(yyjson_get_str(type)) == "inherit") ? auth : inherited;
}

bool find_item(yyjson_val *items, const std::string &folder, yyjson_val *auth, postman::Behavior behavior,
               const Row &row, int &seen, Found &out) {
    size_t i, n;
    yyjson_val *item;
    yyjson_arr_foreach(items, i, n, item) {
        yyjson_val *name = yyjson_obj_get(item, "name");
        std::string text = yyjson_is_str(name) ? yyjson_get_str(name) : "Request";
        postman::Behavior own = behavior;
        own.merge(yyjson_obj_get(item, "protocolProfileBehavior"));
        if (yyjson_val *children = yyjson_obj_get(item, "item")) {
            if (find_item(children, folder.empty() ? text : folder + "/" + text, applying_auth(item, auth), own, row,
                          seen, out))
                return true;
        } else if (folder == row.folder && text == row.name && seen++ == row.nth) {
            out = Found{yyjson_obj_get(item, "request"), auth, own};
            return true;
        }
    }
    return false;
}

// The request object that the run engine sends for the row: its own
// translation of the Postman item, the variables resolved by its scopes.
std::string run_request(yyjson_val *root, const Row &row, const std::string &origin) {
    Found found;
    int seen = 0;
    postman::Behavior behavior;
    behavior.merge(yyjson_obj_get(root, "protocolProfileBehavior"));
    if (!find_item(yyjson_obj_get(root, "item"), "", applying_auth(root, nullptr), behavior, row, seen, found))
        return "";
    runner::Scopes scopes;
    for (const auto &[name, value] : row.vars)
        scopes.environment.set(name, util::quote_json(std::string(value) == "@" ? origin : value));
    runner::Resolver resolver(scopes);
    runner::WireOptions options;
    options.cookies = options.keep_alive = false;  // as the import's entries have them
    return runner::wire_postman(found.request, applying_auth(found.request, found.auth), found.behavior, resolver, options)
        .json;
}

class PostmanSendTest : public LibraryTest {};

// Each row goes out twice: as the import stores it, and as a run translates
// the Postman item with its variables resolved. Both must send what Postman
// sends.
TEST_F(PostmanSendTest, RealCollectionsSendWhatPostmanSends) {
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(api_init(nullptr), 1);  // a first api_request would empty the variables
    const std::string origin = server.url("");
    int sent = 0;
    std::vector<std::string> pending;
    for (const Row &row : rows()) {
        SCOPED_TRACE(std::string(row.file) + ": " + row.name);
        const std::string path = std::string(kRealDir) + row.file;
        ASSERT_EQ(api_import_postman(path.c_str()), 1) << api_last_error();
        std::string entry;
        for (int i = 0, seen = 0; i < api_collection_count() && entry.empty(); ++i) {
            Json j(api_collection_get_json(i));
            if (j.str("/folder") == row.folder && j.str("/name") == row.name && seen++ == row.nth)
                entry = api_collection_get_json(i);
        }
        ASSERT_FALSE(entry.empty()) << "no such request";
        for (const auto &[name, value] : row.vars)
            ASSERT_EQ(api_env_set(name, std::string(value) == "@" ? origin.c_str() : value), 1);
        Json file(testsupport::read_text(path));
        const std::string run = run_request(file.root(), row, origin);
        ASSERT_FALSE(run.empty()) << "no such item";
        std::vector<testsupport::Received> got_both;
        for (const std::string &object : {entry, run}) {
            SCOPED_TRACE(&object == &run ? "run" : "import");
            // The entry goes out as the collection holds it, only its origin moved to the server.
            Json j(object);
            std::string url = j.str("/url");
            if (*row.origin) {
                ASSERT_EQ(url.rfind(row.origin, 0), 0u) << url;
                url = origin + url.substr(std::strlen(row.origin));
            }
            yyjson_mut_doc *doc = yyjson_doc_mut_copy(j.doc, nullptr);
            yyjson_mut_obj_put(yyjson_mut_doc_get_root(doc), yyjson_mut_str(doc, "url"),
                               yyjson_mut_strcpy(doc, url.c_str()));
            char *request = yyjson_mut_write(doc, 0, nullptr);
            yyjson_mut_doc_free(doc);
            size_t before = server.requests().size();
            int ok = api_request(request);
            free(request);

            testsupport::Received got;
            std::vector<std::string> all = server.requests();
            if (all.size() > before) got = testsupport::parse_received(all.back());
            got_both.push_back(got);
            bool same = ok == 1 && all.size() == before + 1 && got.method == row.method && got.target == row.target &&
                        got.authorization == row.authorization && got.content_type == row.content_type &&
                        got.body == row.body;
            if (row.pending) {
                // Not checked, but shown, and shown when it starts to pass: its mark is then to go.
                pending.push_back(std::string(row.file) + ": " + row.name + ": " +
                                  (same ? "passes now, clear its pending mark" : row.pending));
                continue;
            }
            ++sent;
            ASSERT_EQ(ok, 1) << api_last_error();
            ASSERT_EQ(all.size(), before + 1);
            EXPECT_EQ(got.method, row.method);
            EXPECT_EQ(got.target, row.target);
            EXPECT_EQ(got.authorization, row.authorization);
            EXPECT_EQ(got.content_type, row.content_type);
            EXPECT_EQ(got.body, row.body);
        }
        if (got_both.size() == 2) {
            EXPECT_EQ(got_both[0].head, got_both[1].head) << "the two paths send other bytes";
        }
    }
    EXPECT_GE(sent, 40);
    for (const auto &p : pending) std::printf("pending: %s\n", p.c_str());
}

}  // namespace
