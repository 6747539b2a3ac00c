// `apiclient run` as a process: results, summary counts, exit status, the
// JSON and JUnit reports, --bail, --folder, --delay, captured variables,
// and the errors of a bad file.
#include <filesystem>
#include <mutex>
#include <regex>
#include <string>

#include "cli_fixture.h"
#include "file_fixtures.h"
#include "servers.h"
#include "tls_cert.h"

using clitest::CliTest;
using clitest::FailsWith;
using clitest::Outcome;
using testsupport::HttpServer;
using testsupport::Json;

namespace {

// /check answers 200 only when ?who=x&n=20 and "Authorization: Bearer x"
// arrive: proof that captured variables reached a later request.
void check_route(httplib::Server &s) {
    // Both lookups return an empty string when the parameter or header is absent, so a value that
    // never arrived compares unequal and gives 403 instead of an exception.
    s.Get("/check", [](const httplib::Request &req, httplib::Response &res) {
        bool good = req.get_param_value("who") == "x" && req.get_param_value("n") == "20" &&
                    req.get_header_value("Authorization") == "Bearer x";
        res.status = good ? 200 : 403;
        res.set_content(good ? "ok" : "missing variables", "text/plain");
    });
}

// GoogleTest builds a fresh fixture for each test, so each one has its own server and its own
// unused port. Tests that go through run() get base set on the command line. Those that must do
// without it call cli() directly.
class RunCli : public CliTest {
protected:
    HttpServer server{false, check_route};
    testsupport::BoundPort refused;
    // Built from refused, so it has to stay declared after it: members are initialised in
    // declaration order. The tests expect a connection to this address to end in curl error 7,
    // could not connect.
    std::string closed_url = refused.url("/");

    // Two requests that pass and two that fail (a 404 and a refused
    // connection), in folders, one with a name that XML must escape.
    std::string mixed_collection() {
        // The order matters, because tests pick results by index: 0 and 1 pass, 2 answers 404, 3
        // is refused. With both failures last, --bail has two passes behind it when it stops.
        // {{base}} stays a placeholder for the program to fill, while closed_url is spliced into
        // the text between two raw strings.
        return write("suite.json", R"({"version":"1.0.0","requests":[
            {"folder":"","name":"ok","method":"GET","url":"{{base}}/status/200"},
            {"folder":"api","name":"echo & <more> \"quoted\"","method":"POST","url":"{{base}}/echo","body":"hi"},
            {"folder":"api/deep","name":"missing","method":"GET","url":"{{base}}/status/404"},
            {"name":"down","url":")" + closed_url + R"("}]})");
    }
    std::vector<std::string> base_set() { return {"--set", "base=" + server.url("")}; }
    // Callers pass the file first and then options. For example run({file, "--bail"}) becomes: run
    // file --bail --set base=<server address>. The vector is taken by value, so it can be edited
    // here without touching the caller's.
    Outcome run(std::vector<std::string> args) {
        args.insert(args.begin(), "run");
        for (const std::string &a : base_set()) args.push_back(a);
        return cli(args);
    }
};

TEST_F(RunCli, MixedCollectionGivesCountsResultLinesAndExitStatus) {
    Outcome o = run({mixed_collection()});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.err, "");  // the cli reporter writes to standard output, as newman's
    EXPECT_EQ(clitest::summary_count(o.out, "requests"), 4) << o.out;
    EXPECT_EQ(clitest::summary_count(o.out, "requests", 2), 1) << "newman counts failed transfers" << o.out;
    EXPECT_EQ(clitest::failure_count(o.out), 2) << o.out;
    EXPECT_EQ(o.out.find('\r'), std::string::npos) << "no progress line without a terminal";

    std::vector<std::string> results;
    for (const std::string &line : clitest::lines(o.out))
        if (line.rfind("  GET ", 0) == 0 || line.rfind("  POST ", 0) == 0) results.push_back(line);
    ASSERT_EQ(results.size(), 4u) << o.out;
    // URLs as sent, as newman shows them, with the status, size and time.
    std::regex exchange(" \\[(\\d+) [A-Za-z ]+, \\d+B, (\\d+ms|\\d+µs)\\]$");
    EXPECT_EQ(results[0].rfind("  GET " + server.url("/status/200") + " [200 OK, ", 0), 0u) << results[0];
    EXPECT_TRUE(std::regex_search(results[1], exchange)) << results[1];
    EXPECT_EQ(results[2].rfind("  GET " + server.url("/status/404") + " [404 Not Found, ", 0), 0u) << results[2];
    EXPECT_EQ(results[3], "  GET " + closed_url + " [errored]");
    EXPECT_NE(o.out.find("\n     api_request: curl error (7)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("\n\xe2\x9d\x8f api / deep\n\xe2\x86\xb3 missing\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("inside \"api / deep / missing\""), std::string::npos) << o.out;

    // Every request whose transfer ran is in the history, the refused one too.
    Json history(cli({"history", "--json"}).out);
    EXPECT_EQ(yyjson_arr_size(history.root()), 4u);
}

// One request is stored first, so the test can tell appending to the history from replacing it.
TEST_F(RunCli, LongRunReachesTheHistoryFileWhole) {
    // The run writes the file in batches; every record still lands, in order,
    // after the entries that were there before.
    ASSERT_EQ(cli({"request", "GET", server.url("/status/201")}).status, 0);
    std::string requests;
    // The status alternates with i, 200 for even and 201 for odd, and ?i= makes each URL unique,
    // so a lost or swapped record shows up. The comma goes before each object except the first.
    // The file is a bare array of requests, without the version object around it.
    for (int i = 0; i < 250; ++i)
        requests += std::string(i ? "," : "") + R"({"name":"r)" + std::to_string(i) + R"(","url":"{{base}}/status/20)" +
                    std::to_string(i % 2) + "?i=" + std::to_string(i) + "\"}";
    Outcome o = run({write("long.json", "[" + requests + "]")});
    EXPECT_EQ(o.status, 0) << o.err;
    Json history(testsupport::read_text(default_storage() + "/history.json"));
    // 250 requests from the run plus the one before it. The newest entry comes first: index 0 is
    // i=249 (odd, 201), index 249 is i=0 (even, 200), and index 250 is the earlier single request.
    // That one has its full URL, while the entries of the run keep {{base}} as written.
    ASSERT_EQ(yyjson_arr_size(history.root()), 251u);
    EXPECT_EQ(history.str("/0/url"), "{{base}}/status/201?i=249");
    EXPECT_EQ(yyjson_get_int(history.at("/0/status")), 201);
    EXPECT_EQ(history.str("/249/url"), "{{base}}/status/200?i=0");
    EXPECT_EQ(yyjson_get_int(history.at("/249/status")), 200);
    EXPECT_EQ(history.str("/250/url"), server.url("/status/201"));
}

TEST_F(RunCli, JunitReportIsWellFormedWithOneSuitePerRequest) {
    std::string report = dir.file("report.xml");
    Outcome o = run({mixed_collection(), "--reporter", "junit", "--report-file", report});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out.find("<testsuites"), std::string::npos) << "the report goes to its file only";
    // As newman: a request without assertions is an empty suite, its
    // transfer error in <system-err>; a collection file's status failure is
    // one case of this program's own.
    Outcome parsed = clitest::parse_xml(report, R"(
print(root.tag, root.get('tests'), root.get('failures'), root.get('errors'))
for suite in root.findall('testsuite'):
    case = suite.find('testcase')
    failure = None if case is None else case.find('failure')
    err = suite.find('system-err')
    print(suite.get('name'), suite.get('tests'), suite.get('failures'), suite.get('errors'),
          '-' if case is None else case.get('name'), 'ok' if failure is None else failure.get('type'),
          '-' if err is None else err.text.splitlines()[1].split(':')[0], sep='|')
)");
    ASSERT_EQ(parsed.status, 0) << parsed.err << testsupport::read_text(report);
    EXPECT_EQ(parsed.out,
              "testsuites 4 1 1\n"
              "ok|0|0|0|-|ok|-\n"
              "api / echo & <more> \"quoted\"|0|0|0|-|ok|-\n"
              "api / deep / missing|1|1|0|missing|StatusFailure|-\n"
              "down|0|0|1|-|ok|RequestError\n");
}

TEST_F(RunCli, CliReportFileHoldsTheResultLinesAndSummary) {
    std::string report = dir.file("report.txt");
    Outcome o = run({mixed_collection(), "--report-file", report});
    EXPECT_EQ(o.status, 1);
    std::string text = testsupport::read_text(report);
    EXPECT_EQ(clitest::summary_count(text, "requests"), 4) << text;
    EXPECT_EQ(clitest::failure_count(text), 2) << text;
    EXPECT_NE(text.find("  GET " + server.url("/status/404") + " [404 Not Found"), std::string::npos) << text;
    EXPECT_EQ(text.find('\033'), std::string::npos) << "no terminal colours in a file";
    EXPECT_EQ(text, o.out) << "the same lines as shown";
}

// As newman: -r json alone shows no cli lines and writes the report to
// newman/newman-run-report-<time>-0.json in the current directory.
TEST_F(RunCli, JsonReportGoesToNewmansDefaultFile) {
    std::string cwd = dir.file("cwd");
    std::filesystem::create_directories(cwd);
    std::vector<std::string> args = {"run", mixed_collection(), "--reporter", "json"};
    for (const std::string &a : base_set()) args.push_back(a);
    clitest::Options options;
    options.cwd = cwd;
    Outcome o = cli(args, options);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out, "");
    std::vector<std::string> written;
    for (const auto &entry : std::filesystem::directory_iterator(cwd + "/newman")) written.push_back(entry.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(written[0].find("/newman/newman-run-report-"), std::string::npos) << written[0];
    EXPECT_EQ(written[0].substr(written[0].size() - 7), "-0.json") << written[0];
    Json report(testsupport::read_text(written[0]));
    EXPECT_EQ(yyjson_get_uint(report.at("/run/stats/requests/total")), 4u);
    EXPECT_EQ(yyjson_get_uint(report.at("/run/outcome/passed")), 2u);
    EXPECT_EQ(yyjson_get_uint(report.at("/run/outcome/failed")), 2u);
    EXPECT_EQ(report.str("/run/executions/1/folder"), "api");
    EXPECT_EQ(yyjson_get_int(report.at("/run/executions/2/response/code")), 404);
    EXPECT_EQ(report.str("/run/executions/2/error"), "status 404");
    EXPECT_FALSE(yyjson_get_bool(report.at("/run/executions/3/passed")));
    EXPECT_EQ(report.str("/run/executions/3/error").rfind("api_request: curl error (7)", 0), 0u);
    double min = yyjson_get_num(report.at("/run/outcome/responseTimes/min"));
    double median = yyjson_get_num(report.at("/run/outcome/responseTimes/median"));
    double p95 = yyjson_get_num(report.at("/run/outcome/responseTimes/p95"));
    double max = yyjson_get_num(report.at("/run/outcome/responseTimes/max"));
    EXPECT_TRUE(min <= median && median <= p95 && p95 <= max) << o.out;
    EXPECT_TRUE(yyjson_is_num(report.at("/run/executions/0/timing/total_ms")));
}

TEST_F(RunCli, BailStopsAtTheFirstFailure) {
    std::string file = dir.file("bail.json");
    Outcome o = run({mixed_collection(), "--bail", "--reporter", "cli,json", "--reporter-json-export", file});
    EXPECT_EQ(o.status, 1);
    Json report(testsupport::read_text(file));
    EXPECT_EQ(yyjson_arr_size(report.at("/run/executions")), 3u);
    EXPECT_EQ(yyjson_get_uint(report.at("/run/outcome/notRun")), 1u);
    EXPECT_EQ(clitest::not_run_count(o.out), 1) << o.out;
    EXPECT_EQ(clitest::summary_count(o.out, "requests"), 3) << o.out;
}

TEST_F(RunCli, FolderSelectsASubtree) {
    std::string file = write("nested.json", R"({"info":{"name":"nested"},"item":[
        {"name":"Admin","item":[
            {"name":"Users","item":[{"name":"list","request":{"url":"{{base}}/status/200"}}]},
            {"name":"settings","request":{"url":"{{base}}/status/201"}}]},
        {"name":"Administration","item":[{"name":"other","request":{"url":"{{base}}/status/500"}}]},
        {"name":"top","request":{"url":"{{base}}/status/500"}}]})");
    struct Case {
        std::string folder;
        int requests;
    } cases[] = {{"Admin", 2}, {"/Admin/", 2}, {"Admin/Users", 1}};
    for (const Case &c : cases) {
        Outcome o = run({file, "--folder", c.folder});
        EXPECT_EQ(o.status, 0) << c.folder << ": " << o.err;
        EXPECT_EQ(clitest::summary_count(o.out, "requests"), c.requests) << c.folder << ": " << o.out;
    }
    EXPECT_TRUE(FailsWith(run({file, "--folder", "Adm"}), 3, "no folder named 'Adm'"));
    // A Postman request's status fails nothing unless --fail-on-status.
    EXPECT_EQ(run({file}).status, 0);
    EXPECT_EQ(run({file, "--fail-on-status"}).status, 1);
}

TEST_F(RunCli, PostmanScriptsAndCollectionVariablesFeedLaterRequests) {
    // base comes from the collection's own variables; "who" from the
    // request's test script, "n" from the folder's script run after Inner.
    std::string file = write("captures.postman_collection.json", R"js({
        "info": {"name": "captures"},
        "variable": [{"key": "base", "value": ")js" + server.url("") + R"js("}],
        "item": [
            {"name": "Login",
             "event": [{"listen": "test", "script": {"exec": [
                 "pm.test('ok', () => pm.response.to.have.status(200));",
                 "pm.environment.set(\"who\", pm.response.json().name);"]}}],
             "request": {"method": "GET", "url": {"raw": "{{base}}/json"}}},
            {"name": "Folder",
             "event": [{"listen": "test", "script": {"exec": "pm.collectionVariables.set('n', pm.response.json().a[\"b\"][1])"}}],
             "item": [{"name": "Inner", "request": {"method": "GET", "url": "{{base}}/json"}}]},
            {"name": "Check",
             "request": {"method": "GET", "url": {"raw": "{{base}}/check?who={{who}}&n={{n}}"},
                         "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{who}}"}]}}}
        ]})js");
    std::string json = dir.file("captures.json");
    Outcome o = cli({"run", file, "--reporter", "json", "--reporter-json-export", json});
    EXPECT_EQ(o.status, 0) << o.err << o.out;
    Json report(testsupport::read_text(json));
    EXPECT_EQ(report.str("/run/executions/0/assertions/0/assertion"), "ok");
    EXPECT_TRUE(yyjson_get_bool(report.at("/run/executions/0/assertions/0/passed")));
    EXPECT_EQ(yyjson_get_int(report.at("/run/executions/2/response/code")), 200);
}

TEST_F(RunCli, CaptureOptionFeedsLaterRequests) {
    std::string file = write("plain.json", R"([
        {"name":"pick","url":"{{base}}/json"},
        {"name":"check","url":"{{base}}/check?who={{who}}&n={{n}}","auth":{"type":"bearer","token":"{{who}}"}}])");
    Outcome with = run({file, "--capture", "who=$.name", "--capture", "n=/a/b/1"});
    EXPECT_EQ(with.status, 0) << with.err;
    Outcome without = run({file});
    EXPECT_EQ(without.status, 1) << without.err;
    EXPECT_EQ(clitest::failure_count(without.out), 1) << without.out;
}

TEST_F(RunCli, DelayWaitsBetweenRequests) {
    std::string file = write("three.json", R"([{"url":"{{base}}/status/200"},{"url":"{{base}}/status/200"},
                                                {"url":"{{base}}/status/200"}])");
    std::string json = dir.file("delay.json");
    Outcome o = run({file, "--delay", "150", "--reporter", "json", "--reporter-json-export", json});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_GE(yyjson_get_num(Json(testsupport::read_text(json)).at("/run/outcome/elapsedMs")), 300.0);  // two pauses at least
}

TEST_F(RunCli, BadFilesAndOptionsFailWithOneLineAndKeepTheHistory) {
    ASSERT_EQ(cli({"request", "GET", server.url("/status/200")}).status, 0);
    std::string history_before = testsupport::read_text(default_storage() + "/history.json");
    ASSERT_FALSE(history_before.empty());

    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;
    } cases[] = {
        {{"run", dir.file("missing.json")}, 3, "could not read '" + dir.file("missing.json") + "'"},
        {{"run", write("trailing.json", "[{\"url\":\"x\"},]")}, 3, "invalid JSON in '" + dir.file("trailing.json") + "' at byte"},
        {{"run", write("empty.json", "")}, 3, "invalid JSON"},
        {{"run", write("shape.json", "{\"foo\":1}")}, 3, "neither a collection file"},
        {{"run", write("string.json", "\"text\"")}, 3, "neither a collection file"},
        {{"run", write("noitem.json", "{\"info\":{\"name\":\"x\"}}")}, 3,
         "missing 'item' array in the Postman collection"},
        {{"run", write("noarray.json", "{\"version\":\"1.0.0\",\"requests\":{}}")}, 3,
         "api_collection_read_json: no requests array found"},
        {{"run", mixed_collection(), "--bail", "always"}, 2, "--bail takes folder, failure or both"},
        {{"run", mixed_collection(), "--export-colection", "c.out"}, 2,
         "unknown option '--export-colection' (did you mean --export-collection?)"},
        {{"run", mixed_collection(), "--postman-api-key", "PMAK-1"}, 2, "uses no Postman cloud service"},
        {{"run", "https://example.invalid/c.json"}, 2, "a run reads local files only"},
        {{"run", mixed_collection(), "--capture", "=$.a"}, 2, "--capture expects NAME=VALUE"},
        {{"run", mixed_collection(), "--delay", "-1"}, 2, "--delay"},
        {{"run"}, 2, "missing FILE"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(FailsWith(cli(c.args), c.status, c.fragment)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(testsupport::read_text(default_storage() + "/history.json"), history_before);
}

TEST_F(RunCli, UnwritableReportFileIsAnError) {
    std::string blocked = write("file", "") + "/r.xml";  // under a file, no folder can be made
    Outcome o = run({mixed_collection(), "--reporter", "junit", "--report-file", blocked});
    EXPECT_EQ(o.status, 3);
    EXPECT_NE(o.err.find("apiclient: '" + dir.file("file") + "' is not a directory"), std::string::npos)
        << o.err;
}

}  // namespace

namespace {

TEST_F(RunCli, NewmansTlsOptionsGiveTheCaAndTheClientCertificate) {
    testsupport::TestCa ca;
    HttpServer tls(ca.server().cert, ca.server().key, ca.ca().cert);  // asks for a client certificate
    std::string ca_file = write("ca.pem", testsupport::TestCa::cert_pem(ca.ca().cert));
    std::string cert = write("client.pem", testsupport::TestCa::cert_pem(ca.client().cert));
    std::string key = write("client.key", testsupport::TestCa::key_pem(ca.client().key));
    std::string file = write("tls.json", R"({"info":{"name":"tls"},"item":[{"name":"t","request":{"url":")" +
                                             tls.url("/status/200") + R"("}}]})");
    Outcome with = cli({"run", file, "--ssl-extra-ca-certs", ca_file, "--ssl-client-cert", cert, "--ssl-client-key", key});
    EXPECT_EQ(with.status, 0) << with.err;
    Outcome no_client = cli({"run", file, "--ssl-extra-ca-certs", ca_file});
    EXPECT_EQ(no_client.status, 1) << no_client.err;
    Outcome no_ca = cli({"run", file, "--ssl-client-cert", cert, "--ssl-client-key", key});
    EXPECT_EQ(no_ca.status, 1) << no_ca.err;
    EXPECT_NE(no_ca.out.find("curl error (60)"), std::string::npos) << no_ca.out;
}

// --ssl-client-cert-list: each request presents the certificate of the first
// entry whose pattern matches its URL (the server names the one it got); one
// that no entry matches gets --ssl-client-cert; an entry's files obey the
// working directory.
TEST_F(RunCli, ClientCertificateListChoosesACertificateByUrl) {
    testsupport::TestCa ca;
    HttpServer tls(ca.server().cert, ca.server().key, ca.ca().cert);
    using testsupport::TestCa;
    std::string wd = dir.file("wd");
    std::filesystem::create_directories(wd);
    write("wd/a.pem", TestCa::cert_pem(ca.client().cert));
    write("wd/a.key", TestCa::key_pem(ca.client().key));
    write("wd/b.pem", TestCa::cert_pem(ca.other_client().cert));
    write("wd/b.key", TestCa::key_pem(ca.other_client().key, "b pass"));
    write("outside.pem", TestCa::cert_pem(ca.client().cert));
    write("outside.key", TestCa::key_pem(ca.client().key));
    std::string port = std::to_string(tls.port());
    // Without a port, a pattern means the scheme's own (443): the first of
    // "outside" does not match.
    std::string list = write("certs.json", R"([
        {"name": "A", "matches": ["https://127.0.0.1:)" + port + R"(/tls/client/a/*"],
         "cert": {"src": "a.pem"}, "key": {"src": "a.key"}},
        {"name": "B", "matches": ["http://nowhere/*", "http+https://*.0.0.1:*/tls/client/b*"],
         "cert": {"src": "b.pem"}, "key": {"src": "b.key"}, "passphrase": "b pass"},
        {"name": "outside", "matches": ["https://127.0.0.1/tls/client/out", "https://*:*/tls/client/out"],
         "cert": {"src": "../outside.pem"}, "key": {"src": "../outside.key"}}])");
    auto item = [&](const std::string &name, const std::string &path, const std::string &cn) {
        return R"js({"name": ")js" + name + R"js(", "request": {"url": ")js" + tls.url(path) +
               R"js("}, "event": [{"listen": "test", "script": {"exec": "pm.test('cn', () => pm.expect(pm.response.text()).to.equal(')js" +
               cn + R"js('))"}}]})js";
    };
    std::string file = write("certs.postman_collection.json",
                             R"({"info": {"name": "certs"}, "item": [)" + item("a", "/tls/client/a/1", "apiclient test client") +
                                 "," + item("b", "/tls/client/b2", "apiclient other client") + "," +
                                 item("fallback", "/tls/client/c", "apiclient other client") + "," +
                                 item("out", "/tls/client/out", "apiclient test client") + "]}");
    std::vector<std::string> args = {"run", file, "--ssl-client-cert-list", list, "--working-dir", wd,
                                     "--ssl-extra-ca-certs", write("ca.pem", TestCa::cert_pem(ca.ca().cert)),
                                     "--ssl-client-cert", dir.file("wd/b.pem"), "--ssl-client-key", dir.file("wd/b.key"),
                                     "--ssl-client-passphrase", "b pass", "-r", "json", "--reporter-json-export"};
    std::vector<std::string> first = args;
    first.push_back(dir.file("r1.json"));
    Outcome refused = cli(first);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("certificate \"cert\" of 'outside' load error: '../outside.pem' is outside the working directory"),
              std::string::npos) << refused.err;
    Json r1(testsupport::read_text(dir.file("r1.json")));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(yyjson_get_bool(r1.at(("/run/executions/" + std::to_string(i) + "/assertions/0/passed").c_str())));
    }
    EXPECT_TRUE(r1.at("/run/executions/3/requestError")) << "no certificate: the server ends the handshake";
    args.push_back(dir.file("r2.json"));
    args.push_back("--insecure-file-read");
    Outcome read = cli(args);
    EXPECT_EQ(read.status, 0) << read.err << read.out;
}

}  // namespace

namespace {

// newman's options of a run, each with newman's meaning.
class RunNewmanOptions : public RunCli {
protected:
    // An assertion that fails, a refused connection, a redirect the test
    // wants seen as such, and a script that sets a collection variable.
    std::string four() {
        return write("four.postman_collection.json", R"js({"info": {"name": "four"},
            "variable": [{"key": "kept", "value": "as written"}],
            "item": [
              {"name": "fails", "request": {"url": ")js" + server.url("/status/200") + R"js("},
               "event": [{"listen": "test", "script": {"exec": "pm.test('404', () => pm.response.to.have.status(404))"}}]},
              {"name": "refused", "request": {"url": ")js" + closed_url + R"js("}},
              {"name": "moved", "request": {"url": ")js" + server.url("/redirect/0") + R"js("},
               "event": [{"listen": "test", "script": {"exec": "pm.test('302', () => pm.response.to.have.status(302))"}}]},
              {"name": "sets", "request": {"url": ")js" + server.url("/status/200") + R"js("},
               "event": [{"listen": "test", "script": {"exec": "pm.collectionVariables.set('seen', 'yes')"}}]}]})js");
    }
};

TEST_F(RunNewmanOptions, BailModifiersAndIgnoreRedirectsDecideWhatRuns) {
    struct Case {
        std::vector<std::string> args;
        int requests, status;
    } cases[] = {
        {{}, 4, 1},
        {{"--bail"}, 1, 1},
        {{"--bail", "failure"}, 1, 1},
        {{"--bail=folder"}, 2, 1},          // an assertion is no error; the refused transfer is
        {{"--bail", "folder,failure"}, 1, 1},
        {{"--ignore-redirects", "--bail", "folder"}, 2, 1},
    };
    std::string file = four();
    for (const Case &c : cases) {
        std::vector<std::string> args = {"run", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Outcome o = cli(args);
        EXPECT_EQ(o.status, c.status) << ::testing::PrintToString(c.args) << o.err;
        EXPECT_EQ(clitest::summary_count(o.out, "requests"), c.requests) << ::testing::PrintToString(c.args) << o.out;
    }
    // Only the redirect's assertion tells them apart: 302 passes when it is the response.
    Outcome follow = cli({"run", file});
    Outcome stay = cli({"run", file, "--ignore-redirects"});
    EXPECT_EQ(clitest::summary_count(follow.out, "assertions", 2), 2) << follow.out;
    EXPECT_EQ(clitest::summary_count(stay.out, "assertions", 2), 1) << stay.out;
}

TEST_F(RunNewmanOptions, CliReporterSwitchesLeaveTheirPartsOut) {
    const std::string here = APICLIENT_CLI_TESTS_DIR;
    std::string down = closed_url.substr(0, closed_url.size() - 1);
    // Each part of newman's cli output, by a piece of its text.
    const std::vector<std::pair<std::string, std::string>> parts = {
        {"banner", "newman\n\nreport shape\n"},   {"console", "  \xe2\x94\x82 before\n"},
        {"passed", "\xe2\x9c\x93  passes\n"},      {"failed", "  1. fails\n"},
        {"summary", "total run duration: "},        {"failures", "  #  failure"},
        {"request", "  GET http://"},
    };
    struct Case {
        std::string option;
        std::vector<std::string> gone;  // the parts it leaves out
    } cases[] = {
        {"", {}},
        {"--reporter-cli-no-banner", {"banner"}},
        {"--reporter-cli-no-console", {"console"}},
        {"--reporter-cli-no-success-assertions", {"passed"}},
        {"--reporter-cli-no-assertions", {"passed", "failed"}},
        {"--reporter-cli-no-summary", {"summary"}},
        {"--reporter-cli-no-failures", {"failures"}},
        {"--reporter-cli-silent", {"banner", "console", "passed", "failed", "summary", "failures", "request"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"run", here + "/data/newman_report.postman_collection.json", "--env-var",
                                          "base=" + server.url(""), "--env-var", "down=" + down};
        if (!c.option.empty()) args.push_back(c.option);
        Outcome o = cli(args);
        EXPECT_EQ(o.status, 1) << c.option << o.err;
        for (const auto &[part, text] : parts) {
            bool gone = std::find(c.gone.begin(), c.gone.end(), part) != c.gone.end();
            EXPECT_EQ(o.out.find(text) == std::string::npos, gone) << c.option << ": " << part << "\n" << o.out;
        }
    }
}

TEST_F(RunNewmanOptions, TimeoutEndsTheWholeRunAndReportsWhatRan) {
    std::string file = write("slow.json", "[{\"url\":\"" + server.url("/delay/300") + "\"},{\"url\":\"" +
                                              server.url("/delay/300") + "\"},{\"url\":\"" +
                                              server.url("/delay/300") + "\"}]");
    Outcome o = cli({"run", file, "--timeout", "450"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("apiclient: the run ended after its --timeout of 450 ms"), std::string::npos) << o.err;
    EXPECT_GE(clitest::not_run_count(o.out), 1) << o.out;
    EXPECT_EQ(cli({"run", file, "--timeout", "0", "--timeout-request"}).status, 0);  // 0: no limit, as newman
}

TEST_F(RunNewmanOptions, ExportsAndReporterOptionsAsNewmanWritesThem) {
    std::string exported = dir.file("out/collection.json");
    clitest::Options in_dir;
    in_dir.cwd = dir.file("");
    Outcome o = cli({"run", four(), "--export-collection", exported, "-r", "json,htmlextra,junit,xml",
                     "--reporter-json-export", "--reporter-junit-export", "--reporter-htmlextra-title", "Nightly",
                     "--reporter-cli-no-banner"},
                    in_dir);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("'xml'"), std::string::npos) << o.err;  // named, and the run went on
    Json collection(testsupport::read_text(exported));
    EXPECT_EQ(collection.str("/info/name"), "four");
    EXPECT_EQ(collection.str("/variable/0/key"), "kept");
    EXPECT_EQ(collection.str("/variable/0/value"), "as written");
    EXPECT_EQ(collection.str("/variable/1/key"), "seen");
    EXPECT_EQ(collection.str("/variable/1/value"), "yes");
    // Without a path: newman/newman-run-report-<time>-0.json, .xml and .html.
    std::vector<std::string> names = testsupport::list_dir(dir.file("newman"));
    ASSERT_EQ(names.size(), 3u) << ::testing::PrintToString(names);
    std::regex shape("newman-run-report-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{3}-0\\.(json|xml|html)");
    for (const std::string &name : names) EXPECT_TRUE(std::regex_match(name, shape)) << name;
}

}  // namespace

namespace {

// Values of every type, from an environment file, collection variables,
// globals, a data file and a script, substituted into one query; empty and
// disabled headers, a header name with a placeholder, an empty bearer token
// and API key: each request line and its X-* and Authorization lines must be
// those newman sent for the same files (recorded by cli/tests/newman_values.py).
TEST_F(CliTest, ValuesAndEmptyHeadersAreSentAsNewmanSendsThem) {
    const std::string dir = APICLIENT_SOURCE_DIR "/cli/tests/data/values/";
    testsupport::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    Outcome o = cli({"run", dir + "collection.json", "-e", dir + "env.json", "-g", dir + "globals.json", "-d",
                     dir + "data.json", "--env-var", "base=" + raw.url(""), "--no-history"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::string sent;
    for (const std::string &wire : raw.requests()) {
        std::string head = wire.substr(0, wire.find("\r\n\r\n") + 2);
        sent += head.substr(0, head.find("\r\n")) + "\n";
        for (size_t at = head.find("\r\n") + 2; at < head.size(); at = head.find("\r\n", at) + 2) {
            std::string line = head.substr(at, head.find("\r\n", at) - at);
            std::string name = line.substr(0, line.find(':'));
            std::string lower = name;
            for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            if (lower.rfind("x-", 0) != 0 && lower != "authorization") continue;
            size_t value = line.find_first_not_of(' ', name.size() + 1);
            sent += name + ": " + (value == std::string::npos ? "" : line.substr(value)) + "\n";
        }
    }
    EXPECT_EQ(sent, testsupport::read_text(dir + "newman_requests.txt"));
}

// --timeout-script takes milliseconds: a script that never ends is stopped
// after 200 of them (watched from outside, so that a limit read as seconds
// fails the test instead of holding it).
TEST_F(RunCli, TimeoutScriptIsInMilliseconds) {
    std::string file = write("spin.json", R"({"info":{"name":"spin"},"item":[{"name":"spin","event":[{"listen":"test",)"
                                          R"("script":{"exec":["while (true) {}"]}}],"request":{"url":"{{base}}/status/200"}}]})");
    clitest::Options options;
    options.set_env.emplace("XDG_DATA_HOME", dir.file("xdg"));
    Outcome o = clitest::run_process("/usr/bin/timeout", {"20", APICLIENT_CLI_PATH, "run", file, "--timeout-script",
                                                          "200", "--set", "base=" + server.url("")},
                                     options);
    EXPECT_EQ(o.status, 1) << "124 is the watchdog: the script ran on. " << o.err;
    EXPECT_NE((o.out + o.err).find("timeout"), std::string::npos) << o.out << o.err;
}

}  // namespace

namespace {

// The JSON report read by the reading that records newman's
// (tests/report_paths.py): on the collection newman ran, every member of
// newman's report is in this program's with the same type.
TEST_F(RunCli, JsonReportHasEveryMemberOfNewmansWithItsType) {
    const std::string here = APICLIENT_CLI_TESTS_DIR;
    std::string report = dir.file("report.json");
    Outcome o = cli({"run", here + "/data/newman_report.postman_collection.json", "--env-var", "base=" + server.url(""),
                     "--env-var", "down=" + closed_url, "-r", "json", "--reporter-json-export", report});
    EXPECT_EQ(o.status, 1) << o.err;
    Outcome checked = clitest::run_process(
        "/usr/bin/env", {"python3", here + "/report_paths.py", "check", report, here + "/data/newman_report_shape.tsv"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "");
}

// newman's options, each run on one collection through newman (recorded by
// newman_options.py) and through this program by the same script: the exit
// status, the shapes of the lines on standard output, the files written by
// their JSON (or XML) paths, and the counts of run.stats.
TEST_F(RunCli, OptionTableDoesWhatNewmanDid) {
    const std::string here = APICLIENT_CLI_TESTS_DIR;
    Outcome checked = clitest::run_process("/usr/bin/env", {"python3", here + "/newman_options.py", "check",
                                                            APICLIENT_CLI_PATH, here + "/data/newman_options.json"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out, "");
}

// newman's cli lines for the same collection, recorded by cli_layout.py,
// with Unicode and with --disable-unicode.
TEST_F(RunCli, TerminalLinesHaveTheShapeOfNewmans) {
    const std::string here = APICLIENT_CLI_TESTS_DIR;
    std::string down = closed_url.substr(0, closed_url.size() - 1);  // without its "/"
    for (const char *recorded : {"cli_layout.txt", "cli_layout_plain.txt"}) {
        SCOPED_TRACE(recorded);
        std::vector<std::string> args = {"run", here + "/data/newman_report.postman_collection.json", "--env-var",
                                          "base=" + server.url(""), "--env-var", "down=" + down};
        if (std::string(recorded) == "cli_layout_plain.txt") args.push_back("--disable-unicode");
        Outcome o = cli(args);
        EXPECT_EQ(o.status, 1) << o.err;
        std::string output = dir.write("out.txt", o.out);
        Outcome checked = clitest::run_process(
            "/usr/bin/env", {"python3", here + "/cli_layout.py", "check", output, here + "/data/" + recorded});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out, "");
    }
}

}  // namespace
