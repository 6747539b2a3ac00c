// `apiclient run` as a process where only a process shows the behaviour:
// Ctrl-C during a slow request or a script that does not end.
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process.h"
#include "servers.h"
#include "util.h"

namespace {

using testsupport::Json;

// Each test starts the command line tool as a child process, with its output and reports in files,
// against an HTTP server that lives in the test process. The server's handlers run on other
// threads and tell the test through atomic counters how far the child has got. The order of steps
// matters: wait for the counter, send the signal, reap the child, and then read the files, which
// are final only once the child has ended. Exit status, console text, JSON report and request
// history are then compared with the point at which the signal came.
pid_t spawn(const std::vector<std::string> &args, const std::string &out, const std::string &err,
            const std::string &xdg) {
    return clitest::spawn_to_files(APICLIENT_CLI_PATH, args, out, err, xdg);
}

TEST(RunProcess, InterruptFinishesTheRequestInFlightThenReportsAndExits) {
    // /slow counts the requests it has begun, then answers after 400 ms.
    std::atomic<int> begun{0};
    // The handlers hold a reference to the counter, so it is declared before the server and
    // destroyed after it.
    testsupport::HttpServer server(false, [&begun](httplib::Server &s) {
        s.Get("/slow", [&begun](const httplib::Request &, httplib::Response &res) {
            // Counting before the sleep is what lets the test see a request that is still
            // unanswered.
            ++begun;
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            res.set_content("done", "text/plain");
        });
    });
    testsupport::TempDir dir;
    std::string items;
    // Five items with the signal during the second leave 5 - 2 = 3 not run, the number checked
    // below.
    for (int i = 0; i < 5; ++i)
        items += std::string(i ? "," : "") + R"({"name":"slow)" + std::to_string(i) +
                 R"(","request":{"url":"{{base}}/slow"}})";
    testsupport::write_text(dir.file("c.json"),
                            R"({"info":{"name":"slow"},"variable":[{"key":"base","value":")" + server.url("") +
                                R"("}],"item":[)" + items + "]}");
    // The expected status is 128 plus the signal number: SIGINT is 2 and gives 130, SIGTERM is 15
    // and gives 143.
    struct Case {
        int signal, status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
    for (const Case &c : cases) {
        std::string report = dir.file("report-" + std::to_string(c.signal) + ".json");
        // A separate folder for each signal keeps the history of one case out of the count of the
        // next.
        std::string xdg = dir.file("xdg-" + std::to_string(c.signal));
        // Both cases share the server, so the counter goes back to zero before the child can send
        // anything.
        begun = 0;
        pid_t pid = spawn({"run", dir.file("c.json"), "-r", "cli,json", "--reporter-json-export", report},
                          dir.file("out"), dir.file("err"), xdg);
        ASSERT_GT(pid, 0);
        // Inside the second request.
        for (int i = 0; i < 1000 && begun < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The wait above gives up after 1000 * 10 ms, about 10 s; this stops the test if the
        // second request never came.
        ASSERT_EQ(begun.load(), 2);
        // The handler sleeps 400 ms, so a signal about 100 ms in arrives with the answer still to
        // come.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(pid, c.signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only for a child that exited by itself, so this has to hold
        // before the status is compared.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping";
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::string out = testsupport::read_text(dir.file("out"));
        EXPECT_NE(out.find("interrupted: 3 requests not run"), std::string::npos) << out;
        Json j(testsupport::read_text(report));
        EXPECT_TRUE(yyjson_get_bool(j.at("/run/outcome/interrupted")));
        EXPECT_EQ(yyjson_get_uint(j.at("/run/stats/requests/total")), 2u) << "the request in flight finished";
        // Index 1 is the second request; its 200 shows that the transfer was completed and not cut
        // off.
        EXPECT_EQ(yyjson_get_int(j.at("/run/executions/1/response/code")), 200);
        EXPECT_EQ(yyjson_get_uint(j.at("/run/outcome/notRun")), 3u);
        Json history(testsupport::read_text(xdg + "/apiclient/history.json"));
        EXPECT_EQ(yyjson_arr_size(history.root()), 2u);
        // The history keeps the URL as the collection has it, with the variable not yet replaced.
        EXPECT_EQ(history.str("/0/url"), "{{base}}/slow");
        // The child has been reaped, so the counter can no longer rise and 2 is final.
        EXPECT_EQ(begun.load(), 2) << "no request after the signal";
    }
}

TEST(RunProcess, InterruptEndsAScriptThatDoesNotEndThenReportsAndExits) {
    std::atomic<int> begun{0};
    testsupport::HttpServer server(false, [&begun](httplib::Server &s) {
        // This handler answers at once, so the child moves on to the spinning script without
        // delay.
        s.Get("/count", [&begun](const httplib::Request &, httplib::Response &res) {
            ++begun;
            res.set_content("done", "text/plain");
        });
    });
    testsupport::TempDir dir;
    // The second of four requests spins in its pre-request or its test script.
    struct Case {
        int signal, status;
        const char *listen;
        // The first two fields add up to the four items. A test script runs after its request was
        // sent, so two count and two are left; a pre-request script stops the second request
        // before it is sent, so one counts and three are left.
        size_t requests, not_run;
        int begun;
    } cases[] = {{SIGINT, 130, "test", 2, 2, 2}, {SIGTERM, 143, "prerequest", 1, 3, 1}};
    // A request whose test script was interrupted ran: it is reported, failed.
    for (const Case &c : cases) {
        std::string items;
        // Only the item with index 1 gets an event; the others are plain requests.
        for (int i = 0; i < 4; ++i) {
            std::string event = i == 1 ? std::string(R"("event":[{"listen":")") + c.listen +
                                             R"(","script":{"exec":["pm.test('before', function () {});","for (;;) {}"]}}],)"
                                       : "";
            items += std::string(i ? "," : "") + R"({"name":"r)" + std::to_string(i) + R"(",)" + event +
                     R"("request":{"url":")" + server.url("/count") + R"("}})";
        }
        std::string name = std::to_string(c.signal);
        testsupport::write_text(dir.file("c" + name + ".json"), R"({"info":{"name":"spin"},"item":[)" + items + "]}");
        std::string report = dir.file("report-" + name + ".json");
        std::string xdg = dir.file("xdg-" + name);
        begun = 0;
        pid_t pid = spawn({"run", dir.file("c" + name + ".json"), "-r", "cli,json", "--reporter-json-export", report},
                          dir.file("out"), dir.file("err"), xdg);
        ASSERT_GT(pid, 0);
        // The script spins once the request before it (or its own) was served.
        for (int i = 0; i < 1000 && begun < c.begun; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(begun.load(), c.begun);
        // The counter shows that a request arrived, not that the script has started, so the child
        // gets 200 ms to enter the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, c.signal);
        int status = 0;
        pid_t ended = 0;
        // WNOHANG makes waitpid return 0 while the child still runs. Polling for up to about 10 s
        // keeps a child that ignores the signal from hanging the test.
        for (int i = 0; i < 1000 && ended == 0; ++i) {
            ended = waitpid(pid, &status, WNOHANG);
            if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // FAIL leaves the test at once, so the spinning child is killed and reaped first.
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            FAIL() << c.listen << ": the script went on after the signal";
        }
        ASSERT_EQ(ended, pid);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by the signal instead of stopping";
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        std::string out = testsupport::read_text(dir.file("out"));
        EXPECT_NE(out.find("interrupted: " + std::to_string(c.not_run) + " requests not run"), std::string::npos) << out;
        Json j(testsupport::read_text(report));
        EXPECT_TRUE(yyjson_get_bool(j.at("/run/outcome/interrupted")));
        EXPECT_EQ(yyjson_get_uint(j.at("/run/stats/requests/total")), c.requests) << c.listen;
        EXPECT_EQ(yyjson_get_uint(j.at("/run/outcome/notRun")), c.not_run) << c.listen;
        // With the pre-request script the report counts a single request, so there is no second
        // error to compare.
        if (c.requests == 2) {
            EXPECT_EQ(j.str("/run/executions/1/error"), "test script error: script interrupted");
        }
        Json history(testsupport::read_text(xdg + "/apiclient/history.json"));
        // The history has one entry for each request that reached the server, so the spinning
        // pre-request script adds none.
        EXPECT_EQ(yyjson_arr_size(history.root()), static_cast<size_t>(c.begun));
        EXPECT_EQ(begun.load(), c.begun) << "no request after the signal";
    }
}

// The reports appear whole at the end of a run or not at all: while it
// goes on, only their temporary files are in the folder; a run killed then
// leaves nothing under their names; an interrupted one writes them all.
TEST(RunProcess, ReportsAppearWholeAtTheEndOrNotAtAll) {
    // /slow counts the requests it has begun; the second one waits until the
    // test lets it answer.
    std::atomic<int> begun{0};
    std::atomic<bool> release{false};
    testsupport::HttpServer server(false, [&](httplib::Server &s) {
        s.Get("/slow", [&](const httplib::Request &, httplib::Response &res) {
            // The increment and the comparison are one atomic step, so exactly one request per
            // round waits. The wait is bounded to about 10 s, so the handler returns even if a
            // failed check leaves the flag unset.
            if (++begun == 2)
                for (int i = 0; i < 1000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            res.set_content("done", "text/plain");
        });
    });
    testsupport::TempDir dir;
    std::string items;
    for (int i = 0; i < 3; ++i)
        items += std::string(i ? "," : "") + R"({"name":"slow)" + std::to_string(i) +
                 R"(","event":[{"listen":"test","script":{"exec":["pm.test('ok', function () {});"]}}],)" +
                 R"("request":{"url":")" + server.url("/slow") + R"("}})";
    testsupport::write_text(dir.file("c.json"), R"({"info":{"name":"slow"},"item":[)" + items + "]}");
    const char *names[] = {"r.html", "r.json", "r.xml"};  // as the folder lists them
    // SIGKILL cannot be caught, so the child gets no chance to finish its reports; SIGINT lets it
    // stop in order.
    for (int signal : {SIGKILL, SIGINT}) {
        // The reports get a new folder each round, apart from the captured output, so its listing
        // shows nothing but report files.
        testsupport::TempDir out;
        begun = 0;
        // The round before leaves this true, which would let the second request through without a
        // wait.
        release = false;
        pid_t pid = spawn({"run", dir.file("c.json"), "-r", "json,junit,html", "--reporter-json-export",
                           out.file("r.json"), "--reporter-junit-export", out.file("r.xml"),
                           "--reporter-html-export", out.file("r.html")},
                          dir.file("out"), dir.file("err"), dir.file("xdg"));
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 1000 && begun < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(begun.load(), 2);
        // The first request has finished; the second is in flight.
        std::vector<std::string> during = out.entries();
        // The loop below indexes three entries, so the size has to be certain first.
        ASSERT_EQ(during.size(), 3u) << testing::PrintToString(during);
        // rfind with position 0 tests for a prefix: for pid 4711 the first name must start with
        // "r.html.tmp.4711.", whatever follows.
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(during[i].rfind(std::string(names[i]) + ".tmp." + std::to_string(pid) + ".", 0), 0u) << during[i];
        // The signal goes out before the release; the other way round, the child could finish the
        // second request and begin the third.
        kill(pid, signal);
        release = true;
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (signal == SIGKILL) {
            ASSERT_TRUE(WIFSIGNALED(status));
            // Only the final names are checked, because a killed process cannot remove its
            // temporary files.
            for (const char *name : names) EXPECT_FALSE(testsupport::file_exists(out.file(name))) << name;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_EQ(out.entries(), (std::vector<std::string>{"r.html", "r.json", "r.xml"})) << "no temporary left";
        Json j(testsupport::read_text(out.file("r.json")));
        EXPECT_TRUE(yyjson_get_bool(j.at("/run/outcome/interrupted")));
        // The request in flight was finished and the third never started, hence 2 of 3 here and in
        // the other two reports.
        EXPECT_EQ(yyjson_arr_size(j.at("/run/executions")), 2u);
        EXPECT_NE(testsupport::read_text(out.file("r.xml")).find("<testsuites name=\"slow\" tests=\"2\""), std::string::npos);
        EXPECT_NE(testsupport::read_text(out.file("r.html")).find("Requests (2)"), std::string::npos);
    }
}

}  // namespace
