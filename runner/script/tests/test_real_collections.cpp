// Every script of the real Postman collections compiles and runs as newman
// runs it: against a server that answers 200 {} (application/json), each
// collection's scripts in depth-first order sharing their variables, the
// runtime must raise a script error exactly where newman 6.2.2 does, and
// report the same assertions with the same outcomes. newman's side is in
// data/real_collection_outcomes.tsv (made by newman_outcomes.py).
#include <gtest/gtest.h>
#include <yyjson.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "script_runtime.h"

#ifndef APICLIENT_SHARED_DATA_DIR
#error "APICLIENT_SHARED_DATA_DIR is not set"
#endif

namespace {

// One runnable script of a collection. Its position in the vector that collect() fills is the
// script index used in the outcomes file, so nothing may reorder that vector.
struct Script {
    std::string event;
    std::string source;
    std::string request_json;
};

struct DocFree {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct MutDocFree {
    void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};

// The item's request with the canned server's URL and no auth, as newman_outcomes.py sends it.
std::string request_for(yyjson_val *request) {
    std::unique_ptr<yyjson_mut_doc, MutDocFree> doc(yyjson_mut_doc_new(nullptr));
    // A folder has no request, and a request may be a bare URL string; both start from an empty
    // object and get only the method and URL set below.
    yyjson_mut_val *obj = request && yyjson_is_obj(request) ? yyjson_val_mut_copy(doc.get(), request)
                                                           : yyjson_mut_obj(doc.get());
    // Adding a key appends it without looking for an equal one, so GET goes in only when there is
    // no method, and the old url is removed before the new one is added; otherwise the object
    // would hold the key twice.
    if (!yyjson_mut_obj_get(obj, "method")) yyjson_mut_obj_add_str(doc.get(), obj, "method", "GET");
    yyjson_mut_obj_remove_key(obj, "url");
    yyjson_mut_obj_remove_key(obj, "auth");
    yyjson_mut_obj_add_str(doc.get(), obj, "url", "http://127.0.0.1:9/canned");
    yyjson_mut_doc_set_root(doc.get(), obj);
    // The text is allocated apart from the document, so it is copied and then freed here; a failed
    // write returns null and gives "{}".
    char *text = yyjson_mut_write(doc.get(), 0, nullptr);
    std::string out = text ? text : "{}";
    free(text);
    return out;
}

// Takes a node's own scripts before those of its children. A folder's script is thus listed once,
// at the folder, and not again for each request below it. Missing keys need no checks, as yyjson
// returns null for them and its loops run zero times on null.
void collect(yyjson_val *node, std::vector<Script> &out) {
    yyjson_val *request = yyjson_obj_get(node, "request");
    yyjson_val *events = yyjson_obj_get(node, "event");
    size_t i, n;
    yyjson_val *event;
    yyjson_arr_foreach(events, i, n, event) {
        const char *listen = yyjson_get_str(yyjson_obj_get(event, "listen"));
        yyjson_val *exec = yyjson_obj_get(yyjson_obj_get(event, "script"), "exec");
        std::string source;
        if (yyjson_is_str(exec)) {
            source = yyjson_get_str(exec);
        } else {
            size_t j, m;
            yyjson_val *line;
            bool first = true;
            yyjson_arr_foreach(exec, j, m, line) {
                // Puts newlines between lines only. The flag, rather than a test for an empty
                // source, keeps a leading blank line: an empty line followed by "b" becomes "\nb".
                if (!first) source += "\n";
                first = false;
                if (yyjson_is_str(line)) source += yyjson_get_str(line);
            }
        }
        bool blank = source.find_first_not_of(" \t\r\n") == std::string::npos;
        // Skipped scripts take no index, so this condition decides which recorded outcomes each
        // later script is compared with.
        if (!listen || blank || (std::string(listen) != "prerequest" && std::string(listen) != "test")) continue;
        out.push_back({listen, source, request_for(request)});
    }
    yyjson_val *items = yyjson_obj_get(node, "item");
    yyjson_val *item;
    yyjson_arr_foreach(items, i, n, item) collect(item, out);
}

// newman's outcomes: file -> script index -> lines ("error ..." / "assertion passed NAME").
std::map<std::string, std::map<int, std::vector<std::string>>> newman_outcomes() {
    std::map<std::string, std::map<int, std::vector<std::string>>> out;
    // A file that cannot be opened gives an empty map, which the test rejects.
    std::ifstream in(std::string(APICLIENT_SOURCE_DIR) + "/runner/script/tests/data/real_collection_outcomes.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string file, index, kind, text;
        std::getline(fields, file, '\t');
        std::getline(fields, index, '\t');
        std::getline(fields, kind, '\t');
        std::getline(fields, text);
        // An error's text is dropped: the comparison asks whether a script failed, not in which
        // words.
        out[file][std::stoi(index)].push_back(kind == "error" ? "error" : "assertion " + text);
    }
    return out;
}

std::vector<std::string> collection_files() {
    std::vector<std::string> files;
    std::string dir = std::string(APICLIENT_SHARED_DATA_DIR) + "/postman-real";
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) files.push_back(name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(RealCollections, EveryScriptRunsAsInNewman) {
    auto expected = newman_outcomes();
    ASSERT_FALSE(expected.empty()) << "no recorded newman outcomes";
    auto files = collection_files();
    // A missing directory gives an empty list, and the loop below would then pass without running
    // a script.
    ASSERT_EQ(files.size(), 10u);
    std::string error;
    runner::ScriptLimits limits;
    limits.timeout_ms = 5000;
    auto rt = runner::ScriptRuntime::create(limits, error);
    ASSERT_TRUE(rt) << error;
    size_t scripts_run = 0, assertions_seen = 0;
    for (const auto &file : files) {
        std::string path = std::string(APICLIENT_SHARED_DATA_DIR) + "/postman-real/" + file;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        std::string json = text.str();
        // yyjson refuses a leading byte order mark under its default flags, so it is cut off
        // first.
        if (json.compare(0, 3, "\xEF\xBB\xBF") == 0) json.erase(0, 3);
        std::unique_ptr<yyjson_doc, DocFree> doc(yyjson_read(json.data(), json.size(), 0));
        ASSERT_TRUE(doc) << path;
        std::vector<Script> scripts;
        collect(yyjson_doc_get_root(doc.get()), scripts);
        // New scopes for each file, but shared by its scripts: a value that one script sets is
        // there for the later ones.
        runner::VariableScope globals, collection, environment, data, local;
        runner::ScriptResponse response;
        response.code = 200;
        response.reason = "OK";
        response.headers = {{"Content-Type", "application/json"}, {"Content-Length", "2"}};
        response.body = "{}";
        response.response_size = 2;
        for (size_t i = 0; i < scripts.size(); ++i) {
            runner::ScriptContext ctx;
            ctx.event = scripts[i].event;
            ctx.request_name = "s" + std::to_string(i);
            ctx.request_id = ctx.request_name;
            ctx.request_json = scripts[i].request_json;
            ctx.response = ctx.event == "test" ? &response : nullptr;
            ctx.scopes = {&globals, &collection, &environment, &data, &local};
            ctx.send_request = [](const std::string &, int64_t, runner::ScriptResponse &, std::string &err) {
                err = "getaddrinfo ENOTFOUND";  // no network, as for newman here
                return false;
            };
            runner::ScriptResult r = rt->run(scripts[i].source, ctx);
            ++scripts_run;
            std::vector<std::string> mine;
            // Asks for skipped first, because a skipped assertion counts as passed too.
            for (const auto &a : r.assertions)
                mine.push_back(std::string("assertion ") + (a.skipped ? "skipped " : a.passed ? "passed " : "failed ") + a.name);
            if (!r.errors.empty()) mine.push_back("error");
            assertions_seen += r.assertions.size();
            // operator[] gives an empty list when nothing is recorded, so a script that reported
            // nothing in newman must report nothing here.
            std::vector<std::string> theirs = expected[file][static_cast<int>(i)];
            // Sorting leaves the order of reports out of the comparison, but a name reported twice
            // must still be there twice.
            std::sort(mine.begin(), mine.end());
            std::sort(theirs.begin(), theirs.end());
            std::string errors;
            for (const auto &e : r.errors) errors += "\n  " + e;
            EXPECT_EQ(mine, theirs) << file << " script " << i << " (" << scripts[i].event << ")" << errors
                                    << "\n--- source ---\n" << scripts[i].source.substr(0, 600);
        }
    }
    // Lower bounds, so that a change which makes collect() drop scripts cannot pass unnoticed.
    EXPECT_GE(scripts_run, 230u);
    EXPECT_GE(assertions_seen, 250u);
}

}  // namespace
