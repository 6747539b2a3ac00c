// import-postman and export-postman as a process, and the demo's collection
// run against the example API.
#include <chrono>
#include <string>
#include <thread>

#include "cli_fixture.h"

using clitest::CliTest;
using clitest::FailsWith;
using clitest::Outcome;
using testsupport::Json;

namespace {

// Drives the built program through its Postman import, its export and a whole run, and judges each
// by exit status, stderr and the files it leaves in the test's directory. Import writes the
// program's own collection format and export reads it, so the round trip hands one command's
// output to the next. This collection puts one request two folders deep with its url as an object,
// and one at the top level with its url as a string, so both depths and both url forms go through
// the importer.
const char *const kPostman = R"({
    "info": {"name": "shop", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
    "item": [
        {"name": "Admin", "item": [{"name": "Users", "item": [
            {"name": "create", "request": {
                "method": "POST",
                "header": [{"key": "Content-Type", "value": "application/json"}],
                "body": {"mode": "raw", "raw": "{\"name\":\"ada\"}"},
                "url": {"raw": "{{base}}/users"}}}]}]},
        {"name": "health", "request": {"method": "GET", "url": "{{base}}/health"}}
    ]})";

using InterchangeCli = CliTest;

// The exporter gets the file that the importer wrote, so a field dropped on import cannot come
// back on export. The status assertions stop the test before a file that was not written is
// parsed.
TEST_F(InterchangeCli, ImportThenExportKeepsTheRequests) {
    std::string postman = write("shop.postman_collection.json", kPostman);
    std::string collection = dir.file("shop.json");
    Outcome imported = cli({"import-postman", postman, "-o", collection});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_NE(imported.err.find("imported 2 requests"), std::string::npos) << imported.err;
    Json file(testsupport::read_text(collection));
    EXPECT_EQ(file.str("/version"), "1.0.0");
    // Nested folders are joined into one path: Admin holding Users becomes Admin/Users. The export
    // below splits it again, which is why the request is found at /item/0/item/0/item/0.
    EXPECT_EQ(file.str("/requests/0/folder"), "Admin/Users");
    EXPECT_EQ(file.str("/requests/0/name"), "create");
    EXPECT_EQ(file.str("/requests/0/method"), "POST");
    EXPECT_EQ(file.str("/requests/0/url"), "{{base}}/users");
    EXPECT_EQ(file.str("/requests/0/headers/Content-Type"), "application/json");
    EXPECT_EQ(file.str("/requests/1/folder"), "");

    std::string back = dir.file("back.postman_collection.json");
    Outcome exported = cli({"export-postman", collection, "--output", back});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.err.find("exported 2 requests"), std::string::npos) << exported.err;
    EXPECT_EQ(clitest::lines(exported.err).size(), 1u) << exported.err;
    Json again(testsupport::read_text(back));
    EXPECT_NE(again.str("/info/schema").find("/json/collection/v2.1.0/collection.json"), std::string::npos);
    // A flat export of the two requests would also have two entries here, so the names below tell
    // whether the folder was rebuilt.
    EXPECT_EQ(yyjson_arr_size(again.at("/item")), 2u);
    EXPECT_EQ(again.str("/item/0/name"), "Admin");
    EXPECT_EQ(again.str("/item/0/item/0/item/0/name"), "create");
    EXPECT_EQ(again.str("/item/0/item/0/item/0/request/method"), "POST");
    EXPECT_EQ(again.str("/item/1/name"), "health");

    // An auth kind that the format has no place for is named.
    std::string odd = write("odd.json", R"({"requests":[{"name":"a","auth":{"type":"jwt"}},{"name":"b","auth":{"type":"bearer"}}]})");
    // Of the two auth settings in this file only jwt is counted; bearer passes without a notice,
    // hence the 1.
    exported = cli({"export-postman", odd, "-o", back});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.err.find("apiclient: 1 auth setting of a kind the Postman format has no place for not written"),
              std::string::npos)
        << exported.err;
}

// What the collection file has no place for is named once per kind, with
// how many; the collection's variables can be written as an environment file.
TEST_F(InterchangeCli, ImportNamesWhatItLeavesOut) {
    // The counts expected below are those of these sample files, so a change to a sample means new
    // numbers here.
    const std::string real = APICLIENT_SOURCE_DIR "/../shared/data/postman-real/";
    std::string collection = dir.file("c.json");
    Outcome o = cli({"import-postman", real + "brightspace-test-data-setup.v2.1.json", "-o", collection});
    ASSERT_EQ(o.status, 0) << o.err;
    // The whole of stderr is compared, so one notice more, or the same ones in another order,
    // fails the test.
    EXPECT_EQ(clitest::lines(o.err),
              (std::vector<std::string>{
                  "imported 47 requests from '" + real + "brightspace-test-data-setup.v2.1.json' into '" + collection + "'",
                  "apiclient: 28 collection variables not kept; --variables-out FILE writes them as an environment file",
                  "apiclient: 43 scripts (pre-request and test) not kept"}));

    o = cli({"import-postman", real + "postman-hackernews.v2.1.json", "-o", collection});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("apiclient: 5 bodies of GET, COPY, HEAD, PURGE or UNLOCK requests not kept (Postman does not "
                         "send them)"),
              std::string::npos)
        << o.err;

    o = cli({"import-postman", real + "docusign-rooms.v2.1.json", "-o", collection});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("apiclient: 271 saved responses not kept"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("apiclient: 89 protocolProfileBehavior settings not kept"), std::string::npos) << o.err;

    // --variables-out writes the enabled ones; --env reads them back.
    std::string postman = write("p.json", "\xEF\xBB\xBF" R"({"variable":[{"key":"base","value":"http://h"},)"
                                          R"({"key":"off","value":"x","disabled":true},{"key":"n","value":5},{"value":"no key"}],)"
                                          R"("item":[{"name":"r","request":{"url":"{{base}}/x"}}]})");
    // Of the four variables in p.json, off is disabled and one has no key, which leaves base and
    // n. The byte order mark in front of the JSON must not stop the import.
    std::string vars = dir.file("vars.json");
    o = cli({"import-postman", postman, "-o", collection, "--variables-out", vars});
    ASSERT_EQ(o.status, 0) << o.err;
    // With --variables-out the notice on variables not kept gives way to the one that names the
    // file; the two skipped variables are not mentioned.
    EXPECT_EQ(clitest::lines(o.err), (std::vector<std::string>{"imported 1 requests from '" + postman + "' into '" +
                                                                   collection + "'",
                                                               "apiclient: wrote 2 collection variables to '" + vars + "'"}));
    // An exact text match: the keys keep their order, and 5 stays a number instead of becoming a
    // string.
    EXPECT_EQ(testsupport::read_text(vars), R"({"base":"http://h","n":5})");
    o = cli({"import-postman", postman, "-o", collection, "--variables-out", dir.file("no/dir/v.json")});
    EXPECT_EQ(o.status, 3);
    EXPECT_NE(o.err.find("cannot write the collection variables to"), std::string::npos) << o.err;
}

// Most cases name out as their output, and its known text must still be there after each one. A
// command that opened its output before it had read and parsed its input would empty the file and
// fail here.
TEST_F(InterchangeCli, FailuresLeaveTheOutputFileAsItWas) {
    std::string out = write("out.json", "precious");
    std::string broken = write("broken.json", "{\"item\":[");
    // Status 3 stands for a file that could not be read, parsed or written, 2 for a command line
    // that lacks an argument.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string fragment;
    } cases[] = {
        {{"import-postman", dir.file("missing.json"), "-o", out}, 3, "api_import_postman: could not read"},
        {{"import-postman", broken, "-o", out}, 3, "api_import_postman: invalid JSON in '" + broken + "'"},
        {{"import-postman", write("arr.json", "[]"), "-o", out}, 3, "api_import_postman: root must be JSON object"},
        {{"export-postman", dir.file("missing.json"), "-o", out}, 3, "api_collection_load: could not read"},
        {{"export-postman", broken, "-o", out}, 3, "api_collection_load: invalid JSON in '" + broken + "'"},
        {{"import-postman", write("ok.json", kPostman), "-o", dir.file("no/dir/out.json")}, 3,
         "api_collection_save: failed to write to"},
        {{"import-postman", broken}, 2, "missing --output"},
        {{"export-postman"}, 2, "missing IN"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(FailsWith(cli(c.args), c.status, c.fragment)) << ::testing::PrintToString(c.args);
        EXPECT_EQ(testsupport::read_text(out), "precious");
    }
}

// The demo's collection and environment against the example API: the login
// token and the new user's id are captured and used by later requests.
TEST_F(InterchangeCli, DemoCollectionPassesAgainstTheExampleApi) {
    std::string port_file = dir.file("port");
    clitest::Background api(EXAMPLE_API_PATH, {"--port-file", port_file});
    std::string port;
    // Waits at most 400 times 25 ms, 10 seconds, and gives up early if the server process ends.
    for (int i = 0; i < 400 && api.running(); ++i) {
        port = testsupport::read_text(port_file);
        // The newline marks the number as complete. Without this check a half-written file could
        // yield 43 for port 43210.
        if (!port.empty() && port.back() == '\n') break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The loop also ends on a timeout or a dead server, so the complete number is checked for once
    // more before pop_back, which must not run on an empty string.
    ASSERT_FALSE(port.empty() || port.back() != '\n') << "example-api did not start";
    port.pop_back();

    Outcome o = cli({"run", APICLIENT_SOURCE_DIR "/examples/collection.json", "--env",
                     APICLIENT_SOURCE_DIR "/examples/env.json", "--set", "base=http://127.0.0.1:" + port,
                     "--reporter", "json", "--reporter-json-export", dir.file("demo.json")});
    EXPECT_EQ(o.status, 0) << o.err;
    Json report(testsupport::read_text(dir.file("demo.json")));
    EXPECT_EQ(report.str("/collection/info/name"), "Example API");
    EXPECT_EQ(yyjson_get_uint(report.at("/run/stats/requests/total")), 6u) << o.out;
    EXPECT_EQ(yyjson_get_uint(report.at("/run/outcome/failed")), 0u) << o.out;
    // Every request tests its response; the token and the new user's id
    // that the scripts keep reach the later requests.
    EXPECT_EQ(yyjson_get_uint(report.at("/run/stats/assertions/total")), 12u) << o.out;
    EXPECT_EQ(yyjson_get_uint(report.at("/run/stats/assertions/failed")), 0u) << o.out;
    // The URL as sent, the id that a script kept in it.
    EXPECT_EQ(report.str("/run/executions/4/url").rfind("http://127.0.0.1:" + port + "/users/", 0), 0u)
        << report.str("/run/executions/4/url");
    // The prefix check would accept /users/{{id}} too; this one makes sure that the variable was
    // replaced.
    EXPECT_EQ(report.str("/run/executions/4/url").find("{{"), std::string::npos) << report.str("/run/executions/4/url");
}

}  // namespace
