// Several threads calling the library at once: each call runs alone, so that
// requests, variables, the history and the collection stay whole. Also run
// under ThreadSanitizer by scripts/test.sh, which then reports any access to
// the library's state outside its lock.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::HttpServer;
using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::TempDir;

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 25;

// What the server received for one request: the query names the sender.
struct Received {
    std::mutex mutex;
    std::map<std::string, std::string> by_sender;  // "t-k" -> "body|header"
    int count = 0;
};

class ThreadsTest : public LibraryTest {};

void run_threads(const std::function<void(int)> &fn) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(fn, t);
    for (auto &th : threads) th.join();
}

TEST_F(ThreadsTest, ConcurrentFirstRequestsInitialiseOnce) {
    HttpServer server;
    std::atomic<int> ok{0};
    const std::string request = testsupport::request_object(server.url("/status/204"));
    run_threads([&](int) {
        if (api_request(request.c_str()) == 1 && api_response_status() == 204) ++ok;
    });
    EXPECT_EQ(ok.load(), kThreads);
    EXPECT_EQ(g_initialized, 1);
}

TEST_F(ThreadsTest, ConcurrentCallersEachSeeTheirOwnCallWhole) {
    Received received;
    HttpServer server(false, [&](httplib::Server &s) {
        s.Post("/record", [&](const httplib::Request &req, httplib::Response &res) {
            std::lock_guard<std::mutex> hold(received.mutex);
            received.by_sender[req.get_param_value("from")] = req.body + "|" + req.get_header_value("X-Thread");
            ++received.count;
            res.set_content("ok", "text/plain");
        });
    });
    TempDir dir;
    ASSERT_EQ(api_init(dir.path().c_str()), 1);

    std::atomic<int> failures{0};
    run_threads([&](int t) {
        const std::string var = "v" + std::to_string(t);
        for (int k = 0; k < kRounds; ++k) {
            const std::string from = std::to_string(t) + "-" + std::to_string(k);
            // Only this thread sets its variable: the request must carry this round's value.
            bool ok = api_env_set(var.c_str(), ("value-" + from).c_str()) == 1;
            const std::string request = testsupport::Request(server.url("/record?from=" + from))
                                            .text("method", "POST")
                                            .text("body", "{{" + var + "}}")
                                            .raw("\"headers\":{\"X-Thread\":\"{{" + var + "}}\"}")
                                            .json();
            ok = ok && api_request(request.c_str()) == 1;
            ok = ok && api_response_status() == 200;  // every answer is 200
            ok = ok && api_history_add(("{\"url\":\"h-" + from + "\"}").c_str()) == 1;
            ok = ok && api_collection_add(("f" + std::to_string(t)).c_str(),
                                          ("{\"name\":\"" + from + "\",\"url\":\"u\"}").c_str()) == 1;
            ok = ok && api_history_count() > 0 && api_collection_count() > 0;
            if (!ok) ++failures;
        }
    });
    EXPECT_EQ(failures.load(), 0);

    // Every request arrived once, with the values of its own round.
    EXPECT_EQ(received.count, kThreads * kRounds);
    ASSERT_EQ(received.by_sender.size(), static_cast<size_t>(kThreads * kRounds));
    for (const auto &[from, got] : received.by_sender) EXPECT_EQ(got, "value-" + from + "|value-" + from);

    // The history and the collection hold every call once, in memory and in the file.
    ASSERT_EQ(api_history_count(), kThreads * kRounds);
    ASSERT_EQ(api_collection_count(), kThreads * kRounds);
    Json listed(api_history_list_json(0));
    Json saved(testsupport::read_text(dir.file("history.json")));
    std::map<std::string, int> seen;
    for (size_t i = 0; i < yyjson_arr_size(listed.root()); ++i) {
        std::string at = "/" + std::to_string(i) + "/url";
        ++seen[listed.str(at.c_str())];
        EXPECT_EQ(saved.str(at.c_str()), listed.str(at.c_str()));
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRounds));
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kRounds; ++k)
            EXPECT_EQ(seen["h-" + std::to_string(t) + "-" + std::to_string(k)], 1) << t << " " << k;
    Json env(api_env_json());
    for (int t = 0; t < kThreads; ++t) {
        std::string pointer = "/v" + std::to_string(t);
        EXPECT_EQ(env.str(pointer.c_str()), "value-" + std::to_string(t) + "-" + std::to_string(kRounds - 1));
    }
}

}  // namespace
