// Out-of-memory paths of the collection, the collection file and the Postman
// import and export, reached through the allocation seam.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "apiclient.h"
#include "alloc_walk.h"
#include "util.h"

using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

using testsupport::walk_failures;

namespace {

// Pairs of folder and request JSON, as api_collection_add() takes them. Between them they have a
// nested folder, no folder and a non-ASCII one, a header with a number as its value, headers given
// as an array, and an auth of null.
const char *const kRequests[][2] = {
    {"Admin/Users", R"({"name":"list","method":"GET","url":"http://h/u","headers":{"A":"1","N":5},"auth":{"type":"bearer","token":"t"}})"},
    {"", R"({"name":"make","method":"POST","url":"http://h/u","body":"{\"a\":1}","body_type":"json","headers":[]})"},
    {"Ü", R"({"name":"\u00fc","body":"a=b","body_type":"form","auth":null})"},
};

// The tests share one pattern: a run without failures gives the expected text, then
// walk_failures() gets a setup that restores the starting state, the one call under test, and a
// check that accepts the full result or the untouched old state.
class OutOfMemory : public LibraryTest {
protected:
    // ASSERT_EQ in a helper returns from the helper only, so a test goes on after a failed add
    // here and its own checks have to notice.
    void fill() {
        ac_collection_init();
        for (const auto &r : kRequests) ASSERT_EQ(api_collection_add(r[0], r[1]), 1);
    }
    // The entries of fill() after what is there.
    static void fill_more() {
        // There is no ac_collection_init() here, unlike in fill(), so the entries already present
        // stay and these three go behind them.
        for (const auto &r : kRequests) ASSERT_EQ(api_collection_add(r[0], r[1]), 1);
    }
    // Each text is copied into a std::string at once, because a later call may replace the buffer
    // that the returned pointer refers to.
    static std::vector<std::string> all_entries() {
        std::vector<std::string> out;
        for (int i = 0; i < api_collection_count(); ++i) out.push_back(api_collection_get_json(i));
        return out;
    }
    TempDir dir_;
};

TEST_F(OutOfMemory, AddingStoresTheWholeEntryOrNothing) {
    // One request for each way a body can be stored: plain text, form fields, multipart parts and
    // a file path. Each takes its own allocations, so each gets its own walk.
    for (const char *request :
         {kRequests[0][1], R"({"name":"f","body_type":"urlencoded","form":[{"key":"a","value":"1"}],"auth":{"type":"noauth"}})",
          R"({"name":"p","body_type":"multipart","parts":[{"name":"f","file":"/tmp/x"}]})",
          R"({"name":"b","body_type":"file","body_file":"/tmp/x"})"}) {
        ac_collection_init();
        ASSERT_EQ(api_collection_add("Admin/Users", request), 1);
        // The expected text comes from an add under normal conditions, so the check below compares
        // the whole entry and would notice a single lost field.
        const std::string whole = api_collection_get_json(0);
        int points = walk_failures(
            [] { ac_collection_init(); },
            [&] { return api_collection_add("Admin/Users", request); },
            [&](int added, bool) {
                // The check branches on the result and ignores the flag, so whatever the call
                // reports must agree with what the collection holds: 0 with an empty collection, 1
                // with a complete entry.
                if (!added) {
                    EXPECT_STREQ(api_last_error(), "api_collection_add: out of memory");
                    EXPECT_EQ(api_collection_count(), 0);
                    return;
                }
                ASSERT_EQ(api_collection_count(), 1);
                EXPECT_EQ(api_collection_get_json(0), whole) << request;
            });
        // The lower bounds on points make sure that the walk really met allocations; with next to
        // none, the checks above would pass without testing much.
        EXPECT_GT(points, 8) << request;
    }
}

// A result buffer that could not be replaced leaves no buffer behind, so a
// shorter text later still finds somewhere to go.
TEST_F(OutOfMemory, AnEntryThatCouldNotBeReturnedDoesNotBlockLaterOnes) {
    // The 3000-byte body makes this entry far longer than the small one, so returning it needs
    // more room than the small text did.
    const std::string big = R"({"name":"big","body":")" + std::string(3000, 'b') + "\"}";
    std::string small_text, big_text;
    int points = walk_failures(
        [&] {
            ac_collection_cleanup();
            ASSERT_EQ(api_collection_add(nullptr, R"({"name":"small"})"), 1);
            ASSERT_EQ(api_collection_add(nullptr, big.c_str()), 1);
            // The small entry is read last in the setup, so the run that follows asks for the big
            // text right after a short one.
            small_text = api_collection_get_json(0);
        },
        [] { return std::string(api_collection_get_json(1)); },
        [&](const std::string &got, bool failed) {
            // Only a run without a failure is sure to give the full text, so that one is kept for
            // the size check after the walk.
            if (!failed) big_text = got;
            EXPECT_TRUE(got == "{}" || Json(got).str("/name") == "big");
            // Both entries are read again after the run: the small one must fit wherever the
            // failure left the buffer, and the big one must now be returned in full.
            EXPECT_EQ(api_collection_get_json(0), small_text);
            EXPECT_EQ(Json(api_collection_get_json(1)).str("/name"), "big");
        });
    EXPECT_GT(points, 3);
    EXPECT_EQ(Json(big_text).str("/body").size(), 3000u);
}

TEST_F(OutOfMemory, SavingWritesTheWholeFileOrLeavesTheOldOne) {
    const std::string file = dir_.file("c.json");
    fill();
    ASSERT_EQ(api_collection_save(file.c_str()), 1);
    const std::string full = read_text(file);
    // The setup puts "old" in place before each run, so a save that truncated the file before it
    // had the new text would be caught.
    int points = walk_failures(
        [&] { write_text(file, "old"); },
        [&] { return api_collection_save(file.c_str()); },
        [&](int saved, bool) {
            if (saved) {
                EXPECT_EQ(read_text(file), full);
            } else {
                EXPECT_STREQ(api_last_error(), "api_collection_save: failed to serialize JSON");
                EXPECT_EQ(read_text(file), "old");
            }
            // The saved file must be the only entry in the directory, so a temporary file left
            // behind by a failed save fails the test.
            EXPECT_EQ(dir_.entries(), std::vector<std::string>{"c.json"});
        });
    EXPECT_GT(points, 5);
}

// A failed load or import leaves the collection as it was; one that
// succeeds holds every entry whole.
void expect_whole_or_unchanged(int result, const std::vector<std::string> &whole, const char *op, const std::string &file) {
    // The caller's setup must have left exactly one entry, in folder "old", since that is what a
    // failed operation is checked against. op is the function name that starts the error message.
    if (!result) {
        std::string msg = api_last_error();
        // Memory can run out while the file is being read as well as later, and the first case is
        // reported as a file that could not be read.
        EXPECT_TRUE(msg == std::string(op) + ": out of memory" || msg == std::string(op) + ": could not read '" + file + "'")
            << msg;
        ASSERT_EQ(api_collection_count(), 1);
        EXPECT_EQ(Json(api_collection_get_json(0)).str("/folder"), "old");
        return;
    }
    std::vector<std::string> now;
    for (int i = 0; i < api_collection_count(); ++i) now.push_back(api_collection_get_json(i));
    // An entry object that cannot be shown for lack of memory is "{}".
    ASSERT_EQ(now.size(), whole.size());
    // The size check above returns on a mismatch, which keeps whole[i] within range.
    for (size_t i = 0; i < now.size(); ++i) EXPECT_TRUE(now[i] == "{}" || now[i] == whole[i]) << now[i];
}

TEST_F(OutOfMemory, LoadingReplacesTheCollectionWholeOrLeavesIt) {
    const std::string file = dir_.file("c.json");
    fill();
    // Adds a body made of form fields, which none of the three entries of fill() has, so the load
    // has to rebuild that kind too.
    ASSERT_EQ(api_collection_add("B", R"({"name":"form","body_type":"urlencoded","form":[{"key":"a","value":"1"}]})"), 1);
    ASSERT_EQ(api_collection_save(file.c_str()), 1);
    const std::vector<std::string> saved = all_entries();
    int points = walk_failures(
        [&] {
            ac_collection_init();
            // This is the single entry that expect_whole_or_unchanged() looks for after a failed
            // load.
            ASSERT_EQ(api_collection_add("old", "{}"), 1);
        },
        [&] { return api_collection_load(file.c_str()); },
        [&](int loaded, bool) { expect_whole_or_unchanged(loaded, saved, "api_collection_load", file); });
    EXPECT_GT(points, 10);
}

// Every kind of request that the import builds: inherited auth, each body
// mode, a URL from its parts with a path variable.
const char kPostmanFile[] = R"({"auth":{"type":"bearer","bearer":[{"key":"token","value":"t"}]},"item":[
    {"name":"F","auth":{"type":"basic","basic":[{"key":"username","value":"u"}]},"item":[{"name":"G","item":[
        {"name":"a","request":{"method":"PUT","url":{"raw":"x","host":["h","example"],"path":["x",":id"],
         "variable":[{"key":"id","value":"7"}],"query":[{"key":"q","value":"1&2"},{"key":"off","disabled":true}]},
         "header":[{"key":"A","value":"1"}],"body":{"mode":"raw","raw":"{}","options":{"raw":{"language":"json"}}}}}]},
        {"name":"u","request":{"method":"POST","body":{"mode":"urlencoded","urlencoded":[{"key":"k","value":"v"}]}}}]},
    {"name":"m","request":{"body":{"mode":"formdata","formdata":[{"key":"t","value":"v"},{"key":"f","type":"file","src":["/a","/b"]}]},
     "auth":{"type":"noauth"}}},
    {"name":"g","request":{"body":{"mode":"graphql","graphql":{"query":"{ a }","variables":"{\"v\":1}"}}}},
    {"name":"file","request":{"body":{"mode":"file","file":{"src":"/tmp/x"}}}},
    {"name":"b","request":{"url":"http://b"}}]})";

TEST_F(OutOfMemory, ImportingReplacesTheCollectionWholeOrLeavesIt) {
    const std::string file = dir_.file("p.json");
    write_text(file, kPostmanFile);
    ac_collection_init();
    ASSERT_EQ(api_import_postman(file.c_str()), 1) << api_last_error();
    const std::vector<std::string> whole = all_entries();
    // Six requests: a, u, m, g, file and b. The folders F and G are not entries of their own; they
    // show up only in the folder path.
    ASSERT_EQ(whole.size(), 6u);
    // The nested folders join to F/G, and the basic auth of F wins over the file's bearer auth.
    // The URL comes from the parts, not from raw: :id becomes 7, the & in 1&2 becomes %26 and the
    // disabled query item is left out.
    EXPECT_EQ(whole[0], R"({"folder":"F/G","name":"a","method":"PUT","url":"h.example/x/7?q=1%262","body":"{}",)"
                        R"("body_type":"json","headers":{"A":"1"},"auth":{"type":"basic","username":"u"}})");
    int points = walk_failures(
        [&] {
            ac_collection_init();
            ASSERT_EQ(api_collection_add("old", "{}"), 1);
        },
        [&] { return api_import_postman(file.c_str()); },
        [&](int imported, bool) { expect_whole_or_unchanged(imported, whole, "api_import_postman", file); });
    EXPECT_GT(points, 30);
}

TEST_F(OutOfMemory, ExportWritesTheWholeFileOrLeavesTheOldOne) {
    const std::string source = dir_.file("p.json");
    write_text(source, kPostmanFile);
    ASSERT_EQ(api_import_postman(source.c_str()), 1) << api_last_error();
    // fill() would empty the collection first; this keeps the six imported entries and adds three,
    // which makes the nine that the check expects after each run, since an export must not change
    // the collection.
    fill_more();
    const std::string file = dir_.file("out.json");
    ASSERT_EQ(api_export_postman(file.c_str()), 1) << api_last_error();
    const std::string full = read_text(file);
    int points = walk_failures(
        [&] { write_text(file, "old"); },
        [&] { return api_export_postman(file.c_str()); },
        [&](int exported, bool) {
            EXPECT_EQ(api_collection_count(), 9);
            if (!exported) {
                std::string msg = api_last_error();
                // Either message is accepted, because memory may run out while the document is
                // built or while it is turned into text.
                EXPECT_TRUE(msg == "api_export_postman: out of memory" || msg == "api_export_postman: failed to generate JSON")
                    << msg;
                EXPECT_EQ(read_text(file), "old");
                return;
            }
            EXPECT_EQ(read_text(file), full);
        });
    EXPECT_GT(points, 40);
    // The text comparison above only shows that the export repeats itself. This looks at the file
    // as the walk left it and checks its form against the Postman schema.
    EXPECT_EQ(testsupport::postman_schema_problems({file}), "");
}

}  // namespace
