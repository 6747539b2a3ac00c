// Runs with scripts: the order of scripts, assertions and their outcomes,
// script errors, setNextRequest and skipRequest, variables that scripts set,
// pre-request changes that reach the wire, script time limits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runner_fixture.h"

namespace {

using runnertest::event;
using runnertest::item;
using runnertest::postman;
using runnertest::RunnerTest;
using testsupport::Json;

// Small collections with scripts inside them are run in the test process, and the effects are
// checked from two sides. One is the run report, with its results, console lines, assertions and
// script errors; the other is the list of requests the recording server saw, read through seen().
// Most tests build the items as JSON text, wrap them with the server's address as {{base}}, call
// run() and compare. The server's record grows with each request, so a test that runs several
// collections and reads it must clear it in between.
class Scripts : public RunnerTest {};

// Names come in the order of execution with repeats kept, so a request run in two iterations is
// listed twice.
std::vector<std::string> names(const runner::RunReport &r) {
    std::vector<std::string> out;
    for (const auto &res : r.results) out.push_back(res.name);
    return out;
}

TEST_F(Scripts, RunInOrderCollectionFoldersRequestThenTheTransferThenTests) {
    std::string log = "console.log(pm.info.eventName + ':' + '%s')";
    // Each script prints its event and its owner, such as "test:inner", so the console lines alone
    // give the order.
    auto src = [&](const char *who) {
        std::string s = log;
        // The 2 is the length of the placeholder, which occurs once in the template.
        s.replace(s.find("%s"), 2, who);
        return s;
    };
    std::string items = R"([{"name":"Outer","event":[)" + event("prerequest", src("outer")) + "," + event("test", src("outer")) +
                        R"(],"item":[{"name":"Inner","event":[)" + event("prerequest", src("inner")) + "," +
                        event("test", src("inner")) + R"(],"item":[)" +
                        item("r", "{{base}}/rec", src("request"), src("request")) + "]}]}]";
    // The text starts with a comma because it continues the members of the collection object.
    std::string extra = R"(,"event":[)" + event("prerequest", src("collection")) + "," + event("test", src("collection")) + "]";
    runner::RunReport r = run(postman(server.url(""), items, extra));
    ASSERT_EQ(r.results.size(), 1u);
    std::vector<std::string> lines;
    // Scripts of the collection and the folders write to the console of the request they run for,
    // so a single result holds all eight lines.
    for (const auto &l : r.results[0].console) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"prerequest:collection", "prerequest:outer", "prerequest:inner",
                                               "prerequest:request", "test:collection", "test:outer", "test:inner",
                                               "test:request"}));
    // One transfer shows that the outer levels added scripts and not requests.
    EXPECT_EQ(seen().size(), 1u);
}

TEST_F(Scripts, ExecutionLocationNamesTheItemPathAndTheScriptsOwner) {
    // The same text is used for the folder and for the request. The joined path is that of the
    // request both times, while "current" names the owner of the running script, so the two lines
    // differ only after the @.
    std::string where = "console.log(pm.execution.location.join('/') + ' @ ' + pm.execution.location.current);";
    std::string items = R"([{"name":"Outer","item":[{"name":"Inner","event":[)" + event("test", where) + R"(],"item":[)" +
                        item("r", "{{base}}/rec", "", where) + "]}]}]";
    runner::RunReport r = run(postman(server.url(""), items));
    ASSERT_EQ(r.results.size(), 1u);
    std::vector<std::string> lines;
    for (const auto &l : r.results[0].console) lines.push_back(l.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"Outer/Inner/r @ Inner", "Outer/Inner/r @ r"}));
}

TEST_F(Scripts, AssertionOutcomesAndVerdicts) {
    // A value set on the legacy tests object becomes an assertion by its truthiness, so 0 fails.
    // Setting a name twice leaves one outcome with the last value, and it is listed after those of
    // pm.test.
    struct Case {
        std::string test;
        std::vector<std::string> outcomes;  // "name:pass", "name:fail:message", "name:skip"
        // An exception outside pm.test is a script error and not an assertion. It fails the
        // request even if the assertions so far passed, and it ends the script, so 'after' is
        // missing from the last case.
        size_t script_errors;
        bool passed;
    } cases[] = {
        {"pm.test('status', () => pm.response.to.have.status(200));", {"status:pass"}, 0, true},
        {"pm.test('eq', () => pm.expect(404).to.equal(200));", {"eq:fail:expected 404 to equal 200"}, 0, false},
        {"pm.test.skip('later', () => { throw new Error('no'); });", {"later:skip"}, 0, true},
        {"pm.test('throws', () => { throw new Error('boom'); });", {"throws:fail:boom"}, 0, false},
        {"tests['legacy'] = false; tests['legacy'] = true; pm.test('modern', () => {});",
         {"modern:pass", "legacy:pass"}, 0, true},
        {"tests['old'] = 0;", {"old:fail"}, 0, false},
        {"pm.test('json', () => pm.expect(pm.response.json().n).to.have.lengthOf(3));"
         "pm.test('header', () => pm.response.to.have.header('X-Served', 'yes'));",
         {"json:pass", "header:pass"}, 0, true},
        {"pm.expect(1).to.equal(2);", {}, 1, false},
        {"pm.test('before', () => {}); undefinedFunction(); pm.test('after', () => {});", {"before:pass"}, 1, false},
    };
    for (const Case &c : cases) {
        // The third argument of item() is the pre-request script, empty here, and the fourth is
        // the test script.
        runner::RunReport r = run(postman(server.url(""), "[" + item("r", "{{base}}/rec", "", c.test) + "]"));
        ASSERT_EQ(r.results.size(), 1u) << c.test;
        const auto &res = r.results[0];
        std::vector<std::string> got;
        for (const auto &a : res.assertions) {
            // Skipped is asked first, so that a skipped test is not shown as passed or failed.
            std::string o = a.name + (a.skipped ? ":skip" : a.passed ? ":pass" : ":fail");
            // A failure's message is compared where the case gives one.
            size_t k = got.size();
            // The message is added only if the short form does not match already: "old:fail" stays
            // as it is, while "eq:fail" grows to "eq:fail:expected 404 to equal 200". The bound on
            // k covers a run with more assertions than the case lists.
            if (!a.passed && !a.skipped && k < c.outcomes.size() && c.outcomes[k] != o) o += ":" + a.error;
            got.push_back(o);
        }
        EXPECT_EQ(got, c.outcomes) << c.test;
        EXPECT_EQ(res.script_errors.size(), c.script_errors) << c.test;
        EXPECT_EQ(res.passed, c.passed) << c.test;
    }
}

// The reason phrase is the server's as received; a status line without one
// gets the code's usual phrase, as newman shows it.
TEST_F(Scripts, TheReasonPhraseIsTheOneReceived) {
    const struct {
        const char *status_line;
        const char *reason;
    } cases[] = {{"HTTP/1.1 200 Fine By Me", "Fine By Me"}, {"HTTP/1.1 404", "Not Found"}};
    for (const auto &c : cases) {
        // The raw server is given the whole response as text, so the test controls the status
        // line. The length of 2 matches the body "ok".
        testsupport::RawServer raw(std::string(c.status_line) + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        runner::RunReport r = run(postman(raw.url(""), "[" + item("r", "{{base}}/x", "",
            "console.log(pm.response.status + '|' + pm.response.reason());"
            "pm.test('named', () => pm.response.to.have.status(pm.response.status));") + "]"));
        ASSERT_EQ(r.results.size(), 1u) << c.status_line;
        const auto &res = r.results[0];
        EXPECT_EQ(res.reason, c.reason) << c.status_line;
        ASSERT_EQ(res.console.size(), 1u) << c.status_line;
        // The status property and the reason() method give the same text, so the second case
        // prints "Not Found|Not Found".
        EXPECT_EQ(res.console[0].text, std::string(c.reason) + "|" + c.reason) << c.status_line;
    }
}

TEST_F(Scripts, PreRequestErrorStillSendsAndRunsTests) {
    runner::RunReport r = run(postman(server.url(""), "[" + item("r", "{{base}}/rec", "throw new Error('pre');",
                                                                  "pm.test('ran', () => {});") + "]"));
    ASSERT_EQ(r.results.size(), 1u);
    // The request was sent although its pre-request script threw.
    EXPECT_EQ(seen().size(), 1u);
    ASSERT_EQ(r.results[0].script_errors.size(), 1u);
    EXPECT_EQ(r.results[0].script_errors[0].event, "prerequest");
    EXPECT_NE(r.results[0].script_errors[0].message.find("pre"), std::string::npos);
    ASSERT_EQ(r.results[0].assertions.size(), 1u);
    // The empty test cannot fail, so this verdict comes from the script error.
    EXPECT_FALSE(r.results[0].passed);
}

TEST_F(Scripts, SetNextRequestAndSkipRequestSteerTheRun) {
    // In the listed cases, a null target ends the iteration and not the run, so two iterations
    // execute A twice. An unknown name also stops after A. A target may be given by name or by id.
    struct Case {
        std::string a_test, b_pre;
        int iterations;
        // Results and sent requests are compared apart from each other: a skipped B must be
        // missing from both.
        std::vector<std::string> executed;
        std::vector<std::string> sent;
    } cases[] = {
        {"", "", 1, {"A", "B", "C"}, {"/rec/a", "/rec/b", "/rec/c"}},
        {"postman.setNextRequest('C');", "", 1, {"A", "C"}, {"/rec/a", "/rec/c"}},
        {"pm.execution.setNextRequest('id-c');", "", 1, {"A", "C"}, {"/rec/a", "/rec/c"}},
        {"pm.execution.setNextRequest(null);", "", 2, {"A", "A"}, {"/rec/a", "/rec/a"}},
        {"postman.setNextRequest('nowhere');", "", 1, {"A"}, {"/rec/a"}},
        {"", "pm.execution.skipRequest();", 1, {"A", "C"}, {"/rec/a", "/rec/c"}},
    };
    for (const Case &c : cases) {
        // The server outlives each case, so without this the paths of earlier cases would be
        // compared again.
        seen_.clear();
        // C is written out by hand because it needs an id for the jump to 'id-c'.
        std::string items = "[" + item("A", "{{base}}/rec/a", "", c.a_test) + "," + item("B", "{{base}}/rec/b", c.b_pre) + "," +
                            R"({"name":"C","id":"id-c","request":{"url":"{{base}}/rec/c"}}])";
        runner::RunOptions o;
        o.iteration_count = c.iterations;
        runner::RunReport r = run(postman(server.url(""), items), o);
        EXPECT_EQ(names(r), c.executed) << c.a_test << c.b_pre;
        std::vector<std::string> sent;
        for (const auto &s : seen()) sent.push_back(s.path);
        EXPECT_EQ(sent, c.sent) << c.a_test << c.b_pre;
    }
}

TEST_F(Scripts, VariablesScriptsSetReachLaterRequestsAndExports) {
    // The first request sets one variable in each of four scopes, from both its scripts, and the
    // second request uses all four in its URL. The response's n[1] is the number 2.
    std::string items = "[" +
                        item("set", "{{base}}/rec/set", "pm.variables.set('local', 'L');",
                             "pm.environment.set('n', pm.response.json().n[1]); pm.collectionVariables.set('c', 'C');"
                             "pm.globals.set('g', true);") +
                        "," + item("use", "{{base}}/rec/use?l={{local}}&n={{n}}&c={{c}}&g={{g}}") + "]";
    runner::RunOptions o;
    // The exports are written by the run, so they are read only after run() has returned.
    o.export_environment = dir.file("env-out.json");
    o.export_globals = dir.file("globals-out.json");
    run(postman(server.url(""), items), o);
    ASSERT_EQ(seen().size(), 2u);
    // The recorded query is ordered by parameter name and not as in the URL, which has l, n, c, g.
    // The boolean becomes the text "true" here but stays a boolean in the exported globals.
    EXPECT_EQ(seen()[1].query, "c=C&g=true&l=L&n=2");
    Json env(testsupport::read_text(dir.file("env-out.json")));
    EXPECT_EQ(env.str("/values/0/key"), "n");
    EXPECT_EQ(yyjson_get_int(env.at("/values/0/value")), 2) << "stored values keep their JSON type";
    Json globals(testsupport::read_text(dir.file("globals-out.json")));
    EXPECT_TRUE(yyjson_get_bool(globals.at("/values/0/value")));
}

TEST_F(Scripts, DataColumnsAreVariablesAndIterationData) {
    runner::RunOptions o;
    // Quotes decide the type: the bare 1 in the first row becomes a number, the quoted "2" in the
    // second a string. No iteration count is set, so the two rows make two iterations.
    o.data_file = write("d.csv", "user,n\nada,1\n\"bob\",\"2\"\n");
    runner::RunReport r = run(postman(server.url(""), "[" + item("r", "{{base}}/rec?u={{user}}", "",
                                                                  "pm.test('type ' + typeof pm.iterationData.get('n'), () => {});"
                                                                  "pm.test('iteration ' + pm.info.iteration + '/' + pm.info.iterationCount, () => {});") +
                                                           "]"),
                              o);
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0].assertions.at(0).name, "type number");
    EXPECT_EQ(r.results[1].assertions.at(0).name, "type string");
    // The iteration index starts at 0, so the second of two reads 1/2.
    EXPECT_EQ(r.results[1].assertions.at(1).name, "iteration 1/2");
    EXPECT_EQ(seen()[1].query, "u=bob");
}

TEST_F(Scripts, PreRequestChangesReachTheWire) {
    // The URL already contains {{late}} before this script sets it, so the value can arrive only
    // if substitution comes later. The added q must join the query that is there and not replace
    // it.
    std::string pre = "pm.request.headers.add({key: 'X-Pre', value: 'added'});"
                      "pm.request.url.query.add('q=2');"
                      "pm.variables.set('late', 'resolved-after');";
    runner::RunReport r = run(postman(server.url(""), "[" + item("r", "{{base}}/rec?l={{late}}", pre) + "]"));
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].header("X-Pre"), "added");
    EXPECT_EQ(seen()[0].query, "l=resolved-after&q=2") << "variables are substituted after the pre-request scripts";
    // No warning was recorded, so {{late}} did not count as unresolved.
    EXPECT_TRUE(recorder.warnings.empty());
}

TEST_F(Scripts, TimeoutEndsAnEndlessLoopAndTheRunGoesOn) {
    runner::RunOptions o;
    // The limit of 200 ms keeps the test short; the loop itself would never return.
    o.timeout_script_ms = 200;
    runner::RunReport r = run(postman(server.url(""), "[" + item("loop", "{{base}}/rec/1", "", "while (true) {}") + "," +
                                                           item("next", "{{base}}/rec/2", "", "pm.test('ok', () => {});") + "]"),
                              o);
    ASSERT_EQ(r.results.size(), 2u);
    ASSERT_EQ(r.results[0].script_errors.size(), 1u);
    // A script that keeps running and one that waits for a callback have different messages; the
    // other one is checked in the next test.
    EXPECT_EQ(r.results[0].script_errors[0].message, runner::kSyncTimeout);
    EXPECT_FALSE(r.results[0].passed);
    // The interrupted script leaves nothing behind that stops the next request's script.
    EXPECT_TRUE(r.results[1].passed);
}

TEST_F(Scripts, SendRequestGetsNoMoreThanTheTimeTheScriptHasLeft) {
    // /hold answers when the test lets it go (or after 10 s).
    std::atomic<bool> release{false};
    std::atomic<int> answered{0};
    testsupport::HttpServer slow(false, [&](httplib::Server &s) {
        s.Get("/hold", [&](const httplib::Request &, httplib::Response &res) {
            for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // Counting happens after the wait, so a count of 0 when run() returns proves that the
            // run did not wait for the answer.
            ++answered;
            res.set_content("late", "text/plain");
        });
    });
    runner::RunOptions o;
    o.timeout_script_ms = 200;
    std::string test = "pm.sendRequest('" + slow.url("/hold") + "', function (err, res) {"
                       "  pm.test('answered', function () { pm.expect(err).to.equal(null); });"
                       "});";
    runner::RunReport r = run(postman(server.url(""), "[" + item("send", "{{base}}/rec/1", "", test) + "," +
                                                           item("next", "{{base}}/rec/2", "", "pm.test('ok', () => {});") + "]"),
                              o);
    EXPECT_EQ(answered.load(), 0) << "the run waited for the slow server";
    // The handler is let go before the ASSERT lines, since a failed one leaves the test and the
    // server would then be destroyed with a handler still waiting.
    release = true;
    ASSERT_EQ(r.results.size(), 2u);
    // The callback holds the pm.test, so no assertion means that it was not called with a late
    // answer or an error.
    EXPECT_TRUE(r.results[0].assertions.empty());
    ASSERT_EQ(r.results[0].script_errors.size(), 1u);
    EXPECT_EQ(r.results[0].script_errors[0].message, runner::kAsyncTimeout);
    EXPECT_FALSE(r.results[0].passed);
    EXPECT_TRUE(r.results[1].passed) << r.results[1].error;
}

TEST_F(Scripts, SendRequestGoesThroughTheLibraryAndKeepsTheResponseUnderTest) {
    // The script fetches the base address itself because the URL is not substituted; the {{base}}
    // in the parameter v is there to show that. The side request asks for 201 while the main one
    // gets 200, so 'main' would fail if the side response took the place of pm.response.
    std::string test = "pm.sendRequest(pm.collectionVariables.get('base') + '/rec/side?status=201&v={{base}}', (err, res) => {"
                       "  pm.test('side', () => pm.expect(res.code).to.equal(201));"
                       "});"
                       "pm.test('main', () => pm.response.to.have.status(200));";
    runner::RunReport r = run(postman(server.url(""), "[" + item("r", "{{base}}/rec/main", "", test) + "]"));
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_TRUE(r.results[0].passed) << r.results[0].error;
    EXPECT_EQ(r.results[0].assertions.size(), 2u);
    // The main request is recorded first, as the side request comes from its test script.
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[1].query, "status=201&v={{base}}") << "pm.sendRequest sends its URL as the script wrote it";
}

// The headers of pm.sendRequest as the Postman SDK takes them: a list of
// {key, value} or an object of names and values.
TEST_F(Scripts, SendRequestTakesHeadersAsAListOrAnObject) {
    // The calls are made before the transfer, so the server records them at index 0 and 1 and the
    // main request last.
    std::string pre = "var u = pm.collectionVariables.get('base') + '/rec/side';"
                      "pm.sendRequest({url: u, method: 'POST', header: {'content-type': 'application/json', 'X-N': 5},"
                      "  body: {mode: 'raw', raw: '{}'}}, () => {});"
                      "pm.sendRequest({url: u, header: [{key: 'X-L', value: 'l'}]}, () => {});";
    run(postman(server.url(""), "[" + item("r", "{{base}}/rec/main", pre) + "]"));
    ASSERT_EQ(seen().size(), 3u);
    EXPECT_EQ(seen()[0].header("Content-Type"), "application/json");
    // A number given as a header value goes out as its text.
    EXPECT_EQ(seen()[0].header("X-N"), "5");
    EXPECT_EQ(seen()[1].header("X-L"), "l");
}

// A request that fails more than one assertion gives the first one's
// message as its error.
TEST_F(Scripts, TheFirstFailedAssertionNamesTheRequestsError) {
    runner::RunReport r = run(postman(
        server.url(""), "[" + item("r", "{{base}}/rec", "",
                                   "pm.test('first', () => pm.expect(1).to.equal(2));"
                                   "pm.test('passes', () => {});"
                                   "pm.test('second', () => pm.expect(3).to.equal(4));") + "]"));
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_FALSE(r.results[0].passed);
    // The error is made of the name and the message of the first failure; the passing test and the
    // second failure in the script leave no trace in it.
    EXPECT_EQ(r.results[0].error, "assertion 'first' failed: expected 1 to equal 2");
}

// setNextRequest by a name that two items share goes to the last of them,
// as newman 6.2.2 does (a jump from A to D sends /rec/d2, not /rec/d1).
TEST_F(Scripts, SetNextRequestToASharedNameGoesToTheLastOfThem) {
    // The second D is the last item, so nothing follows it. A jump to the first D would go on
    // through B and send /rec/d1, /rec/b and /rec/d2 after /rec/a.
    std::string items = "[" + item("A", "{{base}}/rec/a", "", "postman.setNextRequest('D');") + "," +
                        item("D", "{{base}}/rec/d1") + "," + item("B", "{{base}}/rec/b") + "," +
                        item("D", "{{base}}/rec/d2") + "]";
    run(postman(server.url(""), items));
    std::vector<std::string> sent;
    for (const auto &s : seen()) sent.push_back(s.path);
    EXPECT_EQ(sent, (std::vector<std::string>{"/rec/a", "/rec/d2"}));
}

}  // namespace

