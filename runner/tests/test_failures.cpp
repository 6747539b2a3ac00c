// What fails a request and how the reports tell it: each kind of failure
// through the JSON and JUnit reports, and a request that fails inside the
// engine (memory running out at any of its allocations) failing alone while
// the run goes on and reports every other request.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "process.h"
#include "runner_fixture.h"

namespace {

// The nth allocation of this thread from now throws std::bad_alloc; 0: none.
thread_local long t_fail_in = 0;

}  // namespace

// The replacements pair malloc with free; GCC takes a delete of what new
// gave for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void *operator new(std::size_t size) {
    if (t_fail_in > 0 && --t_fail_in == 0) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }

namespace {

using runnertest::postman;
using runnertest::RunnerTest;
using testsupport::Json;

class Failures : public RunnerTest {};

std::string item(const std::string &name, const std::string &url, const std::string &test = "",
                 const std::string &method = "GET", const std::string &raw = "") {
    std::string body = raw.empty() ? "" : R"(,"body":{"mode":"raw","raw":")" + raw + R"("})";
    std::string events = test.empty() ? "" : R"(,"event":[{"listen":"test","script":{"exec":[")" + test + R"("]}}])";
    return R"({"name":")" + name + R"(","id":"id-)" + name + R"(","request":{"method":")" + method + R"(","url":")" +
           url + R"(")" + body + "}" + events + "}";
}

// Variables a holds 8 {{b}}, b 8 {{c}} ... h 8 {{i}}: a text of {{a}} would
// grow past the bound of an expansion.
runner::Assignments bomb_variables() {
    runner::Assignments vars;
    for (char v = 'a'; v < 'i'; ++v) {
        std::string value;
        for (int k = 0; k < 8; ++k) value += std::string("{{") + static_cast<char>(v + 1) + "}}";
        vars.emplace_back(std::string(1, v), value);
    }
    vars.emplace_back("i", "0123456789");
    return vars;
}

// One request of each kind of failure, and one that passes: each reaches
// the JSON report with its kind and newman's layout of its failure, and the
// JUnit report as newman's error or failure.
TEST_F(Failures, EachKindReachesTheReports) {
    testsupport::BoundPort refused;
    std::string items = "[" + item("fine", "{{base}}/rec") + "," + item("transfer", refused.url("/")) + "," +
                        item("status", "{{base}}/rec?status=404") + "," +
                        item("assertion", "{{base}}/rec", "pm.test('two', () => pm.expect(1).to.eql(2));") + "," +
                        item("script", "{{base}}/rec", "throw new Error('boom');") + "," +
                        item("input", "{{base}}/rec", "", "POST", "{{a}}") + "]";
    runner::RunOptions o;
    o.fail_on_status = true;
    o.env_vars = bomb_variables();
    runner::RunReport report = run(postman(server.url(""), items), o);
    ASSERT_EQ(report.results.size(), 6u);

    struct Case {
        const char *name;
        runner::FailureKind kind;
        const char *at, *error_name;  // of its failure in the JSON report ("" when it passed)
        bool request_error;           // the JSON report's requestError
        const char *junit;            // tests failures errors, and a failure's type
    } cases[] = {
        {"fine", runner::FailureKind::none, "", "", false, "0 0 0"},
        {"transfer", runner::FailureKind::transfer, "request", "Error", true, "0 0 1"},
        {"status", runner::FailureKind::status, "request", "StatusError", false, "1 1 0 StatusFailure"},
        {"assertion", runner::FailureKind::assertion, "assertion:0 in test-script", "AssertionError", false,
         "1 1 0 AssertionFailure"},
        {"script", runner::FailureKind::script, "test-script", "Error", false, "0 0 1"},
        {"input", runner::FailureKind::input, "request", "Error", true, "0 0 1"},
    };
    Json json(runner::json_report(report));
    testsupport::write_text(dir.file("r.xml"), runner::junit_report(report));
    clitest::Outcome junit = clitest::run_process(
        "/usr/bin/env", {"python3", "-c", R"(import sys, xml.etree.ElementTree as ET
for suite in ET.parse(sys.argv[1]).getroot().findall('testsuite'):
    types = [f.get('type') for f in suite.iter('failure')]
    print(suite.get('name'), suite.get('tests'), suite.get('failures'), suite.get('errors'), *types)
)",
                         dir.file("r.xml")});
    ASSERT_EQ(junit.status, 0) << junit.err;
    std::string junit_lines = junit.out;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const runner::RequestResult &r = report.results[i];
        ASSERT_EQ(r.name, c.name);
        EXPECT_STREQ(runner::failure_kind_name(r.kind), runner::failure_kind_name(c.kind)) << r.error;
        EXPECT_EQ(r.passed, c.kind == runner::FailureKind::none);
        std::string at = "/run/executions/" + std::to_string(i);
        if (c.kind == runner::FailureKind::none)
            EXPECT_TRUE(yyjson_is_null(json.at((at + "/kind").c_str())));
        else
            EXPECT_EQ(json.str((at + "/kind").c_str()), runner::failure_kind_name(c.kind));
        EXPECT_EQ(json.at((at + "/requestError").c_str()) != nullptr, c.request_error);
        std::string found_at, found_name;
        size_t failures = 0;
        yyjson_arr_iter it = yyjson_arr_iter_with(json.at("/run/failures"));
        for (yyjson_val *f; (f = yyjson_arr_iter_next(&it));)
            if (std::string(yyjson_get_str(yyjson_ptr_get(f, "/source/name"))) == c.name) {
                ++failures;
                found_at = yyjson_get_str(yyjson_obj_get(f, "at"));
                found_name = yyjson_get_str(yyjson_ptr_get(f, "/error/name"));
            }
        EXPECT_EQ(failures, *c.at ? 1u : 0u);
        EXPECT_EQ(found_at, c.at);
        EXPECT_EQ(found_name, c.error_name);
        EXPECT_NE(junit_lines.find(std::string(c.name) + " " + c.junit + "\n"), std::string::npos) << junit_lines;
    }
    EXPECT_EQ(yyjson_get_uint(json.at("/run/stats/requests/failed")), 2u);  // the transfer's and the input's
}

// Memory runs out at the 1st, 2nd, 3rd ... allocation of the middle
// request (from its start to its verdict) until one round has it pass: it
// fails alone, on its input, and the run goes on and reports the two others.
// (No scripts: the script engine keeps its own failures.)
TEST_F(Failures, ARequestThatThrowsFailsAloneAndTheRunReportsTheRest) {
    std::string items = "[" + item("before", "{{base}}/rec?n={{n}}") + "," +
                        item("middle", "{{base}}/rec?n={{n}}", "", "POST", "{\\\"n\\\":\\\"{{n}}\\\"}") + "," +
                        item("after", "{{base}}/rec") + "]";
    std::string file = write("c.json", postman(server.url(""), items));

    class Faulty : public runner::RunObserver {  // allocates nothing: what it throws would leave the run
    public:
        void request_started(const runner::RequestResult &r) override {
            if (r.name == "middle") t_fail_in = at;
        }
        void request_finished(const runner::RequestResult &r) override {
            if (r.name == "middle") hit = t_fail_in == 0, t_fail_in = 0;
        }
        long at = 0;
        bool hit = false;
    };
    long rounds = 0;
    size_t failed = 0;
    for (long n = 1; n < 100000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of the middle request failing");
        Faulty faulty;
        faulty.at = n;
        runner::RunOptions o;
        o.file = file;
        o.env_vars = {{"n", "7"}};
        o.captures = {{"got", "name"}};
        runner::RunReport report = runner::run_collection(o, faulty);
        ++rounds;
        ASSERT_EQ(report.results.size(), 3u);
        EXPECT_TRUE(report.results[0].passed) << report.results[0].error;
        EXPECT_TRUE(report.results[2].passed) << report.results[2].error;
        const runner::RequestResult &middle = report.results[1];
        EXPECT_EQ(middle.name, "middle");
        Json json(runner::json_report(report));
        EXPECT_EQ(yyjson_arr_size(json.at("/run/executions")), 3u);
        if (!faulty.hit) {
            EXPECT_TRUE(middle.passed) << middle.error;
            break;
        }
        if (middle.passed) continue;  // a failure the engine lives with
        ++failed;
        EXPECT_STREQ(runner::failure_kind_name(middle.kind), "input");
        EXPECT_EQ(middle.error, "out of memory");
        EXPECT_EQ(json.str("/run/executions/1/requestError/message"), "out of memory");
        if (HasFailure()) break;
    }
    EXPECT_GT(rounds, 10);
    EXPECT_GT(failed, 10u);
}

}  // namespace
