// Script runtime: what Postman scripts report (assertion names, outcomes and
// newman's messages), script errors, console lines, variable changes, request
// changes, flow control, pm.sendRequest over loopback, and the engine's
// limits. The expected messages are newman 6.2.2's for the same scripts
// against the same response.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "script_runtime.h"
#include "servers.h"
#include "valgrind.h"

namespace {

using runner::ScriptAssertion;
using runner::ScriptContext;
using runner::ScriptLimits;
using runner::ScriptResponse;
using runner::ScriptResult;
using runner::ScriptRuntime;
using runner::VariableScope;

// Uses EXPECT because ASSERT returns no value and so cannot stand in a function that returns one.
// When creation fails the test is marked failed, but the caller still gets a null pointer.
std::unique_ptr<ScriptRuntime> make_runtime(const ScriptLimits &limits = ScriptLimits{}) {
    std::string error;
    auto rt = ScriptRuntime::create(limits, error);
    EXPECT_TRUE(rt) << error;
    return rt;
}

// One runtime for the suite, as a run has one for all its scripts.
ScriptRuntime &shared_runtime() {
    // Built on first use and kept until the process ends. A change that a script makes to the
    // engine itself can therefore reach later tests, which is why tests with tight limits make a
    // runtime of their own and the isolation tests tidy up after themselves.
    static std::unique_ptr<ScriptRuntime> rt = make_runtime();
    return *rt;
}

// Owns the five variable scopes of one run. Tests fill them before the script and read them
// afterwards; the values in them are JSON text, so a string carries its quotes and a number does
// not.
struct Scopes {
    VariableScope globals, collection, environment, data, local;
    // Hands out plain pointers into this object, so it must stay in place and outlive each run
    // that uses ctx.
    void attach(ScriptContext &ctx) {
        ctx.scopes.globals = &globals;
        ctx.scopes.collection = &collection;
        ctx.scopes.environment = &environment;
        ctx.scopes.iteration_data = &data;
        ctx.scopes.local = &local;
    }
};

// The response every table runs against: 404 with a JSON body and two headers.
ScriptResponse canned_response() {
    // The status is a 404 on purpose: checks for success then fail and show their messages, while
    // checks for 404, clientError or notFound pass. The size is taken from this body, and a test
    // that replaces the body later does not update it.
    ScriptResponse r;
    r.code = 404;
    r.reason = "Not Found";
    r.headers = {{"Content-Type", "application/json"}, {"X-Id", "7"}};
    r.body = R"({"a":{"b":[10,20]},"name":"x"})";
    r.response_time_ms = 44;
    r.response_size = r.body.size();
    return r;
}

// The URL is given both as raw text and as parts, and the two agree. {{host}} is left unresolved
// so that tests can see whether a script reads and writes it back as it stands.
const char kRequest[] =
    R"({"method":"GET","url":{"raw":"http://{{host}}/items?a=1","protocol":"http","host":["{{host}}"],)"
    R"("path":["items"],"query":[{"key":"a","value":"1"}]},"header":[{"key":"Accept","value":"*/*"}]})";

// Everything one script run needs, ready to go: scopes, the canned response, and a context that
// points to both. Because ctx holds pointers to its sibling members, a copy of a ScriptRun would
// still point into the original; build a new one instead.
struct ScriptRun {
    Scopes scopes;
    ScriptResponse response = canned_response();
    ScriptContext ctx;
    explicit ScriptRun(const std::string &event = "test") {
        ctx.event = event;
        ctx.request_name = "Get item";
        ctx.request_id = "req-1";
        ctx.iteration = 1;
        ctx.iteration_count = 3;
        ctx.request_json = kRequest;
        // Only a test script gets a response; for a pre-request script ctx.response keeps its
        // default.
        if (event == "test") ctx.response = &response;
        scopes.attach(ctx);
    }
    // Runs the script on this object's own context. The context and scopes live on between calls,
    // so a second go() on the same object sees the variables the first one left, and
    // ctx.request_json holds what the script made of the request.
    ScriptResult go(const std::string &script, ScriptRuntime &rt = shared_runtime()) { return rt.run(script, ctx); }
};

// Puts all outcomes into one string, so that a single comparison checks names, results, messages
// and order together. A passed and a failed test read as "[a passed][b failed: boom]". Skipped is
// asked first, since a skipped assertion has passed set as well.
std::string describe(const std::vector<ScriptAssertion> &list) {
    std::string out;
    for (const auto &a : list)
        out += "[" + a.name + (a.skipped ? " skipped" : a.passed ? " passed" : " failed: " + a.error) + "]";
    return out;
}

// One assertion the script must report. For a skipped one, passed is true as well, as the 'sk' row
// of the table shows.
struct Expected {
    std::string name;
    bool passed;
    std::string error;  // when failed
    bool skipped = false;
};

// A script and the assertions it must report, in order. Each case runs in a ScriptRun of its own,
// so no case can lean on variables set by another.
struct AssertionCase {
    const char *script;
    std::vector<Expected> expected;
};

// pm.expect and pm.response.to take a fast path for their most used forms;
// a failure there is chai's, byte for byte: each assertion runs through the
// fast path and through chai itself (require('chai').expect, the oracle),
// and both must fail with the same message (and pass alike).
TEST(ScriptAssertions, TheFastPathFailsWithChaisOwnMessage) {
    // Each form is a subject and an assertion with a bar between them. "1|.to.equal(2)" becomes
    // pm.expect(1).to.equal(2) for the fast path and require('chai').expect(1).to.equal(2) for the
    // oracle. Passing forms are mixed in, so that a fast path which fails too readily is noticed
    // as well.
    const char *const forms[] = {
        // subject, assertion
        "1|.to.equal(2)", "'a'|.to.equal('a', 'custom')", "'a'|.to.equal('b', 'custom')", "NaN|.to.equal(NaN)",
        "0|.to.equal(-0)", "{a: 1}|.to.equal({a: 1})", "1|.to.not.equal(1)", "{a: [1, {b: 2}]}|.to.eql({a: [1, {b: 3}]})",
        "{a: [1, {b: 2}]}|.to.eql({a: [1, {b: 2}]})", "[1, 2]|.to.eql([1, 2, 3])", "0|.to.eql(-0)", "NaN|.to.eql(NaN)",
        "{a: 1}|.to.eql({a: 1, b: undefined})", "{a: 1}|.to.deep.equal({a: 2})", "'abc'|.to.include('d')",
        "'abc'|.to.include('b')", "[1, 2]|.to.include(3)", "[1, 2]|.to.include('1')", "{a: 1, b: 2}|.to.include({a: 2})",
        "'abc'|.to.include(1)", "5|.to.include(1)", "{a: 1}|.to.have.property('b')", "{a: 1}|.to.have.property('a', 2)",
        "{a: 1}|.to.have.property('a', 1)", "{a: {b: 1}}|.to.have.property('a').that.has.property('c')",
        "{a: 1}|.to.have.property('a', 2, 'why')", "{a: 1}|.to.have.property('a').that.equals(2)",
        "null|.to.have.property('a')", "'abc'|.to.have.property('length', 4)", "{a: undefined}|.to.have.property('a', undefined)",
        "{a: 1}|.to.not.have.property('a')", "1|.to.equl(1)", "1|.to.equal(1).and.to.be.a('string')",
        "pm.response|.to.have.status(200)", "pm.response|.to.have.status(404)", "pm.response|.to.have.status('OK')",
        "pm.response|.to.have.status('200')", "pm.response|.to.not.have.status(404)", "pm.response|.to.have.jsonBody()",
        "pm.response|.to.have.jsonBody('a.b')", "pm.response|.to.have.jsonBody('nope')", "pm.response|.to.have.header('X-Id', '8')",
        "pm.response|.to.be.ok",
    };
    // Turns an outcome into text: the message of what was thrown, or 'passed'. Catching here also
    // lets the script go on to the next form after a failure.
    std::string script = "function message(f) { try { f(); return 'passed'; } catch (e) { return e.message; } }\n";
    for (const char *form : forms) {
        std::string f = form;
        // The first bar is the divider, so a subject must not contain one itself.
        size_t bar = f.find('|');
        std::string subject = f.substr(0, bar), assertion = f.substr(bar + 1);
        // pm.response carries .to itself, so on the fast side it is used directly and not wrapped
        // in pm.expect; the chai side wraps it like any other subject.
        std::string fast = subject == "pm.response" ? "pm.response" + assertion : "pm.expect(" + subject + ")" + assertion;
        std::string chai = "require('chai').expect(" + subject + ")" + assertion;
        // Prints one console line for each form, the fast path's result to the left of " | " and
        // chai's to the right.
        script += "console.log(message(function () { " + fast + "; }) + ' | ' + message(function () { " + chai + "; }));\n";
    }
    ScriptRun run;
    ScriptResult r = run.go(script);
    ASSERT_TRUE(r.errors.empty()) << r.errors[0];
    // One line for each form is what lets console line i be matched with forms[i] below; with
    // another count the loop could index past the table, so this must stop the test.
    ASSERT_EQ(r.console.size(), sizeof forms / sizeof forms[0]);
    size_t failed = 0;
    for (size_t i = 0; i < r.console.size(); ++i) {
        const std::string &line = r.console[i].text;
        // at + 3 steps over the three characters of the separator. A failure names the form, since
        // the two messages alone would not tell which one it was.
        size_t at = line.find(" | ");
        ASSERT_NE(at, std::string::npos) << line;
        EXPECT_EQ(line.substr(0, at), line.substr(at + 3)) << forms[i];
        failed += line.substr(0, at) != "passed";
    }
    EXPECT_GT(failed, 20u) << "most forms fail, so that their messages are compared";
}

TEST(ScriptAssertions, OutcomesAndMessagesMatchNewman) {
    // Rules the rows pin down: a thrown value without a message, as in throw 'str', is reported
    // with the test's name as its error; a pm.test without a function passes; entries of the
    // legacy tests object come after the pm.test results, with their last value, so tests['a'] set
    // to false and then true passes, while 0 fails as "expected 0 to be truthy"; a test that waits
    // for done() is reported when it finishes, hence after 'sync', which stands later in the
    // script.
    const AssertionCase cases[] = {
        {"pm.test('status', function () { pm.response.to.have.status(200); });",
         {{"status", false, "expected response to have status code 200 but got 404"}}},
        {"pm.test('status 404', function () { pm.response.to.have.status(404); });", {{"status 404", true, ""}}},
        {"pm.test('reason', function () { pm.response.to.have.status('OK'); });",
         {{"reason", false, "expected response to have status reason 'OK' but got 'Not Found'"}}},
        {"pm.test('ok', function () { pm.response.to.be.ok; });",
         {{"ok", false, "expected response to have status reason 'OK' but got 'NOT FOUND'"}}},
        {"pm.test('nf', function () { pm.response.to.be.notFound; pm.response.to.be.clientError; "
         "pm.response.to.be.error; pm.response.to.not.be.success; });",
         {{"nf", true, ""}}},
        {"pm.test('success', function () { pm.response.to.be.success; });",
         {{"success", false, "expected response code to be 2XX but found 404"}}},
        {"pm.test('hdr', function () { pm.response.to.have.header('x-id', '8'); });",
         {{"hdr", false, "expected 'x-id' response header to be '8' but got '7'"}}},
        {"pm.test('hdr2', function () { pm.response.to.have.header('X-Missing'); });",
         {{"hdr2", false, "expected response to have header with key 'X-Missing'"}}},
        {"pm.test('hdr ok', function () { pm.response.to.have.header('content-type', 'application/json'); "
         "pm.expect(pm.response.headers.get('X-ID')).to.equal('7'); });",
         {{"hdr ok", true, ""}}},
        {"pm.test('jb', function () { pm.response.to.have.jsonBody('missing'); });",
         {{"jb", false, "expected { a: { b: [ 10, 20 ] }, name: 'x' } in response to contain property 'missing'"}}},
        {"pm.test('jb2', function () { pm.response.to.have.jsonBody('a.b[1]', 21); });",
         {{"jb2", false, "expected response body json at \"a.b[1]\" to contain 21 but got 20"}}},
        {"pm.test('body', function () { pm.response.to.have.body('x'); });",
         {{"body", false, "expected response body to equal 'x' but got '{\"a\":{\"b\":[10,20]},\"name\":\"x\"}'"}}},
        {"pm.test('json', function () { pm.response.to.be.json; pm.response.to.be.withBody; "
         "pm.response.to.have.jsonBody('a.b[0]', 10); });",
         {{"json", true, ""}}},
        {"pm.test('eqobj', function () { pm.expect(pm.response.json()).to.deep.equal({a: 1}); });",
         {{"eqobj", false, "expected { a: { b: [ 10, 20 ] }, name: 'x' } to deeply equal { a: 1 }"}}},
        {"pm.test('schema', function () { pm.response.to.have.jsonSchema({type: 'object', required: ['zz'], "
         "properties: {name: {type: 'number'}}}); });",
         {{"schema", false,
           "expected data to satisfy schema but found following errors: \n"
           "data should have required property 'zz', data.name should be number"}}},
        {"pm.test('throw', function () { throw new Error('boom'); }); pm.test('throwstr', function () { throw 'str'; });",
         {{"throw", false, "boom"}, {"throwstr", false, "throwstr"}}},
        {"pm.test('nofn'); pm.test.skip('sk', function () { throw new Error('not run'); });",
         {{"nofn", true, ""}, {"sk", true, "", true}}},
        {"tests['a'] = false; pm.test('first', function () {}); tests['a'] = true; tests['b'] = 0; tests['c'] = 'yes';",
         {{"first", true, ""}, {"a", true, ""}, {"b", false, "expected 0 to be truthy"}, {"c", true, ""}}},
        {"pm.test('incl', function () { pm.expect('hello').to.include('z'); });",
         {{"incl", false, "expected 'hello' to include 'z'"}}},
        {"pm.test('below', function () { pm.expect(pm.response.responseTime).to.be.below(-1); });",
         {{"below", false, "expected 44 to be below -1"}}},
        {"pm.test('oneOf', function () { pm.expect(pm.response.code).to.be.oneOf([200, 201]); });",
         {{"oneOf", false, "expected 404 to be one of [ 200, 201 ]"}}},
        {"pm.test('done', function (done) { setTimeout(function () { done(new Error('late')); }, 10); });"
         "pm.test('sync', function () {});",
         {{"sync", true, ""}, {"done", false, "late"}}},
        {"pm.test('prop', function () { pm.expect(pm.response.json()).to.have.property('zz'); });",
         {{"prop", false, "expected { a: { b: [ 10, 20 ] }, name: 'x' } to have property 'zz'"}}},
        {"pm.test('type', function () { pm.expect(pm.response.json().name).to.be.a('number'); });",
         {{"type", false, "expected 'x' to be a number"}}},
        {"pm.test('legacy globals', function () { pm.expect(responseCode.code).to.equal(404); "
         "pm.expect(JSON.parse(responseBody).name).to.equal('x'); pm.expect(responseHeaders['X-Id']).to.equal('7'); "
         "pm.expect(responseTime).to.equal(44); pm.expect(iteration).to.equal(1); });",
         {{"legacy globals", true, ""}}},
        {"pm.test('info', function () { pm.expect(pm.info).to.deep.equal({eventName: 'test', iteration: 1, "
         "iterationCount: 3, requestName: 'Get item', requestId: 'req-1'}); });",
         {{"info", true, ""}}},
        {"pm.test('lodash', function () { pm.expect(_.map([1, 2], x => x * 2)).to.eql([2, 4]); "
         "pm.expect(require('lodash').chunk([1, 2, 3], 2)).to.eql([[1, 2], [3]]); });",
         {{"lodash", true, ""}}},
        {"pm.test('crypto-js', function () { "
         "pm.expect(CryptoJS.MD5('abc').toString()).to.equal('900150983cd24fb0d6963f7d28e17f72'); "
         "pm.expect(require('crypto-js').HmacSHA256('abc', 'k').toString(CryptoJS.enc.Hex)).to.have.lengthOf(64); "
         "pm.expect(CryptoJS.enc.Base64.stringify(CryptoJS.enc.Utf8.parse('hi'))).to.equal('aGk='); });",
         {{"crypto-js", true, ""}}},
        {"pm.test('base64', function () { pm.expect(btoa('hi')).to.equal('aGk='); pm.expect(atob('aGk=')).to.equal('hi'); "
         "pm.expect(require('btoa')('\\xff')).to.equal('/w=='); });",
         {{"base64", true, ""}}},
        {"pm.test('moment', function () { pm.expect(require('moment').utc(0).format('YYYY-MM-DD')).to.equal('1970-01-01'); });",
         {{"moment", true, ""}}},
        {"pm.test('uuid', function () { pm.expect(require('uuid')()).to.match("
         "/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/); });",
         {{"uuid", true, ""}}},
        {"pm.test('xml', function () { pm.expect(xml2Json('<a><b>1</b></a>')).to.eql({a: {b: '1'}}); });",
         {{"xml", true, ""}}},
        {"pm.test('schemas', function () { pm.expect(tv4.validate(1, {type: 'string'})).to.equal(false); "
         "pm.expect(new (require('ajv'))().validate({type: 'number'}, 1)).to.equal(true); });",
         {{"schemas", true, ""}}},
        {"pm.test('chai', function () { pm.expect(require('chai').expect).to.be.a('function'); });",
         {{"chai", true, ""}}},
        {"pm.test('cheerio', function () { var $ = cheerio.load('<p><a href=\"/x\" class=\"k\">l</a></p>'); "
         "pm.expect($('a.k').attr('href')).to.equal('/x'); pm.expect(require('cheerio').load('<i>t</i>')('i').text()).to.equal('t'); });",
         {{"cheerio", true, ""}}},
        {"pm.test('buffer', function () { pm.expect(Buffer.from('hi').toString('base64')).to.equal('aGk='); "
         "pm.expect(require('buffer').Buffer.from('aGk=', 'base64').toString()).to.equal('hi'); });",
         {{"buffer", true, ""}}},
        {"pm.test('no such module', function () { require('fs'); });",
         {{"no such module", false, "Cannot find module 'fs'"}}},
    };
    for (const auto &c : cases) {
        ScriptRun run;
        ScriptResult r = run.go(c.script);
        // A failure inside pm.test must stay an assertion and not show up as a script error too.
        EXPECT_TRUE(r.errors.empty()) << c.script << "\n" << (r.errors.empty() ? "" : r.errors[0]);
        // Stops here on a different count, because the loop below indexes both lists by the same
        // i.
        ASSERT_EQ(r.assertions.size(), c.expected.size()) << c.script << "\n" << describe(r.assertions);
        for (size_t i = 0; i < c.expected.size(); ++i) {
            const Expected &e = c.expected[i];
            const ScriptAssertion &a = r.assertions[i];
            EXPECT_EQ(a.name, e.name) << c.script;
            EXPECT_EQ(a.passed, e.passed) << c.script << "\n" << describe(r.assertions);
            EXPECT_EQ(a.skipped, e.skipped) << c.script;
            // A passed assertion must carry no error text at all, whatever the table holds for it.
            EXPECT_EQ(a.error, e.passed ? "" : e.error) << c.script;
        }
    }
}

TEST(ScriptAssertions, InvalidJsonBodyReportsNewmansParserMessages) {
    ScriptRun run;
    run.response.body = "{bad";
    ScriptResult r = run.go(
        "pm.test('j', function () { pm.response.json(); }); pm.test('k', function () { pm.response.to.be.json; });"
        "pm.test('l', function () { pm.response.to.have.jsonBody(); });"
        "pm.test('m', function () { pm.response.to.have.jsonBody('a'); });"
        "try { pm.response.json(); } catch (e) { pm.environment.set('name', e.name); }");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(describe(r.assertions),
              "[j failed: Unexpected token 'b' at 1:2\n{bad\n ^]"
              "[k failed: expected response body to be a valid json but got error Unexpected token 'b' at 1:2]"
              "[l failed: expected response body to be a valid json but got error Unexpected token 'b' at 1:2]"
              "[m failed: expected undefined in response to contain property 'a']");
    // The variable is stored as JSON text, so the name comes back with quotes around it. The
    // script could set it only because json() throws an error that it can catch.
    EXPECT_EQ(*run.scopes.environment.get("name"), "\"JSONError\"");
}

// The two headers differ in the case of their names, and both must be found. They are added to the
// canned ones, so the list has four entries but only two cookies, which is what
// responseCookies.length checks.
TEST(ScriptAssertions, CookiesComeFromTheResponsesSetCookieHeaders) {
    ScriptRun run;
    run.response.headers.emplace_back("Set-Cookie", "sid=abc123; Path=/; HttpOnly");
    run.response.headers.emplace_back("set-cookie", "theme=dark");
    ScriptResult r = run.go(
        "pm.test('cookies', function () { pm.expect(pm.cookies.get('sid')).to.equal('abc123');"
        " pm.expect(pm.cookies.has('theme')).to.equal(true); pm.expect(pm.cookies.has('none')).to.equal(false);"
        " pm.expect(pm.cookies.toObject()).to.eql({sid: 'abc123', theme: 'dark'});"
        " pm.expect(postman.getResponseCookie('sid').httpOnly).to.equal(true);"
        " pm.expect(responseCookies.length).to.equal(2); });");
    EXPECT_EQ(describe(r.assertions), "[cookies passed]");
}

// A script that throws outside pm.test, the one error it must give, and the tests that were
// reported before it stopped.
struct ErrorCase {
    const char *script;
    const char *error;
    std::vector<std::string> assertions;  // names reported before the error
};

TEST(ScriptErrors, ThrowsOutsideTestsAreScriptErrors) {
    // An error ends the script where it is thrown: 'before' is reported and 'after' is not, and a
    // syntax error means nothing ran at all. Errors read as type and message, but a thrown string
    // stands alone, as in "plain". A call of something that is no function names the path that was
    // called, such as pm.response.json2, where there is one. skipRequest is no function here
    // because these runs use the test event.
    const ErrorCase cases[] = {
        {"pm.test('before', function () {}); pm.expect(1).to.equal(2); pm.test('after', function () {});",
         "AssertionError: expected 1 to equal 2", {"before"}},
        {"pm.test('x', function () {}); undefinedFunction();", "ReferenceError: undefinedFunction is not defined", {"x"}},
        {"var a = ;", "SyntaxError: unexpected token in expression: ';'", {}},
        {"var q; q();", "TypeError: q is not a function", {}},
        {"var x = 1;\n  pm.response.json2(1, 2);", "TypeError: pm.response.json2 is not a function", {}},
        {"({}).foo();", "TypeError: not a function", {}},
        {"let z = z + 1;", "ReferenceError: Cannot access 'z' before initialization", {}},
        {"const c = 1; c = 2;", "TypeError: Assignment to constant variable.", {}},
        {"throw new TypeError('bad');", "TypeError: bad", {}},
        {"throw 'plain';", "plain", {}},
        {"pm.execution.skipRequest();", "TypeError: pm.execution.skipRequest is not a function", {}},

    };
    for (const auto &c : cases) {
        ScriptRun run;
        ScriptResult r = run.go(c.script);
        // Exactly one error is needed before errors[0] may be read.
        ASSERT_EQ(r.errors.size(), 1u) << c.script << "\n" << describe(r.assertions);
        EXPECT_EQ(r.errors[0], c.error) << c.script;
        std::vector<std::string> names;
        for (const auto &a : r.assertions) names.push_back(a.name);
        EXPECT_EQ(names, c.assertions) << c.script;
    }
}

// A caught error reads in node's words at every `catch (e) {` of the
// script, and only there: texts, comments, templates and regular
// expressions that spell one are left as written.
TEST(ScriptErrors, CaughtErrorsReadInNodesWordsWhereverTheCatchIs) {
    ScriptRun run;
    // The catch inside ${ } is code within a template and must be handled, while the same words in
    // the template's text around it must stay. The fourth line throws a caught error again, so a
    // second catch must still find the right message. The first result starts with
    // "ReferenceError:" because the script uses String(err); the second uses outer.message, which
    // has no type in front.
    ScriptResult r = run.go(
        "var s = 'catch (e) {', t = `catch (e) { ${ (function () { try { u1; } catch (e) { return e.message; } })() } }`;\n"
        "var re = /catch (e) {/; // catch (e) {\n"
        "/* catch (e) { */ try { u2; } catch(err){ pm.test(String(err), function () {}); }\n"
        "try { try { null.k; } catch ( inner ) { throw inner; } } catch (outer) { pm.test(outer.message, function () {}); }\n"
        "pm.test(s + '|' + t + '|' + re.source, function () {});");
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(describe(r.assertions), "[ReferenceError: u2 is not defined passed]"
                                      "[Cannot read properties of null (reading 'k') passed]"
                                      "[catch (e) {|catch (e) { u1 is not defined }|catch (e) { passed]");
}

// The run has no send_request set, yet the callback is still called, with res undefined;
// res.json() then throws the second error. Both errors end up as console lines of level error, and
// neither the script nor the tests already reported count as failed.
TEST(ScriptErrors, ThrowsInTimersAndSendRequestCallbacksFailNothingAsInNewman) {
    ScriptRun run;
    ScriptResult r = run.go(
        "setTimeout(function () { throw new Error('in timer'); }, 0); pm.test('t', function () {});"
        "pm.sendRequest('http://127.0.0.1:1/', function (err, res) { pm.test('cb', function () {}); res.json(); });");
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(describe(r.assertions), "[t passed][cb passed]");
    std::vector<std::string> lines;
    // Level and text are joined, so one comparison covers both and the order of the lines.
    for (const auto &c : r.console) lines.push_back(c.level + " " + c.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"error Error: in timer",
                                               "error TypeError: Cannot read properties of undefined (reading 'json')"}));
}

// The same kind of mistake reads differently by place: inside pm.test the assertion holds only the
// message, without the "TypeError:" that a script error starts with.
TEST(ScriptErrors, ErrorInCallbackOfPmTestIsAFailedAssertionNotAScriptError) {
    ScriptRun run;
    ScriptResult r = run.go("pm.test('t', function () { null.x; });\n"
                            "pm.test('u', function () {\n  var jsonData = {};\n  jsonData.forEach(function () {});\n});");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(describe(r.assertions),
              "[t failed: Cannot read properties of null (reading 'x')][u failed: jsonData.forEach is not a function]");
}

// Arguments are joined with single spaces and objects are written as node prints them, with spaces
// inside the brackets and single quotes around nested strings. A string passed directly has no
// quotes, and an error prints as type and message without its stack.
TEST(ScriptConsole, LinesKeepLevelAndFormatting) {
    ScriptRun run;
    ScriptResult r = run.go(
        "console.log('a', 1, {b: [1, 'x']}, null, undefined); console.warn('w'); console.error(new Error('e'));"
        "console.info(pm.response.json());");
    ASSERT_EQ(r.console.size(), 4u);
    EXPECT_EQ(r.console[0].level, "log");
    EXPECT_EQ(r.console[0].text, "a 1 { b: [ 1, 'x' ] } null undefined");
    EXPECT_EQ(r.console[1].level, "warn");
    EXPECT_EQ(r.console[1].text, "w");
    EXPECT_EQ(r.console[2].level, "error");
    EXPECT_EQ(r.console[2].text, "Error: e");
    EXPECT_EQ(r.console[3].text, "{ a: { b: [ 10, 20 ] }, name: 'x' }");
}

// tests is used twice but warns once, and the warnings come in the order of first use. Comparing
// the whole list also shows that nothing else is logged.
TEST(ScriptConsole, LegacyGlobalsWarnOncePerScriptAsNewmanDoes) {
    ScriptRun run;
    ScriptResult r = run.go("tests.a = 1; tests.b = 2; postman.setNextRequest('x'); var n = responseCode.code;");
    std::vector<std::string> lines;
    for (const auto &c : r.console) lines.push_back(c.level + " " + c.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "warn Using \"tests\" is deprecated. Use \"pm.test()\" instead.",
                         "warn Using \"postman.setNextRequest\" is deprecated. Use \"pm.execution.setNextRequest()\" instead.",
                         "warn Using \"responseCode\" is deprecated. Use \"pm.response.code\" instead.",
                     }));
}

TEST(ScriptVariables, ScopesKeepJsonTypesAndResolveInNewmanOrder) {
    ScriptRun run;
    // Values go in as JSON text, so "\"global\"" is a string and "3" is a number. The name shadow
    // stands in four scopes with different values, so the one the script reads tells which scope
    // wins.
    run.scopes.globals.set("g", "\"global\"");
    run.scopes.globals.set("shadow", "\"from globals\"");
    run.scopes.collection.set("shadow", "\"from collection\"");
    run.scopes.environment.set("shadow", "\"from environment\"");
    run.scopes.environment.set("host", "\"example.test\"");
    run.scopes.environment.set("count", "3");
    run.scopes.data.set("shadow", "\"from data\"");
    run.scopes.data.set("n", "5");
    // Iteration data wins for shadow until the script sets a local value. pm.variables.replaceIn
    // looks through all scopes, but pm.environment.replaceIn only through its own, so {{n}}, which
    // is in the data, stays as written there. Inner placeholders are resolved first:
    // {{host.{{one}}}} becomes {{host.test}} and then nested. The legacy setter turns 7 into the
    // string '7', and the legacy environment object does not see num because it was copied before
    // the script set it.
    ScriptResult r = run.go(R"(
        pm.test('resolution', function () {
            pm.expect(pm.variables.get('shadow')).to.equal('from data');
            pm.expect(pm.variables.get('g')).to.equal('global');
            pm.expect(pm.iterationData.get('n')).to.equal(5);
            pm.variables.set('shadow', 'local');
            pm.expect(pm.variables.get('shadow')).to.equal('local');
            pm.expect(pm.variables.has('nothing')).to.equal(false);
            pm.expect(pm.environment.get('nothing')).to.equal(undefined);
            pm.expect(pm.variables.toObject()).to.deep.equal({g: 'global', shadow: 'local', host: 'example.test', count: 3, n: 5});
        });
        pm.environment.set('num', 42);
        pm.environment.set('obj', {a: [1, true]});
        pm.environment.set('str', 'text');
        pm.collectionVariables.set('c', false);
        pm.globals.unset('g');
        pm.test('types', function () {
            pm.expect(pm.environment.get('num')).to.equal(42);
            pm.expect(pm.environment.get('obj')).to.deep.equal({a: [1, true]});
            pm.expect(pm.environment.has('str')).to.equal(true);
            pm.expect(pm.globals.has('g')).to.equal(false);
        });
        pm.test('replaceIn', function () {
            pm.environment.set('one', 'test');
            pm.environment.set('host.test', 'nested');
            pm.expect(pm.variables.replaceIn('{{host}}/{{n}}/{{missing}}')).to.equal('example.test/5/{{missing}}');
            pm.expect(pm.environment.replaceIn('{{host.{{one}}}}')).to.equal('nested');
            pm.expect(pm.environment.replaceIn('{{n}}')).to.equal('{{n}}');
            pm.expect(pm.variables.replaceIn('{{$guid}}')).to.match(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
            pm.expect(Number(pm.variables.replaceIn('{{$randomInt}}'))).to.be.within(0, 1000);
            pm.expect(pm.variables.replaceIn('{{$timestamp}}')).to.match(/^\d{10}$/);
            pm.expect(pm.variables.replaceIn('{{$isoTimestamp}}')).to.match(/^\d{4}-\d\d-\d\dT/);
        });
        postman.setEnvironmentVariable('legacy', 7);
        postman.setGlobalVariable('lg', 'v');
        pm.test('legacy', function () {
            pm.expect(postman.getEnvironmentVariable('legacy')).to.equal('7');
            pm.expect(environment.host).to.equal('example.test');
            pm.expect(environment.count).to.equal(3);
            pm.expect(environment.num).to.equal(undefined);  // a snapshot taken when the script began
            pm.expect(data.n).to.equal(5);
            pm.expect(globals.shadow).to.equal('from globals');
        });
    )");
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    for (const auto &a : r.assertions) EXPECT_TRUE(a.passed) << a.name << ": " << a.error;
    // Four tests are in the script; the count shows that it ran to its end, as the loop above
    // would also pass on an empty list.
    EXPECT_EQ(r.assertions.size(), 4u);
    // The changes must have reached the scope objects outside the engine with their JSON types: 42
    // stays a number, an object becomes compact JSON, and the legacy value is a quoted string.
    EXPECT_EQ(*run.scopes.local.get("shadow"), "\"local\"");
    EXPECT_EQ(*run.scopes.environment.get("num"), "42");
    EXPECT_EQ(*run.scopes.environment.get("obj"), "{\"a\":[1,true]}");
    EXPECT_EQ(*run.scopes.environment.get("str"), "\"text\"");
    EXPECT_EQ(*run.scopes.environment.get("legacy"), "\"7\"");
    EXPECT_EQ(*run.scopes.collection.get("c"), "false");
    EXPECT_EQ(*run.scopes.globals.get("lg"), "\"v\"");
    // get() returns null for a name that is not set, which is how the unset of g is seen here.
    EXPECT_EQ(run.scopes.globals.get("g"), nullptr);
    // untouched scopes stay as they were
    EXPECT_EQ(*run.scopes.data.get("shadow"), "\"from data\"");
}

TEST(ScriptVariables, ReplaceInTakesTheRunsDynamicVariablesWhenGiven) {
    ScriptRun run;
    // Returning false means the name is not known here, and the lookup goes on: {{$timestamp}}
    // still gets a built-in value, and {{$nothing}}, which nobody knows, stays as written. The
    // fixed guid shows that this function is asked before the built-in one.
    run.ctx.dynamic_variable = [](const std::string &name, std::string &value) {
        if (name != "$randomSemver" && name != "$guid") return false;
        value = name == "$guid" ? "fixed-guid" : "1.2.3";
        return true;
    };
    ScriptResult r = run.go(
        "pm.test('dynamic', function () { pm.expect(pm.variables.replaceIn('{{$guid}} {{$randomSemver}} {{$nothing}}'))"
        ".to.equal('fixed-guid 1.2.3 {{$nothing}}'); pm.expect(pm.variables.replaceIn('{{$timestamp}}')).to.match(/^\\d+$/); });");
    EXPECT_EQ(describe(r.assertions), "[dynamic passed]");
}

// Both calls must empty the scope objects outside the engine, and each only its own: one uses the
// current form for the environment, the other the legacy form for the globals.
TEST(ScriptVariables, ClearAndLegacyClearEmptyTheirScope) {
    ScriptRun run;
    run.scopes.environment.set("a", "1");
    run.scopes.globals.set("b", "2");
    ScriptResult r = run.go("pm.environment.clear(); postman.clearGlobalVariables();");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_TRUE(run.scopes.environment.items().empty());
    EXPECT_TRUE(run.scopes.globals.items().empty());
}

// Finds a value by JSON pointer, for example /url/query/0/key. The result is null when the path
// leads nowhere, and otherwise belongs to the document, so it must not be used after that is
// freed.
yyjson_val *at(yyjson_val *root, const char *pointer) { return yyjson_ptr_get(root, pointer); }
// Gives "(none)" for a missing value or one that is not a string, so a wrong path shows as a
// readable mismatch instead of a null pointer passed on.
std::string str(yyjson_val *v) { return v && yyjson_is_str(v) ? yyjson_get_str(v) : "(none)"; }

TEST(ScriptRequest, PreRequestChangesAreWrittenBack) {
    ScriptRun run("prerequest");
    // The reads come first and check the request as given; the changes after them are checked
    // outside the script, in the JSON that run() writes back to ctx.request_json.
    ScriptResult r = run.go(R"(
        pm.test('reads', function () {
            pm.expect(pm.request.url.toString()).to.equal('http://{{host}}/items?a=1');
            pm.expect(pm.request.url.getHost()).to.equal('{{host}}');
            pm.expect(pm.request.url.getPath()).to.equal('/items');
            pm.expect(pm.request.method).to.equal('GET');
            pm.expect(pm.request.headers.get('accept')).to.equal('*/*');
            pm.expect(pm.request.url.query.get('a')).to.equal('1');
        });
        pm.request.headers.add({key: 'X-Added', value: 'yes'});
        pm.request.headers.upsert({key: 'Accept', value: 'application/json'});
        pm.request.url.query.add({key: 'b', value: '2'});
        pm.request.url.query.remove('a');
        pm.request.method = 'post';
        pm.request.body = {mode: 'raw', raw: '{"x":1}'};
    )");
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    ASSERT_EQ(r.assertions.size(), 1u);
    EXPECT_TRUE(r.assertions[0].passed) << r.assertions[0].error;
    yyjson_doc *doc = yyjson_read(run.ctx.request_json.data(), run.ctx.request_json.size(), 0);
    ASSERT_TRUE(doc) << run.ctx.request_json;
    yyjson_val *root = yyjson_doc_get_root(doc);
    // The script set 'post' in lower case; the method is written back in capitals.
    EXPECT_EQ(str(at(root, "/method")), "POST");
    // The raw URL must follow the changes made to the query list: a was removed and b added, which
    // leaves ?b=2. {{host}} must survive, as it is resolved later than this.
    EXPECT_EQ(str(at(root, "/url/raw")), "http://{{host}}/items?b=2");
    EXPECT_EQ(str(at(root, "/url/query/0/key")), "b");
    EXPECT_EQ(yyjson_arr_size(at(root, "/url/query")), 1u);
    // upsert changes the existing Accept header in place, so it keeps index 0, and X-Added follows
    // at 1 although it was added before the upsert.
    EXPECT_EQ(str(at(root, "/header/0/value")), "application/json");
    EXPECT_EQ(str(at(root, "/header/1/key")), "X-Added");
    EXPECT_EQ(str(at(root, "/body/raw")), "{\"x\":1}");
    yyjson_doc_free(doc);
}

// A URL string, as the run engine hands it over, is read into its parts.
TEST(ScriptRequest, AUrlStringIsReadIntoItsParts) {
    ScriptRun run("prerequest");
    // Has every part a URL can carry, along with a parameter y that has no equals sign. Such a
    // parameter gets the value null and not an empty string, which is how toString() can write it
    // back as plain y.
    run.ctx.request_json = R"({"method":"GET","url":"https://u:p@{{host}}:8443/a/b?x=1&y#h","header":[]})";
    ScriptResult r = run.go(R"(
        pm.test('parts', function () {
            var u = pm.request.url;
            pm.expect([u.protocol, u.host, u.port, u.path, u.hash, u.auth]).to.eql(
                ['https', ['{{host}}'], '8443', ['a', 'b'], 'h', {user: 'u', password: 'p'}]);
            pm.expect(u.query.all()).to.eql([{key: 'x', value: '1'}, {key: 'y', value: null}]);
            pm.expect(u.toString()).to.equal('https://u:p@{{host}}:8443/a/b?x=1&y#h');
        });
    )");
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(describe(r.assertions), "[parts passed]");
    // Compares the text itself, since merely reading url as parts must not count as a change.
    EXPECT_EQ(run.ctx.request_json, R"({"method":"GET","url":"https://u:p@{{host}}:8443/a/b?x=1&y#h","header":[]})")
        << "an unchanged request is not written back";
}

TEST(ScriptRequest, BodyOffersPostmansMethodsAndStaysPlainData) {
    ScriptRun run("prerequest");
    run.ctx.request_json =
        R"({"method":"POST","url":"http://a.test/x","body":{"mode":"urlencoded","urlencoded":[{"key":"a","value":"1"}]}})";
    // upsert finds the existing key a and replaces its value in place, so a stays first with the
    // value 3 and b comes second.
    ScriptResult r = run.go(
        "pm.test('form', function () { pm.expect(pm.request.body.urlencoded.get('a')).to.equal('1'); });"
        "pm.request.body.urlencoded.add({key: 'b', value: '2'});"
        "pm.request.body.urlencoded.upsert({key: 'a', value: '3'});");
    EXPECT_EQ(describe(r.assertions), "[form passed]");
    yyjson_doc *doc = yyjson_read(run.ctx.request_json.data(), run.ctx.request_json.size(), 0);
    ASSERT_TRUE(doc) << run.ctx.request_json;
    yyjson_val *root = yyjson_doc_get_root(doc);
    EXPECT_EQ(str(at(root, "/body/urlencoded/0/value")), "3");
    EXPECT_EQ(str(at(root, "/body/urlencoded/1/key")), "b");
    // The body must hold just its two members, mode and urlencoded. A larger count would mean that
    // helpers offered to the script had slipped into the JSON.
    EXPECT_EQ(yyjson_obj_size(at(root, "/body")), 2u) << run.ctx.request_json;
    yyjson_doc_free(doc);

    ScriptRun raw("prerequest");
    raw.ctx.request_json = R"({"method":"POST","url":"http://a.test/x","body":{"mode":"raw","raw":"old"}})";
    // update() with a string replaces the raw text and keeps the mode. The quotes in it are plain
    // characters of the body, not part of the request's own JSON.
    r = raw.go("pm.test('raw', function () { pm.expect(pm.request.body.toString()).to.equal('old');"
               " pm.expect(pm.request.body.isEmpty()).to.equal(false); });"
               "pm.request.body.update('{\"new\":true}');");
    EXPECT_EQ(describe(r.assertions), "[raw passed]");
    doc = yyjson_read(raw.ctx.request_json.data(), raw.ctx.request_json.size(), 0);
    ASSERT_TRUE(doc) << raw.ctx.request_json;
    root = yyjson_doc_get_root(doc);
    EXPECT_EQ(str(at(root, "/body/mode")), "raw");
    EXPECT_EQ(str(at(root, "/body/raw")), "{\"new\":true}");
    // The URL was given as a string and the script never touched it; once a request is written
    // back, it is an object with the text under raw.
    EXPECT_EQ(str(at(root, "/url/raw")), "http://a.test/x");
    yyjson_doc_free(doc);
}

TEST(ScriptRequest, UntouchedRequestIsLeftAsGiven) {
    ScriptRun run("prerequest");
    // The two spaces after the comma are deliberate. Parsing the request and writing it again
    // would lose them, so the comparison below proves that the given text was left alone.
    run.ctx.request_json = R"({"method":"GET",  "url":"http://a.test/x"})";
    ScriptResult r = run.go("var u = pm.request.url.toString(); pm.variables.set('u', u);");
    EXPECT_TRUE(r.errors.empty());
    EXPECT_EQ(run.ctx.request_json, R"({"method":"GET",  "url":"http://a.test/x"})");
    EXPECT_EQ(*run.scopes.local.get("u"), "\"http://a.test/x\"");
}

TEST(ScriptFlow, SetNextRequestAndSkipRequest) {
    // Three flags tell apart what a script may say about the flow: set means a next request was
    // chosen, null_next that it was chosen as null, and skip that this request is not to be sent.
    struct Case {
        const char *event;
        const char *script;
        bool set, null_next, skip;
        const char *next;
    };
    // With null, set and null_next are both true and next is empty, which differs from never
    // having chosen. Of two calls the last one wins, whichever of the two names was used: 'a' and
    // then 'id-2' gives id-2.
    const Case cases[] = {
        {"test", "pm.execution.setNextRequest('Login');", true, false, false, "Login"},
        {"test", "postman.setNextRequest(null);", true, true, false, ""},
        {"test", "postman.setNextRequest('a'); pm.execution.setNextRequest('id-2');", true, false, false, "id-2"},
        {"test", "pm.test('no flow', function () {});", false, false, false, ""},
        {"prerequest", "pm.execution.skipRequest(); pm.variables.set('after', 1);", false, false, true, ""},
    };
    for (const auto &c : cases) {
        ScriptRun run(c.event);
        ScriptResult r = run.go(c.script);
        EXPECT_TRUE(r.errors.empty()) << c.script << ": " << r.errors[0];
        EXPECT_EQ(r.next_request_set, c.set) << c.script;
        EXPECT_EQ(r.next_request_null, c.null_next) << c.script;
        EXPECT_EQ(r.next_request, c.next) << c.script;
        EXPECT_EQ(r.skip_request, c.skip) << c.script;
        // Only the last case tries to set this variable, and it does so after skipRequest(). The
        // call must therefore end the script there, and do so without reporting an error.
        EXPECT_EQ(run.scopes.local.get("after"), nullptr) << "the script ends at skipRequest()";
    }
}

TEST(ScriptFlow, ExecutionLocationNamesTheFoldersAndTheEventsItem) {
    ScriptRun run;
    // The path goes from the outermost folder to the request itself. The event's item is the
    // folder Users, as for a script that is attached to a folder but runs for a request in it, so
    // current differs from the last name in the path.
    run.ctx.item_path = {"Admin", "Users", "Get item"};
    run.ctx.event_item_name = "Users";
    ScriptResult r = run.go(
        "pm.test('location', function () { pm.expect(Array.from(pm.execution.location)).to.eql(['Admin', 'Users', 'Get item']);"
        " pm.expect(pm.execution.location.current).to.equal('Users'); });");
    EXPECT_EQ(describe(r.assertions), "[location passed]");
    // With neither the path nor the event's item set, current falls back to the name of the
    // request that ScriptRun gives, 'Get item'.
    ScriptRun plain;
    r = plain.go("pm.test('default', function () { pm.expect(pm.execution.location.current).to.equal('Get item'); });");
    EXPECT_EQ(describe(r.assertions), "[default passed]");
}

TEST(ScriptSendRequest, CallbackSeesTheLoopbackResponseBeforeTheResultIsFinal) {
    testsupport::HttpServer server;
    ScriptRun run;
    std::vector<std::string> sent;
    // Stands in for the run engine's sender and notes each request it is given. False together
    // with a text in error is what the script's callback receives as err; true means that out has
    // been filled in.
    run.ctx.send_request = [&](const std::string &request_json, int64_t, ScriptResponse &out, std::string &error) {
        sent.push_back(request_json);
        yyjson_doc *doc = yyjson_read(request_json.data(), request_json.size(), 0);
        yyjson_val *root = yyjson_doc_get_root(doc);
        // A request arrives as a JSON string when the script passed just a URL, and as an object
        // otherwise. The URL is copied into a std::string because the text belongs to the
        // document, which is freed on the next line.
        std::string url = yyjson_is_str(root) ? yyjson_get_str(root) : str(yyjson_obj_get(root, "url"));
        yyjson_doc_free(doc);
        std::string prefix = server.url("");
        if (url.compare(0, prefix.size(), prefix) != 0) {
            error = "could not connect";
            return false;
        }
        httplib::Client client("127.0.0.1", server.port());
        // What is left after the prefix is the path, here /json, which is what the client wants
        // once it has the host and port.
        auto res = client.Get(url.substr(prefix.size()).c_str());
        if (!res) {
            error = "transfer failed";
            return false;
        }
        out.code = res->status;
        out.reason = "OK";
        out.body = res->body;
        for (const auto &h : res->headers) out.headers.emplace_back(h.first, h.second);
        return true;
    };
    // The server's port is not known beforehand, so its URL is put into the script text here.
    // Inside the callback pm.response must still be the canned 404, while res is the 200 from the
    // server.
    std::string script = "pm.sendRequest('" + server.url("/json") + R"(', function (err, res) {
            pm.test('sent', function () {
                pm.expect(err).to.equal(null);
                pm.expect(res.code).to.equal(200);
                pm.expect(res.json().a.b[1]).to.equal(20);
                pm.expect(pm.response.code).to.equal(404);
            });
            pm.environment.set('from_callback', res.json().name);
        });
        pm.sendRequest({url: 'http://127.0.0.2:1/x', method: 'POST'}, function (err, res) {
            pm.test('failed transfer', function () { pm.expect(err.message).to.equal('could not connect'); });
        });
        pm.test('sync first', function () {});
    )";
    ScriptResult r = run.go(script);
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    // The script's own code runs to its end before any callback, so 'sync first' leads although it
    // stands last. The callbacks follow in the order the requests were made.
    EXPECT_EQ(describe(r.assertions), "[sync first passed][sent passed][failed transfer passed]");
    ASSERT_EQ(sent.size(), 2u);
    // A URL alone is passed on as a quoted JSON string, and an object as it was written, with its
    // keys in the same order.
    EXPECT_EQ(sent[0], "\"" + server.url("/json") + "\"");
    EXPECT_EQ(sent[1], R"({"url":"http://127.0.0.2:1/x","method":"POST"})");
    // Checks the pointer before it is dereferenced below. It also shows that run() waits for the
    // callbacks, since only the callback sets this variable.
    ASSERT_TRUE(run.scopes.environment.get("from_callback"));
    EXPECT_EQ(*run.scopes.environment.get("from_callback"), "\"x\"");
}

TEST(ScriptLimits, EndlessLoopTimesOutAndTheRunGoesOn) {
    ScriptLimits limits;
    limits.timeout_ms = testsupport::scaled_ms(200);  // whole scripts run slowly under valgrind
    auto rt = make_runtime(limits);
    {
        ScriptRun run;
        // What was reported before the loop must survive the timeout. The script runs on a runtime
        // of its own, so the short limit does not touch the shared one.
        ScriptResult r = run.go("pm.test('before', function () {}); while (true) {}", *rt);
        EXPECT_EQ(r.errors, std::vector<std::string>{runner::kSyncTimeout});
        EXPECT_EQ(describe(r.assertions), "[before passed]");
    }
    {
        ScriptRun run;
        // pm.test catches what its function throws, so this checks that a timeout gets past it: it
        // is a script error, and the unfinished test is not reported as failed.
        ScriptResult r = run.go("pm.test('loop', function () { for (;;) {} });", *rt);
        EXPECT_EQ(r.errors, std::vector<std::string>{runner::kSyncTimeout}) << "the interrupt is not catchable";
        EXPECT_TRUE(r.assertions.empty());
    }
    {
        ScriptRun run;
        // Here the script's own code ends at once and only the timer keeps it alive, so the other
        // timeout message is due.
        ScriptResult r = run.go("setInterval(function () { pm.environment.set('tick', 1); }, 1);", *rt);
        EXPECT_EQ(r.errors, std::vector<std::string>{runner::kAsyncTimeout});
    }
    ScriptRun run;
    // The same runtime must still work after three timeouts, pm.response included.
    ScriptResult r = run.go("pm.test('after', function () { pm.response.to.have.status(404); });", *rt);
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(describe(r.assertions), "[after passed]");
}

TEST(ScriptLimits, TimeoutCoversEverythingTheScriptsCodeRuns) {
    ScriptLimits limits;
    limits.timeout_ms = testsupport::scaled_ms(200);  // whole scripts run slowly under valgrind
    auto rt = make_runtime(limits);
    // The expected error tells in which phase the time ran out. Code of the script itself, and
    // work done right after it such as reading the tests object or the request, gives the sync
    // error; timers, promises and async functions give the async one. The timer of 60 seconds
    // shows that the wait is cut off at the limit and does not last until the timer is due.
    const struct Case {
        const char *what, *script, *error;
    } cases[] = {
        {"a getter of the legacy tests object",
         "tests['kept'] = true; Object.defineProperty(tests, 'spin', {enumerable: true, get: function () { for (;;) {} }});",
         runner::kSyncTimeout},
        {"handing back pm.request", "pm.request.auth = {toJSON: function () { for (;;) {} }};", runner::kSyncTimeout},
        {"a promise chain", "Promise.resolve().then(function spin() { Promise.resolve().then(spin); for (;;) {} });",
         runner::kAsyncTimeout},
        {"an async loop", "(async function () { for (;;) await null; })();", runner::kAsyncTimeout},
        {"a timer", "setTimeout(function () { pm.test('late', function () {}); }, 60000);", runner::kAsyncTimeout},
        {"describing what was thrown",
         "var e = new Error('x'); Object.defineProperty(e, 'message', {get: function () { for (;;) {} }}); throw e;",
         runner::kSyncTimeout},
        {"describing what a timer threw",
         "setTimeout(function () { throw {toString: function () { for (;;) {} }}; }, 0);", runner::kAsyncTimeout},
    };
    for (const Case &c : cases) {
        // Uses the prerequest event so that there is a request to hand back, which the toJSON case
        // depends on.
        ScriptRun run("prerequest");
        ScriptResult r = run.go(c.script, *rt);
        EXPECT_EQ(r.errors, std::vector<std::string>{c.error}) << c.what;
        EXPECT_TRUE(r.assertions.empty()) << c.what << ": a script that timed out hands back no legacy tests";
        // The request must be byte for byte the one given, not a half-changed one.
        EXPECT_EQ(run.ctx.request_json, kRequest) << c.what << ": ... and no request";
        // Nothing the script left queued runs in the next one.
        ScriptRun next;
        // Runs on the same runtime straight after the timeout. A leftover timer or promise from
        // the script before would show up here as an extra assertion or an error. The legacy entry
        // shows that the tests object works again too.
        ScriptResult after = next.go("pm.test('after', function () {}); tests['legacy'] = 1;", *rt);
        EXPECT_TRUE(after.errors.empty()) << c.what << ": " << after.errors[0];
        EXPECT_EQ(describe(after.assertions), "[after passed][legacy passed]") << c.what;
    }
}

TEST(ScriptLimits, ALibraryCutOffWhileItLoadedLoadsAfreshForTheNextScript) {
    ScriptLimits limits;
    limits.timeout_ms = 1000;  // the next script loads chai, slow under valgrind
    auto rt = make_runtime(limits);
    // The time runs out while the libraries load (together they take some
    // milliseconds); on a machine slow enough to run out in the loop, this
    // shows nothing but fails nothing either.
    ScriptRun cut;
    // The loop uses up 999 of the 1000 ms, which leaves about one for lodash and chai, both needed
    // here for the first time on this new runtime. The timeout should thus hit a library that is
    // only half loaded.
    ScriptResult r = cut.go("var t = Date.now(); while (Date.now() - t < 999) {} _.range(1); pm.expect(1);", *rt);
    EXPECT_EQ(r.errors, std::vector<std::string>{runner::kSyncTimeout});
    ScriptRun next;
    // The lodash check throws by itself and does not use pm.expect, so a broken chai cannot make
    // it look as if lodash had failed.
    r = next.go("pm.test('lodash', function () { if (_.range(2).length !== 2) throw new Error('no lodash'); });"
                "pm.test('chai', function () { pm.expect(2).to.equal(2); pm.response.to.have.status(404); });",
                *rt);
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(describe(r.assertions), "[lodash passed][chai passed]");
}

TEST(ScriptLimits, StopInterruptsARunningScript) {
    // Declared before the runtime that gets its address, and so destroyed after it.
    std::atomic<int> stop{0};
    ScriptLimits limits;
    limits.stop = &stop;
    auto rt = make_runtime(limits);
    // The signal arrives while the script runs: when it looks up {{$signal}}.
    const char *const signal = "pm.variables.replaceIn('{{$signal}}');";
    // The three scripts are stopped in different places: in a plain loop, while only a long timer
    // is pending, and in a loop inside pm.test, whose catch must not swallow the stop.
    for (std::string script : {std::string("pm.test('before', function () {}); ") + signal + " for (;;) {}",
                               std::string("pm.test('before', function () {}); ") + signal +
                                   " setTimeout(function () {}, 60000);",
                               std::string("pm.test('before', function () {}); pm.test('loop', function () { ") +
                                   signal + " for (;;) {} });"}) {
        // Cleared before each run, because the callback left it at SIGINT in the run before.
        stop = 0;
        ScriptRun run;
        // Only the side effect matters: looking up the name raises the flag at a known point,
        // after 'before' has been reported. It returns false, as it has no value to give.
        run.ctx.dynamic_variable = [&stop](const std::string &name, std::string &) {
            if (name == "$signal") stop = SIGINT;
            return false;
        };
        ScriptResult r = run.go(script, *rt);
        // The flag tells a stop apart from a timeout, and the error list must hold that one reason
        // only.
        EXPECT_TRUE(r.interrupted) << script;
        EXPECT_EQ(r.errors, std::vector<std::string>{runner::kInterrupted}) << script;
        EXPECT_EQ(describe(r.assertions), "[before passed]") << script;
    }
    // Once the flag is cleared, the same runtime must take scripts again and not remember the
    // stop.
    stop = 0;
    ScriptRun run;
    ScriptResult r = run.go("pm.test('after', function () {});", *rt);
    EXPECT_FALSE(r.interrupted);
    EXPECT_EQ(describe(r.assertions), "[after passed]");
}

TEST(ScriptLimits, WhatScriptsHandOverCountsAgainstOneLimitForTheRun) {
    const std::string limit_error =
        "scripts went past the run's limit of 1 MiB for console lines, test names, variable values and "
        "pm.sendRequest bodies";
    const struct Case {
        const char *what, *script;
        bool fails;
    } cases[] = {
        {"console lines", "for (var i = 0; i < 100; i++) console.log('x'.repeat(65536));", true},
        {"test names", "for (var i = 0; i < 100; i++) pm.test('x'.repeat(65536) + i, function () {});", true},
        {"failed tests' errors",
         "for (var i = 0; i < 100; i++) pm.test('t' + i, function () { throw new Error('x'.repeat(65536)); });", true},
        {"thrown errors", "throw 'x'.repeat(2 << 20);", true},
        {"variable values", "for (var i = 0; i < 100; i++) pm.environment.set('k' + i, 'x'.repeat(65536));", true},
        {"a pm.sendRequest body",
         "pm.sendRequest({url: 'http://127.0.0.1:1/', method: 'POST', body: {mode: 'raw', raw: 'x'.repeat(2 << 20)}});",
         true},
        {"a catch does not hide it", "try { console.log('x'.repeat(2 << 20)); } catch (e) {} pm.test('after', function () {});",
         true},
        {"a value replaced or unset counts no more",
         "for (var i = 0; i < 100; i++) { pm.environment.set('same', 'x'.repeat(65536));"
         " pm.globals.set('gone', 'x'.repeat(65536)); pm.globals.unset('gone'); pm.variables.set('c' + i, 'x'.repeat(65536));"
         " pm.variables.clear(); }",
         false},
    };
    for (const Case &c : cases) {
        // A new runtime for each case, because the count goes on from script to script on the same
        // runtime and would carry over.
        ScriptLimits limits;
        limits.kept_bytes = 1u << 20;
        auto rt = make_runtime(limits);
        ScriptRun run;
        bool sent = false;
        // Notes whether a request got as far as being sent. A body over the limit must be refused
        // before that.
        run.ctx.send_request = [&sent](const std::string &, int64_t, ScriptResponse &, std::string &) {
            sent = true;
            return false;
        };
        ScriptResult r = run.go(c.script, *rt);
        // Adds up what is really held outside the engine after the run, independently of the
        // runtime's own count. Names count as well as values.
        size_t kept = 0;
        for (const auto &l : r.console) kept += l.text.size();
        for (const auto &a : r.assertions) kept += a.name.size() + a.error.size();
        for (const auto &e : r.errors) kept += e.size();
        for (const auto &v : run.scopes.environment.items()) kept += v.first.size() + v.second.size();
        EXPECT_LE(kept, 1u << 20) << c.what;
        EXPECT_FALSE(sent) << c.what;
        if (c.fails) {
            // The limit must be the only error, also in the row where the script catches it and
            // carries on.
            EXPECT_EQ(r.errors, std::vector<std::string>{limit_error}) << c.what;
        } else {
            EXPECT_TRUE(r.errors.empty()) << c.what << ": " << r.errors[0];
        }
        // Each of the large tests takes more than 65536 bytes with its name, and 16 times 65536 is
        // already the whole limit, so at most 15 can fit. Comparing c.what with an empty string
        // makes a failure print the name of the case.
        EXPECT_EQ(r.assertions.size() < 16 ? "" : c.what, std::string()) << "no more than fits";
        // The run goes on: a script within what is left passes.
        ScriptRun next;
        ScriptResult after = next.go("pm.test('small', function () {});", *rt);
        EXPECT_TRUE(after.errors.empty()) << c.what << ": " << after.errors[0];
        EXPECT_EQ(describe(after.assertions), "[small passed]") << c.what;
    }
}

TEST(ScriptLimits, MemoryAndStackLimitsAreScriptErrors) {
    ScriptLimits limits;
    limits.memory_bytes = 64u << 20;
    auto rt = make_runtime(limits);
    {
        ScriptRun run;
        // Keeps each array reachable, so nothing can be reclaimed and the memory must run out.
        ScriptResult r = run.go("var a = []; for (;;) a.push(new Array(100000).fill(1.5));", *rt);
        EXPECT_EQ(r.errors, std::vector<std::string>{"script exceeded the memory limit"});
    }
    {
        ScriptRun run;
        // Doubling a string can end in more than one way, so only the number of errors is fixed
        // here and not the text.
        ScriptResult r = run.go("var s = 'x'; for (;;) s = s + s;", *rt);
        ASSERT_EQ(r.errors.size(), 1u);
    }
    {
        ScriptRun run;
        // The + 1 after the call means that each call still has work to do when the inner one
        // returns, so every level needs its own stack frame.
        ScriptResult r = run.go("function f(n) { return f(n + 1) + 1; } f(0);", *rt);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0], "RangeError: Maximum call stack size exceeded");
    }
    ScriptRun run;
    // Needs lodash and chai, so it shows that the runtime has memory and stack to work with again
    // after both limits were hit.
    ScriptResult r = run.go("pm.test('still works', function () { pm.expect(_.range(3)).to.eql([0, 1, 2]); });", *rt);
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(describe(r.assertions), "[still works passed]");
}

TEST(ScriptIsolation, ReplacingConsoleOrTimersOrBuiltinsLeavesTheNextScriptWorking) {
    ScriptRun first;
    // A script may replace these names for itself, and its own test must see the null. The
    // property on Object.prototype then shows up on ordinary objects, also while the next script
    // is prepared.
    ScriptResult r = first.go("console = null; setTimeout = null; Object.prototype.polluted = 1; "
                              "pm.test('own', function () { pm.expect(console).to.equal(null); });");
    EXPECT_EQ(describe(r.assertions), "[own passed]");
    ScriptRun second;
    // Uses just what the first script set to null. The timer's test comes last because it runs
    // after the script's own code.
    r = second.go("console.log('still here'); setTimeout(function () { pm.test('timer', function () {}); }, 0);"
                  "pm.test('response', function () { pm.response.to.have.status(404); });");
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(describe(r.assertions), "[response passed][timer passed]");
    ASSERT_EQ(r.console.size(), 1u);
    EXPECT_EQ(r.console[0].text, "still here");
    ScriptRun cleanup;
    // Later tests use the same shared runtime, so the added property is removed again.
    cleanup.go("delete Object.prototype.polluted;");
}

TEST(ScriptIsolation, HostileValuesEndInErrorsNotCrashes) {
    ScriptRun run;
    // 200000 arrays inside each other would exhaust the stack of a parser that recurses without a
    // limit. The script must get an error it can catch instead.
    run.response.body = std::string(200000, '[') + std::string(200000, ']');
    // The nested object is built in a loop, which needs no deep stack; the trouble starts only
    // when set() has to turn it into JSON. That happens inside pm.test, so both failures are
    // assertions and the script itself has no error.
    ScriptResult r = run.go("pm.test('deep', function () { pm.response.json(); });"
                            "var o = {}; for (var i = 0; i < 100000; i++) o = {o: o};"
                            "pm.test('stringify', function () { pm.environment.set('deep', o); });");
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    ASSERT_EQ(r.assertions.size(), 2u);
    EXPECT_FALSE(r.assertions[0].passed);
    EXPECT_FALSE(r.assertions[1].passed);
    // A value that could not be turned into JSON must leave no trace in the scope.
    EXPECT_EQ(run.scopes.environment.get("deep"), nullptr);
    // Sets the text directly from outside, past the conversion that stopped the script, so that
    // the next script has such a value to read.
    run.scopes.environment.set("deep", std::string(200000, '[') + std::string(200000, ']'));
    r = run.go("pm.test('read', function () { pm.expect(pm.environment.get('deep')).to.be.a('string'); });");
    EXPECT_EQ(describe(r.assertions), "[read passed]") << "a value too deep to parse reads as its text";
}

TEST(ScriptIsolation, ScriptsDoNotSeeEachOthersVariablesOrTheBridge) {
    ScriptRun first;
    // Leaves behind a variable, a function and a legacy test entry, one for each kind of thing the
    // second script then looks for.
    first.go("var mine = 1; function helper() {} tests['t'] = true;");
    ScriptRun second;
    // typeof gives 'undefined' for a name that does not exist instead of throwing, so each check
    // fails on its own terms. native and module are names that scripts must not be able to reach,
    // whichever script runs first.
    ScriptResult r = second.go(
        "pm.test('isolated', function () { pm.expect(typeof mine).to.equal('undefined'); "
        "pm.expect(typeof helper).to.equal('undefined'); pm.expect(Object.keys(tests)).to.eql([]); "
        "pm.expect(typeof native).to.equal('undefined'); pm.expect(typeof module).to.equal('undefined'); });");
    EXPECT_TRUE(r.errors.empty()) << r.errors[0];
    EXPECT_EQ(describe(r.assertions), "[isolated passed]");
}

}  // namespace
