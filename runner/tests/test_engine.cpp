// The run loop without scripts: iterations and data files, variables from
// files and options, verdicts, folder selection, exports and warnings.
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "apiclient.h"
#include "runner_fixture.h"

namespace {

using runnertest::item;
using runnertest::postman;
using runnertest::RunnerTest;
using testsupport::Json;

// Gives the suite its name. GoogleTest builds a new fixture for each test, so server, directory
// and recorder start afresh, but runs within one test share them.
class Engine : public RunnerTest {};

// Checks how the iteration count and the data rows combine, by the queries that reach the server.
TEST_F(Engine, IterationsTakeDataRowsAndReuseTheLastOne) {
    struct Case {
        std::string data_name, data;
        int count;
        std::vector<std::string> queries;
    } cases[] = {
        {"", "", 3, {"i=&v=", "i=&v=", "i=&v="}},
        {"d.csv", "v,i\nx,1\n\"y\",2\n", 0, {"i=1&v=x", "i=2&v=y"}},
        {"d.csv", "v,i\nx,1\ny,2\n", 4, {"i=1&v=x", "i=2&v=y", "i=2&v=y", "i=2&v=y"}},
        {"d.json", R"([{"v":"j","i":5}])", 0, {"i=5&v=j"}},
    };
    for (const Case &c : cases) {
        // The cases share one fixture, so the requests of the case before must go first.
        seen_.clear();
        runner::RunOptions o;
        // A count of 0 leaves the number of iterations to the data: two rows give two runs. With a
        // count of 4 the second row serves iterations 2, 3 and 4.
        o.iteration_count = c.count;
        if (!c.data_name.empty()) o.data_file = write(c.data_name, c.data);
        // Empty values let {{v}} and {{i}} resolve when there is no data file; an unresolved name
        // would be sent as written. Where a row has the same names, the row wins.
        o.env_vars = {{"v", ""}, {"i", ""}};
        runner::RunReport r = run(postman(server.url(""), "[" + item("one", "{{base}}/rec?v={{v}}&i={{i}}") + "]"), o);
        std::vector<std::string> queries;
        for (const auto &s : seen()) queries.push_back(s.query);
        EXPECT_EQ(queries, c.queries) << c.data;
        ASSERT_EQ(r.results.size(), c.queries.size());
        EXPECT_EQ(r.iterations, static_cast<int>(c.queries.size()));
        // Iterations are numbered from 0.
        for (size_t i = 0; i < r.results.size(); ++i) EXPECT_EQ(r.results[i].iteration, static_cast<int>(i));
    }
}

// Runs the same six requests under both verdict rules, then a collection in the project's own
// format, which needs no option to get the status rule.
TEST_F(Engine, VerdictsFollowNewmanForPostmanAndTheStatusForCollectionFiles) {
    // Stays in scope for the whole test, as both Postman runs expect their connection to this port
    // to fail.
    testsupport::BoundPort refused;
    std::string closed = refused.url("/");
    std::string items = "[" + item("ok", "{{base}}/rec") + "," + item("missing", "{{base}}/rec?status=404") + "," +
                        item("error", "{{base}}/rec?status=500") + "," + item("down", closed) + "," +
                        item("below", "{{base}}/rec?status=399") + "," + item("edge", "{{base}}/rec?status=400") + "]";
    runner::RunReport plain = run(postman(server.url(""), items));
    ASSERT_EQ(plain.results.size(), 6u);
    EXPECT_TRUE(plain.results[0].passed);
    EXPECT_TRUE(plain.results[1].passed) << "a 404 with no tests passes, as in newman";
    EXPECT_TRUE(plain.results[2].passed);
    EXPECT_FALSE(plain.results[3].passed);
    // rfind from position 0 finds the text only at the very start, so this is a prefix check.
    // Curl's error 7 means that it could not connect.
    EXPECT_EQ(plain.results[3].error.rfind("api_request: curl error (7)", 0), 0u) << plain.results[3].error;
    EXPECT_EQ(plain.results[1].status, 404);

    // With this option a status of 400 or more fails the request; 399 and 400 below pin the
    // boundary from both sides.
    runner::RunOptions strict;
    strict.fail_on_status = true;
    runner::RunReport s = run(postman(server.url(""), items), strict);
    EXPECT_TRUE(s.results[0].passed);
    EXPECT_FALSE(s.results[1].passed);
    EXPECT_EQ(s.results[1].error, "status 404");
    EXPECT_FALSE(s.results[2].passed);
    EXPECT_TRUE(s.results[4].passed) << "399 is below the status rule";
    EXPECT_FALSE(s.results[5].passed) << "400 is the first status the rule fails";

    // The "requests" array in place of "info" and "item" makes this the project's own format;
    // fail_on_status stays at its default here.
    std::string native = R"({"version":"1.0.0","requests":[{"name":"ok","url":")" + server.url("/rec") +
                         R"("},{"name":"nf","url":")" + server.url("/rec?status=404") + R"("}]})";
    runner::RunReport n = run(native);
    ASSERT_EQ(n.results.size(), 2u);
    EXPECT_TRUE(n.results[0].passed);
    EXPECT_FALSE(n.results[1].passed) << "the project's own collection files keep the status rule";
}

TEST_F(Engine, FoldersByNameAtAnyDepthInCollectionOrder) {
    // The tree holds a1 and Users/u1 under A, u2 under B/Deep/Users, and top outside the folders.
    // Two folders share the name Users, so that a bare name and a path can select differently.
    std::string items = R"([
        {"name":"A","item":[)" + item("a1", "{{base}}/rec/a1") + R"(,
            {"name":"Users","item":[)" + item("u1", "{{base}}/rec/u1") + R"(]}]},
        {"name":"B","item":[{"name":"Deep","item":[{"name":"Users","item":[)" + item("u2", "{{base}}/rec/u2") + R"(]}]}]},
        )" + item("top", "{{base}}/rec/top") + "]";
    // A bare name selects each folder so called, at whatever depth; one with a slash is a path
    // from the root, with slashes at its ends ignored. The order of the selection does not matter,
    // and u1 runs once although both A and Users cover it. An empty list selects the whole
    // collection.
    struct Case {
        std::vector<std::string> folders;
        std::vector<std::string> names;
    } cases[] = {
        {{"Users"}, {"u1", "u2"}},
        {{"Deep"}, {"u2"}},
        {{"B", "A"}, {"a1", "u1", "u2"}},
        {{"A/Users"}, {"u1"}},
        {{"/B/Deep/"}, {"u2"}},
        {{"A", "Users"}, {"a1", "u1", "u2"}},
        {{}, {"a1", "u1", "u2", "top"}},
    };
    for (const Case &c : cases) {
        runner::RunOptions o;
        o.folders = c.folders;
        runner::RunReport r = run(postman(server.url(""), items), o);
        std::vector<std::string> names;
        for (const auto &res : r.results) names.push_back(res.name);
        EXPECT_EQ(names, c.names) << ::testing::PrintToString(c.folders);
    }
    runner::RunOptions bad;
    // A name that matches no folder must end in an error; otherwise a misspelt one would pass as a
    // run of nothing.
    bad.folders = {"Nope"};
    EXPECT_THROW(run(postman(server.url(""), items), bad), runner::RunError);
    runner::RunReport r = run(postman(server.url(""), items));
    // Index 2 is u2, after a1 and u1; its folder is given as the full path from the root.
    EXPECT_EQ(r.results[2].folder, "B/Deep/Users");
}

TEST_F(Engine, VariablesFromFilesAndOptionsWithDisabledValuesSkipped) {
    runner::RunOptions o;
    // Without an "enabled" member a value counts as enabled, as "both" shows; "off" is disabled
    // and must behave as if it were not defined.
    o.environment_file = write("env.json", R"({"name":"e","values":[
        {"key":"e1","value":"env","enabled":true},{"key":"off","value":"no","enabled":false},
        {"key":"both","value":"from-env"}]})");
    // "both" is defined here too, to show which scope wins.
    o.globals_file = write("globals.json", R"({"values":[{"key":"g1","value":"glob"},{"key":"both","value":"from-globals"}]})");
    o.env_vars = {{"cli", "x-y"}};
    o.global_vars = {{"g2", "two"}};
    o.export_environment = dir.file("out-env.json");
    o.export_globals = dir.file("out-globals.json");
    runner::RunReport r = run(postman(server.url(""),
                                      "[" + item("v", "{{base}}/rec?e1={{e1}}&off={{off}}&both={{both}}&cli={{cli}}&g={{g1}}{{g2}}") + "]"),
                              o);
    ASSERT_EQ(seen().size(), 1u);
    // The recorder sorts by name, hence the order. The environment wins over the globals for
    // "both", g joins "glob" from the file with "two" from the options, and the disabled "off"
    // goes out as its placeholder.
    EXPECT_EQ(seen()[0].query, "both=from-env&cli=x-y&e1=env&g=globtwo&off={{off}}");
    // The one warning is for the placeholder that stayed unresolved.
    EXPECT_EQ(recorder.warnings.size(), 1u);
    EXPECT_NE(recorder.warnings.at(0).find("'off'"), std::string::npos) << recorder.warnings.at(0);
    Json env(testsupport::read_text(dir.file("out-env.json")));
    EXPECT_EQ(env.str("/_postman_variable_scope"), "environment");
    EXPECT_EQ(env.str("/values/0/key"), "e1");
    // The file's two enabled values take places 0 and 1, so the option's value comes at 2; the
    // disabled one is not exported.
    EXPECT_EQ(env.str("/values/2/key"), "cli");
    EXPECT_EQ(env.str("/values/2/value"), "x-y");
    Json globals(testsupport::read_text(dir.file("out-globals.json")));
    // The same order holds for globals: g1 and both from the file, then g2 from the options.
    EXPECT_EQ(globals.str("/values/2/value"), "two");
}

// The history keeps the URL as written; reports show it as sent, with
// the password of its user information, the credentials that auth adds and
// the values of secret variables as ***.
TEST_F(Engine, ReportsShowTheUrlAsSentTheHistoryAsWritten) {
    std::string url = server.url("/rec");
    // Adding 2 steps past the slashes, so the user information lands just before the host.
    url.insert(url.find("//") + 2, "ada:s3cret@");
    // Only the type differs between the two values: "secret" must be masked in reports, "default"
    // must stay readable.
    std::string env = write("env.json", R"({"values":[{"key":"hidden","value":"k3y","type":"secret"},)"
                                        R"({"key":"shown","value":"v4l","type":"default"}]})");
    runner::RunOptions o;
    o.environment_file = env;
    // The first item carries user information and variables in its own URL. The second has
    // neither, so the key in its reported URL can come only from the collection's auth.
    runner::RunReport r = run(postman(server.url(""), "[" + item("p", url + "?t={{base}}&h={{hidden}}&s={{shown}}") +
                                                          "," + item("k", "{{base}}/rec?a=1") + "]",
                                      R"(,"auth":{"type":"apikey","apikey":[{"key":"key","value":"api_key"},)"
                                      R"({"key":"value","value":"{{hidden}}"},{"key":"in","value":"query"}]})"),
                              o);
    ASSERT_EQ(recorder.exchanges.size(), 2u);
    // What the observer is told keeps the placeholders but still masks a password written straight
    // into the URL.
    EXPECT_EQ(recorder.exchanges[0].find("s3cret"), std::string::npos) << recorder.exchanges[0];
    EXPECT_NE(recorder.exchanges[0].find("ada:***@"), std::string::npos) << recorder.exchanges[0];
    EXPECT_NE(recorder.exchanges[0].find("?t={{base}}&h={{hidden}}"), std::string::npos) << recorder.exchanges[0];
    std::string sent = server.url("/rec");
    sent.insert(sent.find("//") + 2, "ada:***@");
    // The report resolves the variables, so {{base}} and {{shown}} appear with their values, while
    // the secret is masked both in h and in the key that auth appends.
    EXPECT_EQ(r.results[0].url, sent + "?t=" + server.url("") + "&h=***&s=v4l&api_key=***");
    EXPECT_EQ(r.results[1].url, server.url("/rec?a=1&api_key=***"));
    ASSERT_EQ(seen().size(), 2u);
    // Masking is for reports alone: the server receives the real key.
    EXPECT_EQ(seen()[1].query, "a=1&api_key=k3y");
}

TEST_F(Engine, OneCookieJarPerRunUnlessTurnedOff) {
    // The first request makes the server set sid; the second shows whether the run sent it back.
    std::string items = "[" + item("login", "{{base}}/rec/login?cookie=abc") + "," + item("next", "{{base}}/rec/next") + "]";
    run(postman(server.url(""), items));
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].header("Cookie"), "sid=abc");

    // A new run starts with an empty jar.
    seen_.clear();
    run(postman(server.url(""), "[" + item("next", "{{base}}/rec/next") + "]"));
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].header("Cookie"), "<none>");

    seen_.clear();
    runner::RunOptions o;
    // With cookies off, the sid that the first answer sets must not reach the second request,
    // though both belong to one run.
    o.cookies = false;
    run(postman(server.url(""), items), o);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].header("Cookie"), "<none>");
}

// newman's export of a like case (data/newman_cookie_jar.json, recorded by
// newman_cookie_jar.py) gives the members a jar and its cookies have.
TEST_F(Engine, CookieJarLoadedBeforeAndExportedAfterAsNewmanDoes) {
    runner::RunOptions o;
    // Each cookie has its part: "jar" matches the server, "other" belongs to another host, "gone"
    // expired in 2001, and "wide" has a narrower path, a far expiry and hostOnly false.
    o.cookie_jar = write("jar.json", R"({"version":"tough-cookie@4.1.3","storeType":"MemoryCookieStore",
        "rejectPublicSuffixes":true,"cookies":[
        {"key":"jar","value":"1","domain":"127.0.0.1","path":"/","hostOnly":true},
        {"key":"other","value":"2","domain":"example.com","path":"/","hostOnly":true},
        {"key":"gone","value":"3","domain":"127.0.0.1","path":"/","expires":"2001-01-01T00:00:00.000Z","hostOnly":true},
        {"key":"wide","value":"4","domain":"127.0.0.1","path":"/rec","expires":"2100-01-01T00:00:00.000Z","hostOnly":false}]})");
    o.export_cookie_jar = dir.file("jar-out.json");
    run(postman(server.url(""), "[" + item("login", "{{base}}/rec/login?cookie=abc") + "]"), o);
    ASSERT_EQ(seen().size(), 1u);
    // Both "wide" and "jar" fit /rec/login, and the longer path /rec goes before /. The expired
    // cookie and the one for the other host stay out.
    EXPECT_EQ(seen()[0].header("Cookie"), "wide=4; jar=1");

    Json mine(testsupport::read_text(dir.file("jar-out.json")));
    Json newman(testsupport::read_text(std::string(RUNNER_TEST_DATA_DIR) + "/newman_cookie_jar.json"));
    // Collects only the member names of an object, so two files can be compared in shape while
    // their values and member order differ.
    auto members = [](yyjson_val *obj) {
        std::set<std::string> names;
        yyjson_obj_iter it = yyjson_obj_iter_with(obj);
        for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) names.insert(yyjson_get_str(k));
        return names;
    };
    EXPECT_EQ(members(mine.root()), members(newman.root()));
    EXPECT_EQ(mine.str("/version"), newman.str("/version"));
    // Keyed by cookie name, so the checks do not depend on the order in which the jar was written.
    std::map<std::string, yyjson_val *> cookies;
    yyjson_val *list = mine.at("/cookies");
    for (size_t i = 0; i < yyjson_arr_size(list); ++i) {
        yyjson_val *c = yyjson_arr_get(list, i);
        cookies[yyjson_get_str(yyjson_obj_get(c, "key"))] = c;
    }
    // Three of the four cookies loaded survive, since "gone" has expired, and sid from the answer
    // makes four. "other" was not sent but is still kept.
    ASSERT_EQ(cookies.size(), 4u) << testsupport::read_text(dir.file("jar-out.json"));
    for (const char *key : {"jar", "other", "sid", "wide"}) ASSERT_TRUE(cookies.count(key)) << key;
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(cookies["sid"], "value")), "abc");
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(cookies["sid"], "domain")), "127.0.0.1");
    // The server's Set-Cookie names no Domain, so sid belongs to that host alone.
    EXPECT_TRUE(yyjson_get_bool(yyjson_obj_get(cookies["sid"], "hostOnly")));
    EXPECT_FALSE(yyjson_get_bool(yyjson_obj_get(cookies["wide"], "hostOnly")));
    // The expiry has to come back in the very form it was read in, milliseconds included.
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(cookies["wide"], "expires")), "2100-01-01T00:00:00.000Z");
    // A session cookie has no "expires", as newman writes it.
    EXPECT_EQ(members(cookies["jar"]), members(newman.at("/cookies/0")));

    // Each jar that cannot be used must stop the run with a fitting message: a missing file,
    // "cookies" as an object instead of an array, a date that does not parse, and a name holding a
    // tab, which JSON writes as \t.
    for (const auto &[text, message] : std::vector<std::pair<std::string, std::string>>{
             {"", "unable to read the cookie jar file"},
             {"{\"cookies\":{}}", "does not contain a valid cookie jar"},
             {R"({"cookies":[{"key":"a","domain":"h","expires":"soon"}]})", "does not contain a valid cookie jar"},
             {R"({"cookies":[{"key":"a\tb","domain":"h"}]})", "holds a tab"}}) {
        runner::RunOptions bad;
        // An empty text stands for the missing file: the path is named but nothing is written
        // there.
        bad.cookie_jar = text.empty() ? dir.file("missing.json") : write("bad.json", text);
        try {
            run(postman(server.url(""), "[" + item("a", "{{base}}/rec") + "]"), bad);
            ADD_FAILURE() << text;
        } catch (const runner::RunError &e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// The second of three items fails to connect, which is enough for bail to end the run.
TEST_F(Engine, BailStopsAndCountsWhatWasNotRun) {
    testsupport::BoundPort refused;
    std::string closed = refused.url("/");
    runner::RunOptions o;
    o.bail = true;
    o.iteration_count = 2;
    runner::RunReport r =
        run(postman(server.url(""), "[" + item("a", "{{base}}/rec") + "," + item("b", closed) + "," + item("c", "{{base}}/rec") + "]"), o);
    // The failed request is itself a result: a and b are kept.
    EXPECT_EQ(r.results.size(), 2u);
    // Two iterations of three items make 6, less the 2 that ran.
    EXPECT_EQ(r.not_run, 4u);  // c, then the whole second iteration
    // Bail is the run's own decision; interrupted is kept for the stop flag.
    EXPECT_FALSE(r.interrupted);
}

TEST_F(Engine, StopFlagEndsTheRunBeforeTheNextRequest) {
    std::atomic<int> stop{0};
    // Raises the flag from within the run as soon as the first request has finished, so the
    // stopping point does not depend on timing.
    struct Stopper : runnertest::Recorder {
        std::atomic<int> *flag;
        void request_finished(const runner::RequestResult &) override { flag->store(2); }
    } stopper;
    stopper.flag = &stop;
    runner::RunOptions o;
    o.file = write("c.json", postman(server.url(""), "[" + item("a", "{{base}}/rec") + "," + item("b", "{{base}}/rec") + "]"));
    o.iteration_count = 3;
    // run() takes no stop flag, so this test calls run_collection itself and must open the session
    // and write the file first.
    ASSERT_TRUE(api_init(nullptr));
    runner::RunReport r = runner::run_collection(o, stopper, &stop);
    EXPECT_EQ(r.results.size(), 1u);
    EXPECT_TRUE(r.interrupted);
    // Three iterations of two items make 6 requests; one ran, so 5 remain.
    EXPECT_EQ(r.not_run, 5u);
}

// A run that keeps no results still counts every request, assertion and
// time as one that keeps them.
TEST_F(Engine, StatsOfARunThatKeepsNoResults) {
    // Begins with a comma because it is pasted after the "request" member of each item. Every
    // request thus gets one status assertion and one skipped assertion.
    std::string tests = R"(,"event":[{"listen":"test","script":{"exec":[
        "pm.test('ok', () => pm.response.to.have.status(200));",
        "pm.test.skip('later', () => {});"]}}])";
    std::string one = R"({"name":"one","request":{"method":"GET","url":"{{base}}/rec"})" + tests + "}";
    // The status 500 makes the 'ok' assertion fail, and with it the request, without
    // fail_on_status.
    std::string two = R"({"name":"two","request":{"method":"GET","url":"{{base}}/rec?status=500"})" + tests + "}";
    runner::RunOptions o;
    o.iteration_count = 3;
    runner::RunReport kept = run(postman(server.url(""), "[" + one + "," + two + "]"), o);
    // The second run differs in this option alone, so its counts must equal those of the first.
    o.keep_results = false;
    runner::RunReport lean = run(postman(server.url(""), "[" + one + "," + two + "]"), o);
    ASSERT_EQ(kept.results.size(), 6u);
    EXPECT_TRUE(lean.results.empty());
    // Counts again from the kept results, to compare with the stats gathered while the run went
    // on.
    runner::Stats want = runner::summarize(kept);
    for (const runner::Stats &s : {kept.stats, lean.stats}) {
        EXPECT_EQ(s.requests, 6u);
        EXPECT_EQ(s.passed, 3u);
        EXPECT_EQ(s.failed, 3u);
        // Six requests with two assertions each make 12: 6 skipped, 3 failed on the status 500 and
        // 3 passed.
        EXPECT_EQ(s.assertions, 12u);
        EXPECT_EQ(s.assertions_failed, 3u);
        EXPECT_EQ(s.assertions_skipped, 6u);
        EXPECT_EQ(s.timed, 6u);
        EXPECT_GT(s.max_ms, 0);
    }
    // Times vary between runs, so they are compared only where both sides come from the same
    // results; the lean run has none to recount.
    EXPECT_DOUBLE_EQ(kept.stats.median_ms, want.median_ms);
    EXPECT_DOUBLE_EQ(kept.stats.max_ms, want.max_ms);
}

}  // namespace

namespace {

// A collection file that the Postman import wrote runs as its entries say:
// each entry's headers, body and auth go out; the host's collection store
// is left as it was.
TEST_F(Engine, ImportedCollectionFilesSendTheirEntriesWhole) {
    // run() opens a session only when there is none, so it keeps this one and the collection in
    // it.
    ASSERT_EQ(api_init(nullptr), 1) << api_last_error();  // the host's session, before its collection
    std::string postman_file = write("p.json", postman(server.url(""), R"([{"name":"r","request":{"method":"POST",
        "url":"{{base}}/rec","header":[{"key":"X-Entry","value":"1"},{"key":"Content-Type","value":"text/csv"}],
        "body":{"mode":"raw","raw":"a,b"},"auth":{"type":"basic","basic":[{"key":"username","value":"u"},
        {"key":"password","value":"p"}]}}}])"));
    ASSERT_EQ(api_import_postman(postman_file.c_str()), 1) << api_last_error();
    std::string file = dir.file("c.json");
    // Saved before "mine" is added, so the file holds one entry while the store goes on to hold
    // two.
    ASSERT_EQ(api_collection_save(file.c_str()), 1) << api_last_error();
    // The host's collection store holds more than the file: a run reads the
    // file without replacing it.
    ASSERT_EQ(api_collection_add("mine", R"({"name":"the host's own","url":"http://127.0.0.1:9/"})"), 1);
    // The JSON text of each entry is kept, so a changed, lost, added or reordered entry would show
    // in the comparison.
    std::vector<std::string> store;
    for (int i = 0; i < api_collection_count(); ++i) store.push_back(api_collection_get_json(i));
    runner::RunOptions o;
    // This text does not go through postman(), which would define base, so the run gets it from
    // the environment.
    o.env_vars.emplace_back("base", server.url(""));
    runner::RunReport r = run(testsupport::read_text(file), o);
    std::vector<std::string> after;
    for (int i = 0; i < api_collection_count(); ++i) after.push_back(api_collection_get_json(i));
    EXPECT_EQ(after, store);
    // Guards the comparison above against passing on two empty lists.
    ASSERT_EQ(store.size(), 2u);
    ASSERT_EQ(r.results.size(), 1u);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].header("X-Entry"), "1");
    EXPECT_EQ(seen()[0].header("Content-Type"), "text/csv");
    // dTpw is the Base64 form of "u:p", the user name and password of the entry's auth.
    EXPECT_EQ(seen()[0].header("Authorization"), "Basic dTpw");
    EXPECT_EQ(seen()[0].body, "a,b");
}

// The auth nearest to the request applies: its own, else its folder's, else
// the collection's ("inherit" and no auth pass the choice up).
TEST_F(Engine, TheNearestAuthApplies) {
    // The token names the level it was set on, so the header received tells whose auth was
    // applied.
    auto bearer = [](const std::string &token) {
        return R"({"type":"bearer","bearer":[{"key":"token","value":")" + token + R"(","type":"string"}]})";
    };
    // An empty string means that the level has no "auth" member at all, which is a different case
    // from one of type "inherit". "noauth" is a choice of its own: it ends the search, and no
    // header is sent although folder and collection both have a token.
    struct Case {
        std::string request_auth, folder_auth, sent;
    } cases[] = {
        {bearer("request"), bearer("folder"), "Bearer request"},
        {R"({"type":"inherit"})", bearer("folder"), "Bearer folder"},
        {"", bearer("folder"), "Bearer folder"},
        {"", R"({"type":"inherit"})", "Bearer collection"},
        {"", "", "Bearer collection"},
        {R"({"type":"noauth"})", bearer("folder"), "<none>"},
    };
    for (const Case &c : cases) {
        // Each case must leave exactly one request for the check below.
        seen_.clear();
        std::string request = R"({"name":"r","request":{"method":"GET","url":"{{base}}/rec")" +
                              (c.request_auth.empty() ? "" : R"(,"auth":)" + c.request_auth) + "}}";
        std::string folder = R"({"name":"F","item":[)" + request + "]" +
                             (c.folder_auth.empty() ? "" : R"(,"auth":)" + c.folder_auth) + "}";
        // The collection has a token in each case, so a choice passed up from both lower levels
        // ends there.
        run(postman(server.url(""), "[" + folder + "]", R"(,"auth":)" + bearer("collection")));
        ASSERT_EQ(seen().size(), 1u);
        EXPECT_EQ(seen()[0].header("Authorization"), c.sent) << c.request_auth << " / " << c.folder_auth;
    }
}

}  // namespace

