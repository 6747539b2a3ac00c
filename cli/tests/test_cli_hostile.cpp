// Hostile inputs of a run, each under an address-space limit of 2 GiB (as a
// small machine or a CI container has): a CSV field of 40,000 digits, a
// variable that expands into itself, a chain of variables that multiplies a
// text past its bound, a lone surrogate from a server's JSON in a test name
// and a console line, 100,000 environment keys. The run ends with both of
// its reports written; what cannot be used at all (a Latin-1 data row, a
// truncated JSON data file) is refused before the first request.
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "servers.h"

using clitest::CliTest;
using clitest::Outcome;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitWorks = false;  // the sanitizer's shadow memory alone is larger than 2 GiB
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSpaceLimitWorks = false;
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

class HostileRun : public CliTest {
protected:
    // apiclient run under prlimit --as=2G (without the limit beside the
    // sanitizers, which check the same runs for memory errors instead).
    Outcome run_limited(std::vector<std::string> args) {
        args.insert(args.begin(), "run");
        args.push_back("--no-history");
        if (!kAddressSpaceLimitWorks) return cli(args);
        args.insert(args.begin(), {"--as=2147483648", "--", APICLIENT_CLI_PATH});
        clitest::Options options;
        options.set_env.emplace("XDG_DATA_HOME", dir.file("xdg"));
        return clitest::run_process("/usr/bin/prlimit", args, options);
    }
};

std::string collection(const std::string &base) {
    std::string chain;  // a holds 8 {{b}}, b 8 {{c}}, ... h 8 {{i}}: 8^8 times i
    for (char v = 'a'; v < 'i'; ++v) {
        std::string value;
        for (int k = 0; k < 8; ++k) value += std::string("{{") + static_cast<char>(v + 1) + "}}";
        chain += std::string(R"({"key":")") + v + R"(","value":")" + value + R"("},)";
    }
    return R"({"info":{"name":"hostile","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
 "variable":[)" + chain + R"({"key":"i","value":"0123456789"},{"key":"x","value":"{{x}}{{x}}{{x}}{{x}}"}],
 "item":[
  {"name":"surrogate","request":{"method":"GET","url":")" + base + R"(/surrogate"},
   "event":[{"listen":"test","script":{"exec":["const a = pm.response.json().a; console.log('got', a); pm.test('name ' + a, () => {});"]}}]},
  {"name":"self","request":{"method":"POST","url":")" + base + R"(/echo","body":{"mode":"raw","raw":"{{x}}"}},
   "event":[{"listen":"test","script":{"exec":["pm.test('sent as written', () => pm.expect(pm.response.json().body).to.eql('{{x}}{{x}}{{x}}{{x}}'));",
     "pm.test('the long field', () => pm.expect(pm.iterationData.get('n').length).to.eql(40000));"]}}]},
  {"name":"bomb","request":{"method":"POST","url":")" + base + R"(/echo","body":{"mode":"raw","raw":"{{a}}"}}}
 ]})";
}

TEST_F(HostileRun, EachRunEndsWithItsReportsWritten) {
    testsupport::HttpServer server(false, [](httplib::Server &s) {
        s.Get("/surrogate", [](const httplib::Request &, httplib::Response &res) {
            res.set_content(R"({"a":"\ud800"})", "application/json");
        });
    });
    std::string coll = write("c.json", collection(server.url("")));
    std::string digits(40000, '9');
    std::string data = write("d.csv", "n,m\n" + digits + ",1\n\"" + digits + "\",2\n");
    std::string env = "{\"values\":[";
    for (int i = 0; i < 100000; ++i) env += (i ? ",{\"key\":\"k" : "{\"key\":\"k") + std::to_string(i) + "\",\"value\":\"v\"}";
    write("env.json", env + "]}");

    for (int round = 0; round < (kAddressSpaceLimitWorks ? 3 : 1); ++round) {
        std::string json = dir.file("r" + std::to_string(round) + ".json");
        std::string xml = dir.file("r" + std::to_string(round) + ".xml");
        Outcome o = run_limited({coll, "-d", data, "-e", dir.file("env.json"), "-r", "cli,json,junit",
                                 "--reporter-json-export", json, "--reporter-junit-export", xml});
        EXPECT_EQ(o.status, 1) << o.err.substr(0, 2000);  // the bomb fails, twice
        EXPECT_EQ(clitest::failure_count(o.out), 2) << o.out.substr(0, 2000);
        EXPECT_NE(o.err.find("variable 'x' refers to itself; '{{x}}' was sent as written"), std::string::npos);

        testsupport::Json report(testsupport::read_text(json));
        EXPECT_EQ(yyjson_get_uint(report.at("/run/stats/requests/total")), 6u);
        EXPECT_EQ(yyjson_get_uint(report.at("/run/stats/assertions/failed")), 0u);
        EXPECT_EQ(report.str("/run/executions/0/assertions/0/assertion"), "name \uFFFD");
        EXPECT_EQ(report.str("/run/executions/0/console/0/text"), "got \uFFFD");
        EXPECT_EQ(report.str("/run/executions/2/error"), "variable 'h' expands the text past 64 MiB");
        Outcome parsed = clitest::parse_xml(xml, "print(root.get('tests'), root.get('failures'), root.get('errors'))\n"
                                                 "print(root.find('testsuite/testcase').get('name'))");
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        EXPECT_EQ(parsed.out, "6 0 2\nname \uFFFD\n");  // six requests; the bomb's two are errors
    }
}

// What cannot be read is refused before the first request, with its place.
TEST_F(HostileRun, UnusableDataFilesAreRefusedBeforeTheFirstRequest) {
    std::string coll = write("c.json", collection("http://127.0.0.1:9"));
    struct Case {
        const char *name, *content, *message;
    } cases[] = {
        {"latin.csv", "n\n1\n\xE9t\xE9\n", "latin.csv', line 3: not UTF-8 (byte 4)"},
        {"cut.json", "[{\"n\":1},", "cut.json': not valid JSON at byte 9: "},
    };
    for (const Case &c : cases) {
        Outcome o = run_limited({coll, "-d", write(c.name, c.content)});
        EXPECT_TRUE(clitest::FailsWith(o, 3, std::string("data file '") + dir.file(c.message))) << c.name;
    }
}

}  // namespace
