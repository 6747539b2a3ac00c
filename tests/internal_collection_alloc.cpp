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

const char *const kRequests[][2] = {
    {"Admin/Users", R"({"name":"list","method":"GET","url":"http://h/u","headers":{"A":"1","N":5},"auth":{"type":"bearer","token":"t"}})"},
    {"", R"({"name":"make","method":"POST","url":"http://h/u","body":"{\"a\":1}","body_type":"json","headers":[]})"},
    {"Ü", R"({"name":"\u00fc","body":"a=b","body_type":"form","auth":null})"},
};

class OutOfMemory : public LibraryTest {
protected:
    void fill() {
        ac_collection_init();
        for (const auto &r : kRequests) ASSERT_EQ(api_collection_add(r[0], r[1]), 1);
    }
    static std::vector<std::string> all_entries() {
        std::vector<std::string> out;
        for (int i = 0; i < api_collection_count(); ++i) out.push_back(api_collection_get_json(i));
        return out;
    }
    TempDir dir_;
};

TEST_F(OutOfMemory, AddingStoresTheEntryOrReportsAndDefaultsWhatItCouldNotCopy) {
    const char *request = kRequests[0][1];
    int points = walk_failures(
        [] { ac_collection_init(); },
        [&] { return api_collection_add("Admin/Users", request); },
        [&](int added, bool failed) {
            if (!added) {
                EXPECT_STREQ(api_last_error(), "api_collection_add: out of memory");
                EXPECT_EQ(api_collection_count(), 0);
                return;
            }
            ASSERT_EQ(api_collection_count(), 1);
            std::string text = api_collection_get_json(0);
            if (text == "{}") return;  // the entry object itself could not be made
            Json j(text);
            // Each member is what was given, or the default of a copy that failed.
            auto either = [&](const char *pointer, const char *value, const char *fallback) {
                std::string got = j.str(pointer);
                EXPECT_TRUE(got == value || got == fallback) << pointer << ": " << got;
            };
            either("/folder", "Admin/Users", "");
            either("/name", "list", "");
            either("/method", "GET", "GET");
            either("/url", "http://h/u", "");
            if (!failed) { EXPECT_EQ(text, R"({"folder":"Admin/Users","name":"list","method":"GET","url":"http://h/u",)"
                                         R"("body":"","body_type":"raw","headers":{"A":"1","N":5},"auth":{"type":"bearer","token":"t"}})"); }
        });
    EXPECT_GT(points, 8);
}

// A result buffer that could not be replaced leaves no buffer behind, so a
// shorter text later still finds somewhere to go.
TEST_F(OutOfMemory, AnEntryThatCouldNotBeReturnedDoesNotBlockLaterOnes) {
    const std::string big = R"({"name":"big","body":")" + std::string(3000, 'b') + "\"}";
    std::string small_text, big_text;
    int points = walk_failures(
        [&] {
            ac_collection_cleanup();
            ASSERT_EQ(api_collection_add(nullptr, R"({"name":"small"})"), 1);
            ASSERT_EQ(api_collection_add(nullptr, big.c_str()), 1);
            small_text = api_collection_get_json(0);
        },
        [] { return std::string(api_collection_get_json(1)); },
        [&](const std::string &got, bool failed) {
            if (!failed) big_text = got;
            EXPECT_TRUE(got == "{}" || Json(got).str("/name") == "big");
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
            EXPECT_EQ(dir_.entries(), std::vector<std::string>{"c.json"});
        });
    EXPECT_GT(points, 5);
}

TEST_F(OutOfMemory, LoadingReplacesTheCollectionOrLeavesIt) {
    const std::string file = dir_.file("c.json");
    fill();
    ASSERT_EQ(api_collection_save(file.c_str()), 1);
    const std::vector<std::string> saved = all_entries();
    int points = walk_failures(
        [&] {
            ac_collection_init();
            ASSERT_EQ(api_collection_add("old", "{}"), 1);
        },
        [&] { return api_collection_load(file.c_str()); },
        [&](int loaded, bool failed) {
            if (!loaded) {
                std::string msg = api_last_error();
                EXPECT_TRUE(msg == "api_collection_load: out of memory" ||
                            msg == "api_collection_load: could not read '" + file + "'")
                    << msg;
                ASSERT_EQ(api_collection_count(), 1);
                EXPECT_EQ(Json(api_collection_get_json(0)).str("/folder"), "old");
                return;
            }
            // Elements that could not be taken are missing; the rest are whole or defaulted.
            EXPECT_LE(api_collection_count(), 3);
            if (!failed) { EXPECT_EQ(all_entries(), saved); }
        });
    EXPECT_GT(points, 10);
}

TEST_F(OutOfMemory, ImportingReplacesTheCollectionOrLeavesIt) {
    const std::string file = dir_.file("p.json");
    write_text(file, R"({"item":[{"name":"F","item":[{"name":"G","item":[
        {"name":"a","request":{"method":"PUT","url":{"host":["h","example"],"path":["x"],"query":[{"key":"q","value":"1"}]},
         "header":[{"key":"A","value":"1"}],"body":{"mode":"raw","raw":"{}","options":{"raw":{"language":"json"}}},
         "auth":{"type":"bearer","bearer":[{"key":"token","value":"t"}]}}}]}]},
        {"name":"b","request":{"url":"http://b"}}]})");
    int points = walk_failures(
        [&] {
            ac_collection_init();
            ASSERT_EQ(api_collection_add("old", "{}"), 1);
        },
        [&] { return api_import_postman(file.c_str()); },
        [&](int imported, bool failed) {
            if (!imported) {
                std::string msg = api_last_error();
                EXPECT_TRUE(msg == "api_import_postman: out of memory" ||
                            msg == "api_import_postman: could not read '" + file + "'")
                    << msg;
                ASSERT_EQ(api_collection_count(), 1);
                EXPECT_EQ(Json(api_collection_get_json(0)).str("/folder"), "old");
                return;
            }
            EXPECT_LE(api_collection_count(), 2);
            for (int i = 0; i < api_collection_count(); ++i) {
                std::string folder = Json(api_collection_get_json(i)).str("/folder");
                EXPECT_TRUE(folder == "F/G" || folder == "" || folder == "<missing>") << folder;
            }
            if (!failed) {
                ASSERT_EQ(api_collection_count(), 2);
                EXPECT_EQ(api_collection_get_json(0),
                          std::string(R"({"folder":"F/G","name":"a","method":"PUT","url":"h.example/x?q=1","body":"{}",)"
                                      R"("body_type":"json","headers":{"A":"1"},"auth":{"type":"bearer","token":"t"}})"));
            }
        });
    EXPECT_GT(points, 15);
}

TEST_F(OutOfMemory, ExportWritesAValidFileOrLeavesTheOldOne) {
    const std::string file = dir_.file("out.json");
    std::vector<std::string> written;
    fill();
    int round = 0;
    int points = walk_failures(
        [&] { write_text(file, "old"); },
        [&] { return api_export_postman(file.c_str()); },
        [&](int exported, bool failed) {
            ++round;
            EXPECT_EQ(api_collection_count(), 3);
            if (!exported) {
                EXPECT_STREQ(api_last_error(), "api_export_postman: failed to generate JSON");
                EXPECT_EQ(read_text(file), "old");
                return;
            }
            // Items that could not be built are left out whole.
            std::string copy = dir_.file("written-" + std::to_string(round) + ".json");
            std::rename(file.c_str(), copy.c_str());
            written.push_back(copy);
            if (!failed) { EXPECT_EQ(yyjson_arr_size(Json(read_text(copy)).at("/item")), 3u); }
        });
    EXPECT_GT(points, 20);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(testsupport::postman_schema_problems(written), "");
}

}  // namespace
