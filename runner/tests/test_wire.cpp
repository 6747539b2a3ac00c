// From a Postman request to the library's request object: substitution in
// every part, the auth that applies, newman's body rules and
// protocolProfileBehavior, the URL as written for reports.
#include <set>

#include <gtest/gtest.h>

#include "apiclient.h"
#include "bound_port.h"
#include "file_fixtures.h"
#include "runner.h"
#include "servers.h"
#include "util.h"
#include "wire.h"

namespace {

using testsupport::Json;

struct Built {
    std::string json, written;
};

Built build(const std::string &request, const std::string &auth = "", const std::string &ppb = "",
            const runner::WireOptions &options = {}) {
    runner::Scopes scopes;
    scopes.environment.set("host", "\"127.0.0.1:9\"");
    scopes.environment.set("token", "\"t0k\"");
    scopes.environment.set("id", "7");
    scopes.environment.set("h", "\"X-Name\"");
    runner::Resolver resolver(scopes);
    util::Doc req = util::parse_json(request);
    util::Doc au = auth.empty() ? nullptr : util::parse_json(auth);
    util::Doc pp = ppb.empty() ? nullptr : util::parse_json(ppb);
    EXPECT_TRUE(req) << request;
    runner::Behavior behavior;
    if (pp) behavior.merge(yyjson_doc_get_root(pp.get()));
    runner::WireRequest w = runner::wire_postman(yyjson_doc_get_root(req.get()),
                                                 au ? yyjson_doc_get_root(au.get()) : nullptr, behavior, resolver,
                                                 options);
    return {w.json, w.written_url};
}

TEST(Wire, UrlsFromRawOrPartsWithVariablesSubstituted) {
    struct Case {
        const char *request, *url, *written;
    } cases[] = {
        {R"("http://{{host}}/a?x={{id}}")", "http://127.0.0.1:9/a?x=7", "http://{{host}}/a?x={{id}}"},
        {R"({"url":"http://{{host}}/b"})", "http://127.0.0.1:9/b", "http://{{host}}/b"},
        // Parts win over raw, as the Postman SDK forms the URL.
        {R"({"url":{"raw":"http://stale/","protocol":"http","host":["{{host}}"],"path":["c",":id",""],
             "variable":[{"key":"id","value":"{{id}}"}],
             "query":[{"key":"a","value":"1"},{"key":"off","value":"2","disabled":true},{"key":"flag","value":null}],
             "hash":"top"}})",
         "http://127.0.0.1:9/c/7/?a=1&flag#top", "http://{{host}}/c/{{id}}/?a=1&flag#top"},
        {R"({"url":{"raw":"http://{{host}}/only-raw"}})", "http://127.0.0.1:9/only-raw", "http://{{host}}/only-raw"},
        {R"({"url":"http://ada:s3cret@{{host}}/p"})", "http://ada:s3cret@127.0.0.1:9/p", "http://ada:***@{{host}}/p"},
    };
    for (const Case &c : cases) {
        Built b = build(c.request);
        Json j(b.json);
        EXPECT_EQ(j.str("/url"), c.url) << c.request;
        EXPECT_EQ(b.written, c.written) << c.request;
    }
}

TEST(Wire, HeadersAuthAndRunKeys) {
    Built b = build(R"({"method":"post","url":"http://x/","header":[
        {"key":"Authorization","value":"Bearer old"},{"key":"{{h}}","value":"{{id}}"},
        {"key":"X-Off","value":"1","disabled":true}]})",
                    R"({"type":"bearer","bearer":[{"key":"token","value":"{{token}}","type":"string"}]})");
    Json j(b.json);
    EXPECT_EQ(j.str("/method"), "POST");
    EXPECT_EQ(j.at("/headers/Authorization"), nullptr) << "the auth that applies replaces the request's header";
    EXPECT_EQ(j.str("/headers/X-Name"), "7");
    EXPECT_EQ(j.at("/headers/X-Off"), nullptr);
    EXPECT_EQ(j.str("/auth/type"), "bearer");
    EXPECT_EQ(j.str("/auth/token"), "t0k");
    EXPECT_EQ(yyjson_get_int(j.at("/cookies")), 1);
    EXPECT_EQ(yyjson_get_int(j.at("/keep_alive")), 1);

    // noauth keeps the request's own header; older files give auth params as an object.
    Json none(build(R"({"url":"http://x/","header":[{"key":"Authorization","value":"Basic abc"}]})",
                    R"({"type":"noauth"})")
                  .json);
    EXPECT_EQ(none.str("/headers/Authorization"), "Basic abc");
    EXPECT_EQ(none.at("/auth"), nullptr);
    Json old(build(R"({"url":"http://x/"})", R"({"type":"basic","basic":{"username":"u","password":"{{token}}"}})").json);
    EXPECT_EQ(old.str("/auth/password"), "t0k");
    Json apikey(build(R"({"url":"http://x/","header":[{"key":"X-Key","value":"mine"},{"key":"Authorization","value":"kept"}]})",
                      R"({"type":"apikey","apikey":[{"key":"key","value":"X-Key"},{"key":"value","value":"k"}]})")
                    .json);
    EXPECT_EQ(apikey.at("/headers/X-Key"), nullptr);
    EXPECT_EQ(apikey.str("/headers/Authorization"), "kept");

    runner::WireOptions o;
    o.cookies = false;
    o.timeout_ms = 1500;
    o.ca_file = "/ca.pem";
    Json opts(build(R"("http://x/")", "", "", o).json);
    EXPECT_EQ(opts.at("/cookies"), nullptr);
    EXPECT_EQ(yyjson_get_int(opts.at("/timeout_ms")), 1500);
    EXPECT_EQ(opts.str("/ca_file"), "/ca.pem");

    // The run's file keys replace an entry's own, which could widen them.
    o.file_dir = o.file_root = "/work";
    o.local_files = false;
    runner::Scopes scopes;
    runner::Resolver resolver(scopes);
    util::Doc entry = util::parse_json(R"({"url":"http://x/","file_root":"/","file_dir":"/","local_files":1})");
    std::string native = runner::wire_native(yyjson_doc_get_root(entry.get()), resolver, o).json;
    Json files(native);
    EXPECT_EQ(files.str("/file_root"), "/work");
    EXPECT_EQ(files.str("/file_dir"), "/work");
    EXPECT_EQ(yyjson_get_int(files.at("/local_files")), 0);
    EXPECT_EQ(native.find("\"/\""), std::string::npos) << native;
}

TEST(Wire, BodiesAsNewmanSendsThem) {
    struct Case {
        const char *request, *ppb, *body_type, *body;
    } cases[] = {
        {R"({"method":"POST","url":"http://x/","body":{"mode":"raw","raw":"id={{id}}"}})", "", "text", "id=7"},
        {R"({"method":"POST","url":"http://x/","body":{"mode":"raw","raw":"{\"a\":{{id}}}","options":{"raw":{"language":"json"}}}})",
         "", "json", "{\"a\":7}"},
        {R"({"method":"PUT","url":"http://x/","body":{"mode":"raw","raw":"<a/>","options":{"raw":{"language":"xml"}}}})", "", "xml", "<a/>"},
        // A GET's body is pruned unless disableBodyPruning.
        {R"({"method":"GET","url":"http://x/","body":{"mode":"raw","raw":"b"}})", "", "<missing>", "<missing>"},
        {R"({"method":"GET","url":"http://x/","body":{"mode":"raw","raw":"b"}})", R"({"disableBodyPruning":true})", "text", "b"},
        {R"({"method":"POST","url":"http://x/","body":{"mode":"raw","raw":"b","disabled":true}})", "", "<missing>", "<missing>"},
        {R"({"method":"POST","url":"http://x/","body":{"mode":"graphql","graphql":{"query":"{ me }","variables":"{\"n\":{{id}}}"}}})",
         "", "json", "{\"query\":\"{ me }\",\"variables\":{\"n\":7}}"},
        {R"({"method":"POST","url":"http://x/","body":{"mode":"file","file":{"src":"/tmp/f.bin"}}})", "", "file", "<missing>"},
    };
    for (const Case &c : cases) {
        Json j(build(c.request, "", c.ppb).json);
        EXPECT_EQ(j.str("/body_type"), c.body_type) << c.request;
        EXPECT_EQ(j.str("/body"), c.body) << c.request;
    }
    Json form(build(R"({"method":"POST","url":"http://x/","body":{"mode":"urlencoded","urlencoded":[
        {"key":"a","value":"{{id}}"},{"key":"b","value":"2","disabled":true}]}})")
                  .json);
    EXPECT_EQ(form.str("/body_type"), "urlencoded");
    EXPECT_EQ(form.str("/form/0/key"), "a");
    EXPECT_EQ(form.str("/form/0/value"), "7");
    EXPECT_EQ(yyjson_arr_size(form.at("/form")), 1u);
    Json multi(build(R"({"method":"POST","url":"http://x/","body":{"mode":"formdata","formdata":[
        {"key":"t","value":"v","type":"text"},{"key":"f","src":["/tmp/a.txt"],"type":"file","contentType":"text/plain"}]}})")
                   .json);
    EXPECT_EQ(multi.str("/body_type"), "multipart");
    EXPECT_EQ(multi.str("/parts/0/value"), "v");
    EXPECT_EQ(multi.str("/parts/1/file"), "/tmp/a.txt");
    EXPECT_EQ(multi.str("/parts/1/content_type"), "text/plain");
}

TEST(Wire, ProtocolProfileBehaviorKeys) {
    Json j(build(R"("https://x/")", "", R"({"followRedirects":false,"maxRedirects":3,"strictSSL":false})").json);
    EXPECT_EQ(yyjson_get_int(j.at("/follow_redirects")), 0);
    EXPECT_EQ(yyjson_get_int(j.at("/max_redirects")), 3);
    EXPECT_EQ(yyjson_get_int(j.at("/insecure")), 1);
    Json plain(build(R"("https://x/")").json);
    EXPECT_EQ(plain.at("/follow_redirects"), nullptr);
    EXPECT_EQ(plain.at("/insecure"), nullptr);
}

// The sandbox reads a URL string into its parts itself; an object is given
// its "raw" when it has none.
TEST(Wire, ScriptsSeeTheUrlAsTheCollectionWritesIt) {
    util::Doc req = util::parse_json(R"({"method":"get","url":"https://u:p@{{host}}:8443/a/b?x=1&y#h"})");
    Json j(runner::script_request_json(yyjson_doc_get_root(req.get()), nullptr));
    EXPECT_EQ(j.str("/url"), "https://u:p@{{host}}:8443/a/b?x=1&y#h");
    EXPECT_EQ(j.str("/method"), "GET");
    EXPECT_TRUE(yyjson_is_arr(j.at("/header")));
    util::Doc parts = util::parse_json(R"({"url":{"protocol":"http","host":["a","test"],"path":["x"]}})");
    Json o(runner::script_request_json(yyjson_doc_get_root(parts.get()), nullptr));
    EXPECT_EQ(o.str("/url/raw"), "http://a.test/x");
    EXPECT_EQ(o.str("/url/host/1"), "test");
}

}  // namespace

namespace {

// A file that cannot be read is left out with a warning, as newman sends the
// request without it; a body with nothing left is no body.
TEST(Wire, FilesThatCannotBeReadAreLeftOutWithAWarning) {
    runner::Scopes scopes;
    runner::Resolver resolver(scopes);
    auto wire = [&](const std::string &request) {
        util::Doc req = util::parse_json(request);
        runner::WireOptions options;
        options.skip_missing_files = true;
        return runner::wire_postman(yyjson_doc_get_root(req.get()), nullptr, runner::Behavior{}, resolver, options);
    };
    runner::WireRequest parts = wire(R"({"method":"POST","url":"http://x/","body":{"mode":"formdata","formdata":[)"
                                     R"({"key":"t","value":"v"},{"key":"f","type":"file","src":"/nonexistent/a.bin"},)"
                                     R"({"key":"g","type":"file","src":")" + std::string(__FILE__) + R"("}]}})");
    Json p(parts.json);
    EXPECT_EQ(p.str("/parts/0/name"), "t");
    EXPECT_EQ(p.str("/parts/1/file"), __FILE__);
    EXPECT_EQ(p.at("/parts/2"), nullptr);
    ASSERT_EQ(parts.warnings.size(), 1u);
    EXPECT_NE(parts.warnings[0].find("/nonexistent/a.bin"), std::string::npos) << parts.warnings[0];
    for (const char *body : {R"({"mode":"formdata","formdata":[{"key":"f","type":"file","src":"/nonexistent/a"}]})",
                             R"({"mode":"file","file":{"src":"/nonexistent/b"}})"}) {
        runner::WireRequest none = wire(std::string(R"({"method":"POST","url":"http://x/","body":)") + body + "}");
        Json n(none.json);
        EXPECT_EQ(n.at("/body_type"), nullptr) << none.json;
        EXPECT_EQ(n.at("/parts"), nullptr) << none.json;
        EXPECT_EQ(n.at("/body_file"), nullptr) << none.json;
        EXPECT_EQ(none.warnings.size(), 1u) << body;
    }
}

}  // namespace

namespace {

const std::string kData = RUNNER_TEST_DATA_DIR;

class NewmanFixture : public testsupport::LibraryTest {};

// An OAuth 1.0 signature covers the server's port, which differs from the
// recording's: it is set aside (the signing is tested on RFC 5849's cases).
std::string unsigned_text(std::string text) {
    for (size_t at = text.find("oauth_signature="); at != std::string::npos; at = text.find("oauth_signature=", at + 1)) {
        size_t start = at + 16 + (text.compare(at + 16, 1, "\"") == 0 ? 1 : 0);
        text.replace(start, text.find_first_of("&\"", start) - start, "SIG");
    }
    return text;
}

bool same_request(const testsupport::Received &got, yyjson_val *want) {
    auto text = [&](const char *key) { return unsigned_text(yyjson_get_str(yyjson_obj_get(want, key))); };
    return got.method == text("method") && unsigned_text(got.target) == text("target") &&
           unsigned_text(got.authorization) == text("authorization") && got.content_type == text("content_type") &&
           unsigned_text(got.body) == text("body");
}

// The fixture's requests (data/newman_wire.postman_collection.json) go out
// as newman sent them (data/newman_wire.json, recorded by newman_wire.py):
// OAuth 1.0 placement, Digest computed up front, empty file parts, URLs as
// written, placeholders holding URL marks; through a run and through the
// library's import alike.
TEST_F(NewmanFixture, RequestsGoOutAsNewmanSentThem) {
    testsupport::RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const std::string base = server.url("");
    const std::string collection = kData + "/newman_wire.postman_collection.json";
    Json recorded(testsupport::read_text(kData + "/newman_wire.json"));
    yyjson_val *want = recorded.at("/requests");
    ASSERT_GT(yyjson_arr_size(want), 10u);

    runner::RunOptions options;
    options.file = collection;
    options.env_vars = {{"base", base}};
    runner::RunObserver quiet;
    runner::RunReport report = runner::run_collection(options, quiet);
    std::vector<std::string> run = server.requests();
    ASSERT_EQ(run.size(), yyjson_arr_size(want));

    ASSERT_EQ(api_import_postman(collection.c_str()), 1) << api_last_error();
    ASSERT_EQ(api_env_set("base", base.c_str()), 1);
    ASSERT_EQ(api_collection_count(), static_cast<int>(run.size()));
    for (int i = 0; i < api_collection_count(); ++i) ASSERT_EQ(api_request(api_collection_get_json(i)), 1) << api_last_error();
    std::vector<std::string> all = server.requests();
    ASSERT_EQ(all.size(), 2 * run.size());

    for (size_t i = 0; i < run.size(); ++i) {
        yyjson_val *w = yyjson_arr_get(want, i);
        SCOPED_TRACE(yyjson_get_str(yyjson_obj_get(w, "name")));
        testsupport::Received by_run = testsupport::parse_received(all[i]);
        testsupport::Received by_import = testsupport::parse_received(all[run.size() + i]);
        EXPECT_TRUE(same_request(by_run, w)) << "run sent:\n" << by_run.head;
        // The import keeps a URL as written, its placeholders to be filled
        // when it is sent, and the library encodes it then as it encodes
        // every URL: newman's own encoding of a query's quotes and its cut
        // around unresolved placeholders are the run's alone.
        static const std::set<std::string> kWrittenUrls = {
            "quotes in a query", "placeholders holding marks", "a placeholder holding a mark in the path"};
        if (kWrittenUrls.count(yyjson_get_str(yyjson_obj_get(w, "name")))) continue;
        EXPECT_TRUE(same_request(by_import, w)) << "import sent:\n" << by_import.head;
    }
}

// Scripts see what newman's do (data/newman_script_errors.postman_collection.json
// against a closed port): after a failed transfer pm.response.code is
// undefined, and the errors that scripts catch carry node's wording in
// e.message and String(e), so test names built from them agree.
TEST_F(NewmanFixture, ScriptsSeeNodesErrorsAndNoCodeAfterAFailedTransfer) {
    Json recorded(testsupport::read_text(kData + "/newman_wire.json"));
    yyjson_val *want = recorded.at("/assertions");
    runner::RunOptions options;
    options.file = kData + "/newman_script_errors.postman_collection.json";
    testsupport::BoundPort closed;
    options.env_vars = {{"closed", closed.url("")}};
    runner::RunObserver quiet;
    runner::RunReport report = runner::run_collection(options, quiet);
    ASSERT_EQ(report.results.size(), 1u);
    const auto &got = report.results[0].assertions;
    ASSERT_EQ(got.size(), yyjson_arr_size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        yyjson_val *w = yyjson_arr_get(want, i);
        EXPECT_EQ(got[i].name, yyjson_get_str(yyjson_obj_get(w, "name")));
        EXPECT_EQ(got[i].passed, yyjson_get_bool(yyjson_obj_get(w, "passed"))) << got[i].name;
        EXPECT_EQ(got[i].error, yyjson_get_str(yyjson_obj_get(w, "error"))) << got[i].name;
    }
}

}  // namespace
