/*
 * Runs collections against a loopback HTTP server that notes each /rec request and lets the query
 * choose the status and cookie of the answer. A test builds its collection text with item(),
 * event() and postman(), hands it to run(), then reads what arrived through seen(). The handler
 * works on the server's threads while the test works on its own, so both the handler and seen()
 * take mutex around seen_.
 */
#include "runner_fixture.h"

#include <strings.h>

#include "apiclient.h"
#include "json_doc.h"

namespace runnertest {

std::string Seen::header(const std::string &name) const {
    for (const auto &[k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return "<none>";
}

RunnerTest::RunnerTest()
    : server(false, [this](httplib::Server &s) {
          // /rec/...: records the request, answers 200 with {"ok":true} (or
          // the status in ?status=).
          auto record = [this](const httplib::Request &req, httplib::Response &res) {
              Seen s;
              s.method = req.method;
              s.path = req.path;
              std::string q;
              // httplib keeps the parameters decoded and sorted by name, so /rec?v=x&i=1 is
              // recorded as "i=1&v=x"; expected queries must be written in that order.
              for (const auto &[k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
              s.query = q;
              s.body = req.body;
              for (const auto &[k, v] : req.headers) s.headers.emplace_back(k, v);
              {
                  std::lock_guard<std::mutex> lock(mutex);
                  seen_.push_back(std::move(s));
              }
              res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
              if (req.has_param("cookie")) res.set_header("Set-Cookie", "sid=" + req.get_param_value("cookie") + "; Path=/");
              res.set_header("X-Served", "yes");
              res.set_content("{\"ok\":true,\"name\":\"x\",\"n\":[1,2,3]}", "application/json");
          };
          for (const char *m : {"GET", "POST", "PUT", "DELETE", "PATCH"}) {
              // The pattern matches /rec itself as well as longer paths such as /rec/login.
              std::string pattern = "/rec.*";
              if (std::string(m) == "GET") s.Get(pattern, record);
              if (std::string(m) == "POST") s.Post(pattern, record);
              if (std::string(m) == "PUT") s.Put(pattern, record);
              if (std::string(m) == "DELETE") s.Delete(pattern, record);
              if (std::string(m) == "PATCH") s.Patch(pattern, record);
          }
      }) {
    // One exchange first: a server stopped before its loop started would
    // never stop.
    httplib::Client client("127.0.0.1", server.port());
    // The path lies outside /rec, so this exchange leaves no entry in seen_.
    client.Get("/status/204");
}

std::string RunnerTest::write(const std::string &name, const std::string &text) { return dir.write(name, text); }

runner::RunReport RunnerTest::run(const std::string &collection, runner::RunOptions options,
                                  runner::RunObserver *observer) {
    // A file already set in options wins over the collection text. The text goes to one fixed
    // name, so a second run in the same test overwrites it.
    if (options.file.empty()) options.file = write("collection.json", collection);
    // A test may have opened the session itself; it is then left as it is.
    if (!g_initialized && !api_init(nullptr)) ADD_FAILURE() << api_last_error();
    return runner::run_collection(options, observer ? *observer : recorder);
}

// Returns a copy made under the lock, so callers can walk it without holding the mutex.
std::vector<Seen> RunnerTest::seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen_;
}

// items must include its own brackets, and extra must begin with a comma, as in ,"auth":{...},
// because both are pasted in as they are.
std::string postman(const std::string &base, const std::string &items, const std::string &extra) {
    return R"({"info":{"name":"t","_postman_id":"c1"},"variable":[{"key":"base","value":")" + base + R"("}],"item":)" +
           items + extra + "}";
}

// The source is quoted as a JSON string, so a script may hold quotes and newlines; listen is
// pasted in unescaped.
std::string event(const std::string &listen, const std::string &source) {
    return R"({"listen":")" + listen + R"(","script":{"type":"text/javascript","exec":)" + util::quote_json(source) + "}}";
}

// name, url and method are pasted in unescaped, so they must already be fit for a JSON string.
std::string item(const std::string &name, const std::string &url, const std::string &pre, const std::string &test,
                 const std::string &method) {
    std::string events;
    if (!pre.empty()) events += event("prerequest", pre);
    if (!test.empty()) events += (events.empty() ? "" : ",") + event("test", test);
    return R"({"name":")" + name + R"(","event":[)" + events + R"(],"request":{"method":")" + method + R"(","url":")" +
           url + R"("}})";
}

}  // namespace runnertest
