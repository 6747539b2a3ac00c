// The run's summary figures and its JSON and JUnit reports, and the
// reports as they are written while a run goes on.
#include <gtest/gtest.h>

#include "bound_port.h"
#include "json_doc.h"
#include "process.h"
#include "runner.h"
#include "runner_fixture.h"
#include "utf8.h"
#include "util.h"

namespace {

using testsupport::Json;

// Checks the summary against timings worked out by hand, and both report writers against one
// made-up run; no request is sent. This helper builds a passed result with a measured time, and
// sample() sets the remaining fields on top of it. The JSON report is read back with yyjson and
// the JUnit report with Python's XML parser, so the tests look at parsed values and not at layout.
// Both report tests share sample(), so a change to it shifts the expected counts in each.
runner::RequestResult timed(double ms) {
    runner::RequestResult r;
    r.passed = true;
    r.timing.present = true;
    r.timing.total_ms = ms;
    return r;
}

TEST(Summary, MedianAndP95AgainstKnownTimings) {
    // Most rows are unsorted, so the figures can't rely on the order of the results. The p95 is
    // the value at rank ceil(0.95 * n), counted from 1: for {10, 40, 20, 30} that is ceil(3.8) =
    // 4, giving 40, while the median is the mean of 20 and 30.
    struct Case {
        std::vector<double> times;
        double median, p95, min, max;
    } cases[] = {
        {{5}, 5, 5, 5, 5},
        {{4, 1}, 2.5, 4, 1, 4},  // even count: the mean of the two middle values
        {{3, 1, 2}, 2, 3, 1, 3},
        {{10, 40, 20, 30}, 25, 40, 10, 40},
        // 20 values 1..20: nearest rank ceil(0.95 * 20) = 19.
        {{20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 10.5, 19, 1, 20},
        // 21 values: rank ceil(19.95) = 20.
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}, 11, 20, 1, 21},
        {{0.25, 0.75}, 0.5, 0.75, 0.25, 0.75},
    };
    for (const Case &c : cases) {
        runner::RunReport report;
        for (double t : c.times) report.results.push_back(timed(t));
        // It counts as a request but not as a timed one. If its zero time were taken in, the
        // minimum of the first row would be 0 instead of 5.
        runner::RequestResult untimed;  // a request whose transfer never ran
        report.results.push_back(untimed);
        runner::Stats s = runner::summarize(report);
        EXPECT_EQ(s.timed, c.times.size());
        EXPECT_EQ(s.requests, c.times.size() + 1);
        EXPECT_DOUBLE_EQ(s.median_ms, c.median) << c.times.size();
        EXPECT_DOUBLE_EQ(s.p95_ms, c.p95) << c.times.size();
        EXPECT_DOUBLE_EQ(s.min_ms, c.min);
        EXPECT_DOUBLE_EQ(s.max_ms, c.max);
    }
}

// Two iterations of one request: the first with a passing, a failing and a
// skipped assertion and a script error; the second passing.
runner::RunReport sample() {
    runner::RunReport report;
    report.title = "Shop & co";
    report.source = "shop.json";
    report.iterations = 2;
    runner::RequestResult a = timed(12.5);
    a.folder = "Cart/Items";
    a.name = "add <one>";
    a.id = "r1";
    a.method = "POST";
    a.url = "{{base}}/cart";
    a.status = 201;
    // timed() marks its result as passed, so the failing request has to take that back.
    a.passed = false;
    // The fields are name, passed, skipped and error. "later" has passed false and skipped true,
    // which checks that a skipped assertion is not also counted as a failure.
    a.assertions = {{"status is 201", true, false, ""},
                    {"has id", false, false, "expected undefined to be a number"},
                    {"later", false, true, ""}};
    a.script_errors = {{"test", "ReferenceError: x is not defined"}};
    a.console = {{"log", "hello"}};
    a.error = "assertion 'has id' failed: expected undefined to be a number";
    runner::RequestResult b = timed(3);
    b.folder = "Cart/Items";
    b.name = "add <one>";
    b.method = "POST";
    b.url = "{{base}}/cart";
    b.status = 201;
    b.iteration = 1;
    b.assertions = {{"status is 201", true, false, ""}};
    report.results = {a, b};
    return report;
}

TEST(Reports, JsonHasAssertionsScriptErrorsConsoleAndTheirCounts) {
    Json j(runner::json_report(sample()));
    EXPECT_EQ(yyjson_get_int(j.at("/run/stats/iterations/total")), 2);
    EXPECT_EQ(yyjson_get_uint(j.at("/run/stats/requests/total")), 2u);
    EXPECT_EQ(yyjson_get_uint(j.at("/run/outcome/failed")), 1u);
    EXPECT_EQ(yyjson_get_uint(j.at("/run/stats/assertions/total")), 4u);
    EXPECT_EQ(yyjson_get_uint(j.at("/run/stats/assertions/failed")), 1u);
    EXPECT_EQ(yyjson_get_uint(j.at("/run/outcome/assertionsSkipped")), 1u);
    EXPECT_EQ(yyjson_get_uint(j.at("/run/stats/scripts/failed")), 1u);
    EXPECT_FALSE(yyjson_get_bool(j.at("/run/outcome/interrupted")));
    EXPECT_EQ(yyjson_get_int(j.at("/run/executions/0/cursor/iteration")), 0);
    EXPECT_EQ(yyjson_get_int(j.at("/run/executions/1/cursor/iteration")), 1);
    EXPECT_EQ(j.str("/run/executions/0/assertions/0/assertion"), "status is 201");
    EXPECT_TRUE(!j.at("/run/executions/0/assertions/0/error"));
    EXPECT_EQ(j.str("/run/executions/0/assertions/1/error/message"), "expected undefined to be a number");
    EXPECT_TRUE(yyjson_get_bool(j.at("/run/executions/0/assertions/2/skipped")));
    EXPECT_TRUE(!j.at("/run/executions/0/assertions/2/error"));
    // newman's error name and message, in the execution and in the failures.
    EXPECT_EQ(j.str("/run/executions/0/testScript/0/error/name"), "ReferenceError");
    EXPECT_EQ(j.str("/run/executions/0/testScript/0/error/message"), "x is not defined");
    EXPECT_EQ(j.str("/run/failures/1/error/message"), "x is not defined");
    EXPECT_EQ(j.str("/run/executions/0/console/0/text"), "hello");
    EXPECT_EQ(j.str("/run/executions/0/url"), "{{base}}/cart");
    // Full precision, not the terminal's rounding.
    EXPECT_DOUBLE_EQ(yyjson_get_num(j.at("/run/executions/0/timing/total_ms")), 12.5);
    EXPECT_DOUBLE_EQ(yyjson_get_num(j.at("/run/outcome/responseTimes/median")), 7.75);
}

TEST(Reports, JunitHasOneSuitePerRequestAndOneCasePerAssertion) {
    testsupport::TempDir dir;
    testsupport::write_text(dir.file("r.xml"), runner::junit_report(sample()));
    std::string program = R"(import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.get('name'), root.get('tests'), root.get('failures'), root.get('errors'))
for suite in root.findall('testsuite'):
    print(suite.get('name'), suite.get('tests'), suite.get('failures'), suite.get('errors'), suite.get('skipped'), suite.get('time'))
    for case in suite.findall('testcase'):
        f = case.find('failure')
        print(' ', case.get('name'), case.get('classname'), 'skipped' if case.find('skipped') is not None else
              'ok' if f is None else f.get('type') + ': ' + f.get('message'), sep='|')
    err = suite.find('system-err')
    if err is not None: print('  err:', err.text.strip())
)";
    clitest::Outcome o = clitest::run_process("/usr/bin/env", {"python3", "-c", program, dir.file("r.xml")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              // As newman: a skipped assertion is a case that passed; no "skipped" attribute.
              "Shop & co 2 1 1\n"
              "Cart / Items / add <one> 3 1 1 None 0.013\n"
              " |status is 201|CartItemsAddOne|ok\n"
              " |has id|CartItemsAddOne|AssertionFailure: expected undefined to be a number\n"
              " |later|CartItemsAddOne|ok\n"
              "  err: Iteration: 0\n\n---\ntestScriptError: ReferenceError: x is not defined\n---\n"
              "Cart / Items / add <one> 1 0 0 None 0.003\n"
              " |status is 201|CartItemsAddOne|ok\n");
}

// Text that is not UTF-8 reaches a report from a server through a script:
// a lone surrogate (what QuickJS makes of "\ud800": ED A0 80), a Latin-1
// byte, a sequence cut short. Each report is written, the bad parts as
// U+FFFD.
TEST(Reports, TextThatIsNotUtf8IsWrittenAsReplacementCharacters) {
    struct Case {
        const char *text, *repaired;
    } cases[] = {
        {"a\xED\xA0\x80z", "a\uFFFDz"},              // a lone surrogate: one character
        {"caf\xE9!", "caf\uFFFD!"},                    // Latin-1
        {"\xE2\x82", "\uFFFD"},                        // cut short at the end
        {"\xE2\x82x\xF0\x9F\x98", "\uFFFDx\uFFFD"},  // cut short before a character, and at the end
        {"\xC0\xAF", "\uFFFD\uFFFD"},                  // an overlong form: each byte
        {"\xFF\x80", "\uFFFD\uFFFD"},
        {"ok \xE2\x82\xAC \xF0\x9F\x98\x80", "ok \u20AC \U0001F600"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(util::utf8_repaired(c.text), c.repaired) << c.text;
        runner::RunReport report = sample();
        report.results[0].name = c.text;
        report.results[0].assertions[0].name = c.text;
        report.results[0].console = {{"log", c.text}};
        Json j(runner::json_report(report));
        EXPECT_EQ(j.str("/run/executions/0/item/name"), c.repaired);
        EXPECT_EQ(j.str("/run/executions/0/assertions/0/assertion"), c.repaired);
        EXPECT_EQ(j.str("/run/executions/0/console/0/text"), c.repaired);
        std::string xml = runner::junit_report(report);
        EXPECT_NE(xml.find(std::string("<testcase name=\"") + c.repaired + "\""), std::string::npos) << xml;
        EXPECT_EQ(util::utf8_invalid_at(xml), std::string::npos) << xml;
    }
}

// Spools hold what was appended, byte for byte, through their write buffer
// and past it, with bytes overwritten in both places.
TEST(Reports, SpoolsGiveBackWhatWasAppended) {
    testsupport::TempDir dir;
    for (const std::string &where : {std::string(), dir.path()}) {
        runner::Spool spool(where);
        std::string expected;
        for (int i = 0; i < 300; ++i) {
            std::string piece = std::to_string(i) + ":" + std::string(static_cast<size_t>(i * 7 % 1000), 'a' + i % 26) + "\n";
            EXPECT_EQ(spool.append(piece), expected.size());
            expected += piece;
        }
        spool.overwrite(3, "XYZ");  // long written out to the file
        expected.replace(3, 3, "XYZ");
        spool.overwrite(expected.size() - 2, "!!");  // still in the buffer
        expected.replace(expected.size() - 2, 2, "!!");
        EXPECT_EQ(spool.read(0, 10), expected.substr(0, 10)) << where;
        EXPECT_EQ(spool.read(expected.size() - 70000, 70000), expected.substr(expected.size() - 70000)) << where;
        runner::StringSink all;
        spool.copy_to(all);
        EXPECT_EQ(all.take(), expected) << where;
        EXPECT_EQ(spool.size(), expected.size());
    }
    EXPECT_TRUE(dir.entries().empty()) << "a spool has no name";
}

// The HTML page numbers the requests' iterations when the run began more
// than one, which a page written as the run goes knows only at its end.
TEST(Reports, HtmlNumbersTheIterationsOfARunThatBeganSeveral) {
    for (int begun : {1, 2}) {
        runner::RunReport report = sample();
        report.iterations_run = begun;
        if (begun == 1) report.results.pop_back();
        std::string html = runner::html_report(report);
        EXPECT_EQ(html.find("<small>iteration 1</small>") != std::string::npos, begun == 2) << begun;
        EXPECT_EQ(html.find("<small>iteration 2</small>") != std::string::npos, begun == 2) << begun;
    }
}

class StreamedReports : public runnertest::RunnerTest {};

// A run's reports written as it goes, their parts in unnamed files, are the
// reports of the whole run's results: six iterations of a passing request
// with a long body and console lines, assertions that fail in some
// iterations only, a refused connection, script errors in both scripts.
TEST_F(StreamedReports, AreTheReportsOfTheWholeRun) {
    testsupport::BoundPort refused;
    std::string big = std::string(12000, 'b');
    std::string items =
        "[" +
        runnertest::item("ok", "{{base}}/rec/ok", "console.log('pre', pm.info.iteration)",
                         "pm.test('status', () => pm.response.to.have.status(200)); console.warn('<b>&')") +
        R"(,{"name":"F","item":[)" +
        runnertest::item("alt", "{{base}}/rec/alt", "",
                         "pm.test('odd', () => { if (pm.info.iteration % 2) throw new Error('odd ' + pm.info.iteration); });"
                         "pm.test('bad', () => pm.expect(1).to.equal(2));") +
        "]}," + runnertest::item("down", refused.url("/x"), "console.log('down')", "") + "," +
        runnertest::item("throws", "{{base}}/rec/t", "nothing()", "throw new Error('test fails')") + "," +
        R"({"name":"post","request":{"method":"POST","url":"{{base}}/rec/p","body":{"mode":"raw","raw":")" + big +
        R"("}}}])";
    runner::RunOptions options;
    options.iteration_count = 6;
    options.keep_body_bytes = 65536;
    testsupport::TempDir spools;
    std::unique_ptr<runner::ReportWriter> writers[] = {runner::json_report_writer(spools.path()),
                                                       runner::junit_report_writer(spools.path()),
                                                       runner::html_report_writer(spools.path())};
    runner::Observers observers;
    observers.add(recorder);
    for (auto &w : writers) observers.add(*w);
    runner::RunReport report = run(runnertest::postman(server.url(""), items), options, &observers);
    ASSERT_EQ(report.results.size(), 30u);
    std::string whole[] = {runner::json_report(report), runner::junit_report(report), runner::html_report(report)};
    for (size_t i = 0; i < 3; ++i) {
        runner::StringSink out;
        writers[i]->finish(report, report.stats, out);
        std::string streamed = out.take();
        if (i != 1) {
            EXPECT_GT(streamed.size(), 70000u) << "past the spools' buffers";
        }
        EXPECT_EQ(streamed, whole[i]) << i;
    }
    Json j(whole[0]);
    EXPECT_EQ(yyjson_arr_size(j.at("/run/executions")), 30u);
    EXPECT_EQ(j.str("/run/executions/3/requestError/message").empty(), false);
    EXPECT_NE(whole[1].find("Iteration: 5"), std::string::npos);
    EXPECT_TRUE(spools.entries().empty()) << "the spools have no names";
}

}  // namespace
