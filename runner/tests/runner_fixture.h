// A run against a loopback server that records what reached it.
#ifndef APICLIENT_RUNNER_TESTS_FIXTURE_H
#define APICLIENT_RUNNER_TESTS_FIXTURE_H

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runner.h"
#include "servers.h"
#include "util.h"

namespace runnertest {

// What the server saw of one request. /rec answers 200 (or ?status=) and
// sets the cookie sid to ?cookie=.
struct Seen {
    std::string method, path, query, body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string header(const std::string &name) const;
};

class Recorder : public runner::RunObserver {
public:
    void warning(const std::string &message) override { warnings.push_back(message); }
    void exchanged(const std::string &method, const std::string &url) override { exchanges.push_back(method + " " + url); }
    std::vector<std::string> warnings, exchanges;
};

class RunnerTest : public testsupport::LibraryTest {
protected:
    RunnerTest();
    // Writes a file into the test's directory; returns its path.
    std::string write(const std::string &name, const std::string &text);
    // Runs a collection given as text ({{base}} is the server), told to
    // observer when given (the recorder otherwise).
    runner::RunReport run(const std::string &collection, runner::RunOptions options = {},
                          runner::RunObserver *observer = nullptr);
    std::vector<Seen> seen();

    testsupport::TempDir dir;
    std::mutex mutex;
    std::vector<Seen> seen_;
    testsupport::HttpServer server;
    Recorder recorder;
};

// A Postman collection around items (JSON text of the "item" array) with
// the collection variable base set to the server.
std::string postman(const std::string &base, const std::string &items, const std::string &extra = "");
// One event as Postman writes it: listen is "prerequest" or "test".
std::string event(const std::string &listen, const std::string &source);
// An item requesting url, with the scripts given (none when empty).
std::string item(const std::string &name, const std::string &url, const std::string &pre = "",
                 const std::string &test = "", const std::string &method = "GET");

}  // namespace runnertest

#endif
