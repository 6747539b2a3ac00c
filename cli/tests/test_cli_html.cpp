// The HTML report of `apiclient run` opened in headless Chromium: the page
// after its script ran (--dump-dom) shows the counts, a failed assertion's
// message and the requests' URLs, escapes the run's texts, folds long bodies,
// draws its charts, and logs no script error.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "cli_fixture.h"
#include "servers.h"

using clitest::CliTest;
using clitest::Outcome;
using testsupport::HttpServer;

namespace {

// The first executable "chromium" on PATH, or "".
std::string find_chromium() {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/chromium";
        start = end + 1;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class RunHtml : public CliTest {
protected:
    HttpServer server;

    // The DOM of the page once its script ran; stderr gets Chromium's log,
    // the page's console messages among it.
    Outcome open_in_chromium(const std::string &chromium, const std::string &page) {
        std::vector<std::string> args = {"30", chromium, "--headless", "--disable-gpu", "--disable-quic",
                                         "--no-first-run", "--disable-background-networking",
                                         "--disable-component-update", "--disable-sync",
                                         "--user-data-dir=" + dir.file("chromium-profile"), "--enable-logging=stderr",
                                         "--v=0"};
        if (geteuid() == 0) args.push_back("--no-sandbox");  // Chromium refuses its sandbox to root
        args.push_back("--dump-dom");
        args.push_back("file://" + page);
        // Its config and crash files stay in the test's directory too.
        clitest::Options options;
        options.set_env.emplace("HOME", dir.file(""));
        return clitest::run_process("/usr/bin/timeout", args, options);
    }
};

TEST_F(RunHtml, ChromiumShowsTheCountsTheFailureAndTheUrlsWithNoScriptError) {
    std::string chromium = find_chromium();
    if (chromium.empty()) GTEST_SKIP() << "no chromium on PATH (scripts/install-deps.sh installs it)";
    std::string long_body(3000, 'z');
    std::string collection = write("c.postman_collection.json", R"js({"info": {"name": "pages </script><b>x</b>"},
        "item": [
          {"name": "echo", "request": {"method": "POST", "url": ")js" + server.url("/echo?q=1") + R"js(",
            "header": [{"key": "Authorization", "value": "Bearer hidden-token"}],
            "body": {"mode": "raw", "raw": ")js" + long_body + R"js("}},
           "event": [{"listen": "test", "script": {"exec": [
             "console.log('line \u2028 of <script>');",
             "pm.test('is 200', () => pm.response.to.have.status(200));",
             "pm.test('is 418', () => pm.response.to.have.status(418));"]}}]},
          {"name": "plain </script><b>y</b>", "request": {"url": ")js" + server.url("/status/200") + R"js("}}]})js");
    std::string page = dir.file("out/report.html");
    Outcome run = cli({"run", collection, "-r", "htmlextra", "--reporter-htmlextra-export", page, "--no-history"});
    ASSERT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err.find("no reporter"), std::string::npos) << run.err;

    Outcome o = open_in_chromium(chromium, page);
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string &dom = o.out;
    EXPECT_NE(dom.find("id=\"count-requests\">2<"), std::string::npos) << dom;
    EXPECT_NE(dom.find("id=\"count-passed\">1<"), std::string::npos);
    EXPECT_NE(dom.find("id=\"count-failed\">1<"), std::string::npos);
    EXPECT_NE(dom.find("id=\"count-assertions\">2<"), std::string::npos);
    EXPECT_NE(dom.find("id=\"count-assertions-failed\">1<"), std::string::npos);
    EXPECT_NE(dom.find("expected response to have status code 418 but got 200"), std::string::npos);
    // Each URL on the requests tab, the failed one on the failures tab too.
    EXPECT_EQ(count(dom, server.url("/echo?q=1") + "</span>"), 2u);
    EXPECT_EQ(count(dom, server.url("/status/200") + "</span>"), 1u);
    // The run's texts are text, not markup; the secret is masked as in the JSON report.
    EXPECT_NE(dom.find("pages &lt;/script&gt;&lt;b&gt;x&lt;/b&gt;"), std::string::npos);
    EXPECT_EQ(dom.find("<b>x</b>"), std::string::npos);
    EXPECT_NE(dom.find("<th>Authorization</th><td>***</td>"), std::string::npos);
    EXPECT_NE(dom.find("of &lt;script&gt;"), std::string::npos);
    // The long request body is folded.
    EXPECT_NE(dom.find("<details><summary>Request body (3000 bytes)</summary>"), std::string::npos);
    // The script ran to its end and drew both charts: the two slices' legend
    // and one bar per request.
    EXPECT_NE(dom.find("data-drawn=\"yes\""), std::string::npos);
    EXPECT_EQ(dom.find("data-errors=\""), std::string::npos);
    EXPECT_EQ(count(dom, "<rect "), 4u);
    EXPECT_EQ(count(dom, "<path "), 2u);
    EXPECT_EQ(o.err.find("CONSOLE"), std::string::npos) << o.err;
}

}  // namespace
