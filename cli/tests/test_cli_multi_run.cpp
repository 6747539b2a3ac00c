// `apiclient run` of several collections: each one's output whole, the
// combined summary and exit status, the reports of every collection, the
// shares of --shard, Ctrl-C with workers running, and a worker that dies.
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_fixture.h"
#include "servers.h"

using clitest::CliTest;
using clitest::Outcome;
using testsupport::HttpServer;
using testsupport::Json;

namespace {

// Runs several collections through the built program against a local server and checks what the
// parent process makes of its workers' results. Request names carry their collection's name, so a
// line of output can be traced to its owner once blocks() and combined_row() have taken the text
// apart. Tests that only need the result call cli(). Those that send signals use start(), act on
// the process or a worker while it runs, then call wait_exit() before they read the output files.
class MultiRunCli : public CliTest {
protected:
    HttpServer server;

    // A collection "<name>.json" of count requests named "<name>-r<i>", each
    // to path, with one assertion on its status (failing where status_wanted
    // is not what the path answers).
    std::string collection(const std::string &name, int count, const std::string &path = "/status/200",
                           int status_wanted = 200) {
        std::string items;
        // The last literal uses the delimiter x because its text contains a parenthesis followed
        // by a quote, which would end a plain raw string.
        for (int i = 0; i < count; ++i)
            items += std::string(i ? "," : "") + R"({"name":")" + name + "-r" + std::to_string(i) +
                     R"(","request":{"url":")" + server.url(path) +
                     R"("},"event":[{"listen":"test","script":{"exec":["pm.test('status', () => )"
                     R"(pm.response.to.have.status()" + std::to_string(status_wanted) + R"x())"]}}]})x";
        return write(name + ".json", R"({"info":{"name":")" + name + R"("},"item":[)" + items + "]}");
    }

    // The blocks of text after each "==> FILE <==" header, by FILE.
    static std::map<std::string, std::string> blocks(const std::string &text) {
        std::map<std::string, std::string> out;
        std::string current;
        for (const std::string &line : clitest::lines(text)) {
            // The two markers take 4 characters each, so more than 8 means that a name stands
            // between them: in '==> a.json <==' (14 characters) substr(4, 6) gives a.json.
            if (line.rfind("==> ", 0) == 0 && line.size() > 8 && line.compare(line.size() - 4, 4, " <==") == 0) {
                current = line.substr(4, line.size() - 8);
                continue;
            }
            // Text before the first header belongs to no file and is dropped. Only another header
            // ends a block, so whatever follows the last collection's output is added to its
            // block.
            if (!current.empty()) out[current] += line + "\n";
        }
        return out;
    }

    // Runs apiclient in the background with its output into files.
    pid_t start(const std::vector<std::string> &args) {
        // The output goes to files since the test goes on while the program runs. The last
        // argument is the data directory, under which the interrupt test finds history.json.
        return clitest::spawn_to_files(APICLIENT_CLI_PATH, args, dir.file("out"), dir.file("err"), dir.file("xdg"));
    }

    static int wait_exit(pid_t pid) {
        int status = 0;
        // Reaps the process, so call it once per pid. An exit with 1 gives 1, death by signal 9
        // gives 137, a failed wait -1.
        if (waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // The worker processes of pid (its children), with their command lines.
    static std::vector<std::pair<pid_t, std::string>> workers_of(pid_t pid) {
        std::vector<std::pair<pid_t, std::string>> out;
        // Linux lists here the children started by the process's main thread. If the process is
        // gone, the file does not open and the result is empty.
        std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
        pid_t child;
        while (children >> child) {
            std::ifstream cmd("/proc/" + std::to_string(child) + "/cmdline");
            std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
            // The kernel ends each argument with a NUL byte; as spaces they let a caller search
            // for an option and its value as one text.
            for (char &c : text)
                if (c == '\0') c = ' ';
            out.emplace_back(child, text);
        }
        return out;
    }
};

// "| collections | 3 | 1 |" in any of the table's frames: executed, failed.
std::pair<int, int> combined_row(const std::string &out, const std::string &label) {
    // An alternation, not a bracket expression: the box-drawing bar is several bytes in UTF-8, and
    // std::regex over char would take each byte as a character of its own.
    const std::string bar = "(?:\\||│)";
    std::regex row(bar + " +" + label + " +" + bar + " +([0-9]+) +" + bar + " +([0-9]+) +" + bar);
    // The last table: each collection's own comes before.
    std::pair<int, int> last{-1, -1};
    // Each match overwrites the one before, so the last table wins: '| requests | 40 | 0 |' gives
    // {40, 0}. Without a match {-1, -1} remains, which equals no expected count.
    for (auto i = std::sregex_iterator(out.begin(), out.end(), row); i != std::sregex_iterator(); ++i)
        last = {std::stoi((*i)[1]), std::stoi((*i)[2])};
    return last;
}

TEST_F(MultiRunCli, EightAtOnceShowEachCollectionWholeThenTheCombinedSummary) {
    std::vector<std::string> args{"run"};
    for (int c = 0; c < 8; ++c) args.push_back(collection("c" + std::to_string(c), 5, "/delay/20"));
    args.insert(args.end(), {"--jobs", "8", "--no-history"});
    Outcome o = cli(args);
    EXPECT_EQ(o.status, 0) << o.out << o.err;

    // Every request's line stands in the block of its own collection, and
    // each block holds all five.
    std::regex request_name("\\b(c[0-9])-r([0-9])\\b");
    std::map<std::string, std::set<std::string>> seen;
    for (const std::string *stream : {&o.out, &o.err}) {
        for (const auto &[file, text] : blocks(*stream)) {
            std::string name = file.substr(file.find_last_of('/') + 1);
            name = name.substr(0, name.size() - 5);  // without .json
            for (std::sregex_iterator it(text.begin(), text.end(), request_name), end; it != end; ++it) {
                EXPECT_EQ((*it)[1].str(), name) << "a line of " << (*it)[1] << " inside the block of " << file;
                seen[name].insert((*it)[0].str());
            }
        }
    }
    // Without this an output with no headers would pass, since the loops above would have nothing
    // to check.
    ASSERT_EQ(seen.size(), 8u) << o.out << o.err;
    for (const auto &[name, requests] : seen) EXPECT_EQ(requests.size(), 5u) << name;
    EXPECT_EQ(combined_row(o.out, "collections"), std::make_pair(8, 0)) << o.out;
    EXPECT_EQ(combined_row(o.out, "requests"), std::make_pair(40, 0)) << o.out;
    EXPECT_EQ(combined_row(o.out, "assertions"), std::make_pair(40, 0)) << o.out;
}

TEST_F(MultiRunCli, OneFailedCollectionFailsTheCommandAndEveryReportIsWritten) {
    // beta asks for a path that answers 404 while its script expects 200, so its 3 assertions fail
    // and the other two collections pass.
    std::string a = collection("alpha", 2), b = collection("beta", 3, "/status/404"), c = collection("gamma", 1);
    Outcome o = cli({"run", a, b, c, "--jobs", "2", "-r", "cli,json,junit,html", "--reporter-json-export",
                     dir.file("out/run.json"), "--reporter-junit-export", dir.file("out/run.xml"),
                     "--reporter-html-export", dir.file("out/run.html")});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(combined_row(o.out, "collections"), std::make_pair(3, 1)) << o.out;
    EXPECT_EQ(combined_row(o.out, "requests"), std::make_pair(6, 3)) << o.out;
    EXPECT_EQ(combined_row(o.out, "assertions"), std::make_pair(6, 3)) << o.out;

    // One JSON report per collection, named after it, each a whole report.
    for (const char *name : {"alpha", "beta", "gamma"}) {
        std::string path = dir.file(std::string("out/run-") + name + ".json");
        std::ifstream f(path);
        ASSERT_TRUE(f.good()) << path;
        std::stringstream text;
        text << f.rdbuf();
        Json j(text.str());
        EXPECT_NE(j.root(), nullptr) << path;
    }
    // And one HTML page per collection, with that collection's title.
    for (const char *name : {"alpha", "beta", "gamma"}) {
        std::string page = testsupport::read_text(dir.file(std::string("out/run-") + name + ".html"));
        EXPECT_NE(page.find(std::string("<h1>") + name + "</h1>"), std::string::npos) << name;
    }
    // One JUnit file with every collection's suites.
    Outcome xml = clitest::parse_xml(dir.file("out/run.xml"),
                                     "print(root.tag, len(root.findall('testsuite')), root.get('tests'), "
                                     "root.get('failures'))");
    EXPECT_EQ(xml.status, 0) << xml.err;
    // Six suites for three collections: each request has a suite of its own.
    EXPECT_EQ(xml.out, "testsuites 6 6 3\n");

    // The history holds every request, written by the parent alone.
    Json history(cli({"history", "--json"}).out);
    EXPECT_EQ(yyjson_arr_size(history.root()), 6u);
}

TEST_F(MultiRunCli, ShardsAreDisjointAndCoverEveryCollection) {
    std::vector<std::string> files;
    for (int c = 0; c < 7; ++c) files.push_back(collection("s" + std::to_string(c), 1));
    // 7 is not divisible by 2, 3, 4 or 5, so the shares differ in size, and with 5 at least one
    // holds no more than a single collection.
    for (int n = 1; n <= 5; ++n) {
        std::multiset<std::string> ran;
        for (int k = 1; k <= n; ++k) {
            std::string report = dir.file("shard-" + std::to_string(n) + "-" + std::to_string(k) + "/r.json");
            std::vector<std::string> args{"run"};
            args.insert(args.end(), files.begin(), files.end());
            args.insert(args.end(), {"--shard", std::to_string(k) + "/" + std::to_string(n), "--no-history",
                                     "-r", "json", "--reporter-json-export", report});
            Outcome o = cli(args);
            ASSERT_EQ(o.status, 0) << o.out << o.err;
            std::string folder = report.substr(0, report.find_last_of('/'));
            if (DIR *d = opendir(folder.c_str())) {
                while (dirent *e = readdir(d)) {
                    std::string name = e->d_name;
                    // Reports have to be named r-NAME.json even where a share has one collection;
                    // a plain r.json would not be counted.
                    if (name.rfind("r-", 0) == 0) ran.insert(name);
                }
                closedir(d);
            }
        }
        // The multiset keeps repeats, the set does not. If one collection ran twice and another
        // never, ran would still hold 7 but distinct only 6.
        std::set<std::string> distinct(ran.begin(), ran.end());
        EXPECT_EQ(ran.size(), 7u) << "shares of " << n << " overlap or miss a collection";
        EXPECT_EQ(distinct.size(), 7u) << n;
    }
    EXPECT_EQ(cli({"run", files[0], "--shard", "3/2"}).status, 2);
    EXPECT_EQ(cli({"run", files[0], "--shard", "x"}).status, 2);
}

TEST_F(MultiRunCli, InterruptStopsEveryWorkerAndReportsWhatFinished) {
    // /slow counts the requests begun, then answers after 300 ms; /quick
    // counts them and answers at once.
    std::atomic<int> begun{0}, quick_begun{0};
    // The counters are declared before the server and so outlive it and its handlers. They are
    // atomic because handlers run on the server's threads while the test reads them.
    HttpServer slow(false, [&begun, &quick_begun](httplib::Server &s) {
        s.Get("/slow", [&begun](const httplib::Request &, httplib::Response &res) {
            ++begun;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.set_content("done", "text/plain");
        });
        s.Get("/quick", [&quick_begun](const httplib::Request &, httplib::Response &res) {
            ++quick_begun;
            res.set_content("done", "text/plain");
        });
    });
    std::string quick = write("quick.json", R"({"info":{"name":"quick"},"item":[{"name":"q","request":{"url":")" +
                                                slow.url("/quick") + R"("}}]})");
    std::string slow1 = write("slow1.json", R"({"info":{"name":"slow1"},"item":[)" + std::string(
        R"({"name":"a","request":{"url":"URL"}},{"name":"b","request":{"url":"URL"}},)"
        R"({"name":"c","request":{"url":"URL"}},{"name":"d","request":{"url":"URL"}}]})"));
    std::string text = testsupport::read_text(slow1);
    // Puts the address in place of each URL. The loop ends when none is left, so the address
    // itself must not contain that word in capitals.
    for (size_t at; (at = text.find("URL")) != std::string::npos;) text.replace(at, 3, slow.url("/slow"));
    testsupport::write_text(slow1, text);
    std::string slow2 = write("slow2.json", text);
    pid_t pid = start({"run", quick, slow1, slow2, "--jobs", "3", "-r", "cli,junit", "--reporter-junit-export",
                       dir.file("run.xml")});
    // kill() with pid -1 would signal every process that the user may signal, so a failed start
    // must stop the test here.
    ASSERT_GT(pid, 0);
    // Both slow collections inside a request, the quick one's request made.
    for (int i = 0; i < 1000 && (begun < 2 || quick_begun < 1); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(begun.load(), 2);
    ASSERT_EQ(quick_begun.load(), 1);
    // 100 ms is well inside the 300 ms that /slow takes, so the signal should find slow requests
    // still unanswered.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Only the parent gets the signal, unlike Ctrl-C in a terminal, which reaches the whole
    // foreground group; stopping the workers is thus the parent's job.
    kill(pid, SIGINT);
    EXPECT_EQ(wait_exit(pid), 130);
    // Each slow run ended after its request in flight; the quick one ran
    // whole (its one request, answered at once, finishes even when the
    // signal finds it still in flight on a loaded machine).
    int sent = begun.load();
    EXPECT_LT(sent, 8) << "the workers went on after the signal";
    std::string out = testsupport::read_text(dir.file("out"));
    EXPECT_EQ(combined_row(out, "collections").first, 3) << out;
    // Every slow request begun is reported, plus the quick one: 2 sent make 3 requests here, and
    // below 3 suites and 3 history entries.
    EXPECT_EQ(combined_row(out, "requests").first, sent + 1) << out;
    Outcome xml = clitest::parse_xml(dir.file("run.xml"), "print(len(root.findall('testsuite')))");
    EXPECT_EQ(xml.status, 0) << xml.err;
    EXPECT_EQ(xml.out, std::to_string(sent + 1) + "\n");
    Json history(testsupport::read_text(dir.file("xdg/apiclient/history.json")));
    EXPECT_EQ(yyjson_arr_size(history.root()), static_cast<size_t>(sent + 1));
}

TEST_F(MultiRunCli, AWorkerThatDiesFailsItsCollectionAndTheOthersFinish) {
    std::string a = collection("first", 3, "/delay/100"), b = collection("doomed", 20, "/delay/100"),
                c = collection("last", 3, "/delay/100");
    pid_t pid = start({"run", a, b, c, "--jobs", "3", "--no-history"});
    ASSERT_GT(pid, 0);
    pid_t doomed = -1;
    for (int i = 0; i < 200 && doomed < 0; ++i) {
        // Workers are numbered from 0 in the order of the files, so 1 is the second collection.
        // The space after it keeps 10 or 12 from matching.
        for (const auto &[child, cmd] : workers_of(pid))
            if (cmd.find("--worker 1 ") != std::string::npos) doomed = child;
        if (doomed < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(doomed, 0) << "no worker of the second collection";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // SIGKILL cannot be caught, so the worker has no chance to report its end; the parent has to
    // notice it by itself.
    kill(doomed, SIGKILL);
    EXPECT_EQ(wait_exit(pid), 1);
    std::string out = testsupport::read_text(dir.file("out")), err = testsupport::read_text(dir.file("err"));
    EXPECT_NE(err.find("apiclient: collection '" + b + "': the worker ended by signal 9"), std::string::npos) << err;
    EXPECT_EQ(combined_row(out, "collections"), std::make_pair(3, 1)) << out;
    // 3 + 3 requests of the other two; those that the doomed worker finished may come on top,
    // hence no exact number.
    EXPECT_GE(combined_row(out, "requests").first, 6) << "the other two ran whole: " << out;
}

}  // namespace
