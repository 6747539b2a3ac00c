// example-api: a small JSON API on 127.0.0.1 to try apiclient against.
//
//   GET  /health            {"status":"ok"}
//   POST /login             {"username":"ada","password":"lovelace"} -> {"token":"..."}
//   GET  /users             the users (needs "Authorization: Bearer <token>")
//   GET  /users/{id}        one user, or 404
//   POST /users             {"name","email"} -> 201 and the new user (needs the token)
//   GET  /slow?ms=N         answers after N milliseconds (default 800, at most 10000)
//
// With --port 0 (the default) it takes a free port; it prints the address it
// listens on and, with --port-file, writes the port number to that file.
// SIGINT and SIGTERM stop it.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <pthread.h>

#include <CLI/CLI.hpp>
#include <httplib.h>
#include <yyjson.h>

namespace {

// Serves a small in-memory JSON API over HTTP. main binds a port, registers the handlers with one
// Store and then blocks in the accept loop until a signal or an accept failure ends it. A handler
// checks the bearer token where its route needs one, reads or changes the Store, and builds its
// answer through json_object and reply. Handlers may run at the same time on the server's worker
// threads, so the Store's mutex guards the state they share. Users and tokens last only as long as
// the process.
struct User {
    int id;
    std::string name;
    std::string email;
};

// Each method takes the one mutex for its whole body and hands out copies, so callers hold no
// reference into the maps once the lock is gone. The mutex is not recursive: a method must not
// call another one while holding it.
class Store {
public:
    // The in-class initialisers have already run here, so the three users get ids 1, 2 and 3 and
    // the first one posted gets 4.
    Store() {
        add("Ada Lovelace", "ada@example.org");
        add("Grace Hopper", "grace@example.org");
        add("Edsger Dijkstra", "edsger@example.org");
    }
    User add(const std::string &name, const std::string &email) {
        std::lock_guard<std::mutex> lock(mutex_);
        User u{next_id_++, name, email};
        users_[u.id] = u;
        return u;
    }
    bool find(int id, User &out) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = users_.find(id);
        if (it == users_.end()) return false;
        // Copied under the lock; out is left untouched when the id is unknown.
        out = it->second;
        return true;
    }
    std::vector<User> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<User> list;
        // The map is ordered by key, so the list comes out in ascending id order.
        for (const auto &entry : users_) list.push_back(entry.second);
        return list;
    }
    std::string new_token() {
        static const char digits[] = "0123456789abcdef";
        std::lock_guard<std::mutex> lock(mutex_);
        std::string token;
        // The remainder by 16 picks one hex digit per draw, giving a token of 32 characters. The
        // generator changes with each draw, so it too is used only under the lock.
        for (int i = 0; i < 32; ++i) token += digits[random_() % 16];
        tokens_.insert(token);
        return token;
    }
    bool valid_token(const std::string &token) {
        std::lock_guard<std::mutex> lock(mutex_);
        return tokens_.count(token) > 0;
    }

private:
    std::mutex mutex_;
    std::map<int, User> users_;
    std::set<std::string> tokens_;
    int next_id_ = 1;
    std::mt19937 random_{std::random_device{}()};
};

// Minified JSON of a document built by fill(doc, root-object).
template <typename Fill>
std::string json_object(Fill fill) {
    // A null allocator makes yyjson use malloc, which is why the written text is released with
    // free below.
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    fill(doc, root);
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_NOFLAG, nullptr);
    // The writer returns null on failure, and the reply then falls back to an empty object. The
    // text is a block of its own, copied into out before it is freed.
    std::string out = text ? text : "{}";
    std::free(text);
    yyjson_mut_doc_free(doc);
    return out;
}

// The result belongs to doc and must be attached to a value of the same document. The strcpy calls
// copy the values, so u may go away before the document is written; the keys are not copied, which
// suits literals.
yyjson_mut_val *user_value(yyjson_mut_doc *doc, const User &u) {
    yyjson_mut_val *obj = yyjson_mut_obj(doc);
    yyjson_mut_obj_add_int(doc, obj, "id", u.id);
    yyjson_mut_obj_add_strcpy(doc, obj, "name", u.name.c_str());
    yyjson_mut_obj_add_strcpy(doc, obj, "email", u.email.c_str());
    return obj;
}

void reply(httplib::Response &res, int status, const std::string &json) {
    res.status = status;
    res.set_content(json + "\n", "application/json");
}

// Building the object with yyjson escapes quotes and control characters in the message.
void reply_error(httplib::Response &res, int status, const std::string &message) {
    reply(res, status, json_object([&](yyjson_mut_doc *doc, yyjson_mut_val *root) {
              yyjson_mut_obj_add_strcpy(doc, root, "error", message.c_str());
          }));
}

// String members of a JSON object body; false when the body is no object.
bool read_fields(const std::string &body, std::map<std::string, std::string> &fields) {
    yyjson_doc *doc = yyjson_read(body.data(), body.size(), 0);
    // A body that fails to parse gives a null document, which the yyjson calls here accept: the
    // root is null, ok is false and the loop is skipped.
    yyjson_val *root = yyjson_doc_get_root(doc);
    bool ok = yyjson_is_obj(root);
    yyjson_obj_iter iter = yyjson_obj_iter_with(root);
    yyjson_val *key;
    while (ok && (key = yyjson_obj_iter_next(&iter))) {
        yyjson_val *val = yyjson_obj_iter_get_val(key);
        // Members that are not strings are left out, so callers see them as missing. emplace keeps
        // the first value when a name is repeated.
        if (yyjson_is_str(val)) fields.emplace(yyjson_get_str(key), yyjson_get_str(val));
    }
    yyjson_doc_free(doc);
    return ok;
}

// On false the 401 reply is already filled in, so the caller must return without writing another
// one.
bool authorized(Store &store, const httplib::Request &req, httplib::Response &res) {
    const std::string prefix = "Bearer ";
    std::string header = req.get_header_value("Authorization");
    // A header shorter than the prefix compares unequal, so substr runs only when at least 7
    // characters are there: "Bearer abc" looks up "abc". The match is case-sensitive.
    if (header.compare(0, prefix.size(), prefix) == 0 && store.valid_token(header.substr(prefix.size())))
        return true;
    res.set_header("WWW-Authenticate", "Bearer");
    reply_error(res, 401, "missing or unknown bearer token; POST /login first");
    return false;
}

// The handlers keep a reference to store, so it must outlive the server's use of them.
void add_routes(httplib::Server &server, Store &store) {
    server.Get("/health", [](const httplib::Request &, httplib::Response &res) {
        reply(res, 200, "{\"status\":\"ok\"}");
    });

    server.Post("/login", [&store](const httplib::Request &req, httplib::Response &res) {
        std::map<std::string, std::string> fields;
        if (!read_fields(req.body, fields)) return reply_error(res, 400, "expected a JSON object");
        // Indexing the map yields "" for an absent field, so a missing name or password gets this
        // 401, not the 400 above.
        if (fields["username"] != "ada" || fields["password"] != "lovelace")
            return reply_error(res, 401, "invalid credentials");
        std::string token = store.new_token();
        reply(res, 200, json_object([&](yyjson_mut_doc *doc, yyjson_mut_val *root) {
                  yyjson_mut_obj_add_strcpy(doc, root, "token", token.c_str());
                  yyjson_mut_obj_add_int(doc, root, "expires_in", 3600);
              }));
    });

    server.Get("/users", [&store](const httplib::Request &req, httplib::Response &res) {
        if (!authorized(store, req, res)) return;
        // Works on a copy, so the store is not locked while the JSON is written.
        std::vector<User> users = store.all();
        reply(res, 200, json_object([&](yyjson_mut_doc *doc, yyjson_mut_val *root) {
                  yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, root, "users");
                  for (const User &u : users) yyjson_mut_arr_append(list, user_value(doc, u));
                  yyjson_mut_obj_add_int(doc, root, "count", static_cast<int64_t>(users.size()));
              }));
    });

    // The digits captured from the path are the id: /users/2 finds Grace Hopper. Unlike the list,
    // this route asks for no token.
    server.Get(R"(/users/(\d+))", [&store](const httplib::Request &req, httplib::Response &res) {
        User u;
        if (!store.find(std::stoi(req.matches[1]), u)) return reply_error(res, 404, "no such user");
        reply(res, 200, json_object([&](yyjson_mut_doc *doc, yyjson_mut_val *root) {
                  yyjson_mut_obj_add_val(doc, root, "user", user_value(doc, u));
              }));
    });

    server.Post("/users", [&store](const httplib::Request &req, httplib::Response &res) {
        if (!authorized(store, req, res)) return;
        std::map<std::string, std::string> fields;
        // The name is looked at only when the body was an object. A missing email is not refused
        // and is stored as "".
        if (!read_fields(req.body, fields) || fields["name"].empty())
            return reply_error(res, 422, "expected a JSON object with a \"name\"");
        User u = store.add(fields["name"], fields["email"]);
        res.set_header("Location", "/users/" + std::to_string(u.id));
        reply(res, 201, json_object([&](yyjson_mut_doc *doc, yyjson_mut_val *root) {
                  yyjson_mut_obj_add_val(doc, root, "user", user_value(doc, u));
              }));
    });

    server.Get("/slow", [](const httplib::Request &req, httplib::Response &res) {
        int ms = 800;
        // atoi gives 0 for text that is no number, so ms=abc answers without delay.
        if (req.has_param("ms")) ms = std::atoi(req.get_param_value("ms").c_str());
        // Clamps to 0..10000: -5 becomes 0 and 20000 becomes 10000. The reply reports the clamped
        // value.
        ms = std::max(0, std::min(ms, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        reply(res, 200, "{\"slept_ms\":" + std::to_string(ms) + "}");
    });

    server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // httplib also calls this for error statuses that a handler set itself; the body check
        // keeps their own message and fills in only replies without one, such as an unknown path.
        if (res.body.empty()) reply_error(res, res.status, "not found");
    });
}

}  // namespace

int main(int argc, char **argv) {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string port_file;
    CLI::App app("example-api: a small JSON API to try apiclient against", "example-api");
    app.add_option("--host", host, "address to listen on (default 127.0.0.1)");
    app.add_option("--port", port, "port (default 0: a free one)")->check(CLI::Range(0, 65535));
    app.add_option("--port-file", port_file, "write the port number to FILE once listening");
    CLI11_PARSE(app, argc, argv);

    // SIGINT and SIGTERM are taken by a thread of their own, which stops the
    // server; every other thread inherits the blocked mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    // Must come before any thread is started, since a thread takes its mask from its creator.
    // sigwait below also needs the signals blocked, or their default action would end the process.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // Declared before the server, so it is destroyed after it and the handlers' references stay
    // valid.
    Store store;
    httplib::Server server;
    // A reply goes out in more than one write (head, then body): with
    // Nagle's algorithm the second waits for the client's delayed ACK,
    // some 40 ms on a reused connection.
    server.set_tcp_nodelay(true);
    add_routes(server, store);

    // Both branches end in one convention: the port number on success, -1 on failure. With port 0
    // the system picks the number, so only bound, not port, is right from here on.
    int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "example-api: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    // Written after binding, so whoever reads the file finds the real port. A file that cannot be
    // opened ends the program here, before there is a thread to join.
    if (!port_file.empty()) {
        std::ofstream out(port_file, std::ios::trunc);
        out << bound << "\n";
        if (!out) {
            std::fprintf(stderr, "example-api: cannot write '%s'\n", port_file.c_str());
            return 1;
        }
    }
    std::printf("example-api listening on http://%s:%d\n", host.c_str(), bound);
    // Output to a pipe is fully buffered; without the flush a parent process waiting for this line
    // would not see it while the server runs.
    std::fflush(stdout);

    // Uses stop_signals and server by reference, which holds because main joins the thread before
    // they go out of scope.
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server.stop();
    });
    // Blocks here, serving requests, until stop() is called or accepting fails.
    server.listen_after_bind();
    // listen_after_bind can also end on its own (an accept failure): wake the
    // stopper so it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    // Destroying a std::thread that is still joinable would terminate the program.
    stopper.join();
    return 0;
}
