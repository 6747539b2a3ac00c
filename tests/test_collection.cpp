// Collection store and collection file: adding requests, their entry
// objects, saving and loading.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "apiclient.h"
#include "util.h"

using testsupport::Json;
using testsupport::LibraryTest;
using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// Fixture of every test below. The helpers read entries only through the exported calls, and dir_
// gives each test its own directory, since GoogleTest builds a new fixture object per test.
class CollectionTest : public LibraryTest {
protected:
    // Copies the returned text into a std::string at once, because the next call with a valid
    // index may replace what the pointer shows.
    static std::string entry(int index) { return api_collection_get_json(index); }
    // Snapshot of the whole collection in index order. Two snapshots compare equal only when
    // count, order and every byte of each entry match, which is how the save and load tests detect
    // any change.
    static std::vector<std::string> all_entries() {
        std::vector<std::string> out;
        for (int i = 0; i < api_collection_count(); ++i) out.push_back(entry(i));
        return out;
    }
    // A text nesting depth arrays, with a string at the bottom.
    static std::string nested_arrays(size_t depth) {
        // The string at the bottom is not a level of its own: nested_arrays(2) gives [["deep"]],
        // which counts as depth 2.
        return std::string(depth, '[') + "\"deep\"" + std::string(depth, ']');
    }

    TempDir dir_;
};

// What the request {} must turn into, compared byte for byte. Member order and the absence of
// spaces are therefore part of what is checked, not just the values.
const char kDefaults[] =
    R"({"folder":"","name":"Untitled Request","method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})";

TEST_F(CollectionTest, EntryObjectKeepsSixMembersAndTheDefaults) {
    // In the Admin/Users case the spelling of "post" and "JSON" is kept, both "X-A" headers stay,
    // and "timeout_s" and "insecure" are dropped. An empty string is a string, so "name":"" stays
    // empty where "name":42 falls back to the default.
    struct Case {
        const char *folder;
        const char *request;
        const char *entry;
    } cases[] = {
        {nullptr, "{}", kDefaults},
        {"", "{}", kDefaults},
        {"Admin/Users",
         R"({"name":"List","method":"post","url":"{{base}}/u","body":"{\"a\":1}","body_type":"JSON",)"
         R"("headers":{"X-A":"1","X-A":"2"},"auth":{"type":"bearer","token":"t"},"timeout_s":5,"insecure":1})",
         R"({"folder":"Admin/Users","name":"List","method":"post","url":"{{base}}/u","body":"{\"a\":1}",)"
         R"("body_type":"JSON","headers":{"X-A":"1","X-A":"2"},"auth":{"type":"bearer","token":"t"}})"},
        // Members are read by exact key, the first one counts, a wrong type takes the default.
        {nullptr, R"({"name":42,"method":null,"url":["u"],"body":{},"body_type":1,"Name":"x"})", kDefaults},
        {nullptr, R"({"name":"first","name":"second","name":3})",
         R"({"folder":"","name":"first","method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        {nullptr, R"({"name":"","method":"","body_type":""})",
         R"({"folder":"","name":"","method":"","url":"","body":"","body_type":"","headers":{},"auth":{}})"},
        // "headers" and "auth" keep any JSON value, minified.
        {nullptr, R"({"headers":[ ],"auth":null})",
         R"({"folder":"","name":"Untitled Request","method":"GET","url":"","body":"","body_type":"raw","headers":[],"auth":null})"},
        {nullptr, R"({"headers":"h","auth":[1, {"a" : true}]})",
         R"({"folder":"","name":"Untitled Request","method":"GET","url":"","body":"","body_type":"raw","headers":"h","auth":[1,{"a":true}]})"},
        // A "folder" member is not the folder.
        {"f", R"({"folder":"other"})",
         R"({"folder":"f","name":"Untitled Request","method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})"},
        // Strings end at an escaped NUL; inside headers and auth it survives as JSON text.
        {nullptr, R"({"name":"ab\u0000cd","headers":{"k":"x\u0000y"}})",
         R"({"folder":"","name":"ab","method":"GET","url":"","body":"","body_type":"raw","headers":{"k":"x\u0000y"},"auth":{}})"},
        // Non-ASCII text and "/" are written as they are.
        {"Über/ä", R"({"name":"caf\u00e9 \u2603","url":"http:\/\/h\/\u00fc"})",
         R"({"folder":"Über/ä","name":"café ☃","method":"GET","url":"http://h/ü","body":"","body_type":"raw","headers":{},"auth":{}})"},
    };
    // Entries pile up across the cases, so the new one is always at count - 1.
    for (const auto &c : cases) {
        // This has to be an ASSERT: after a refused add, count - 1 would point at the entry of the
        // case before, and the comparison below would report a misleading difference.
        ASSERT_EQ(api_collection_add(c.folder, c.request), 1) << c.request << ": " << api_last_error();
        EXPECT_EQ(entry(api_collection_count() - 1), c.entry) << c.request;
    }
    // Each add appended one entry, even where two cases produce the same text, so equal requests
    // are not merged.
    EXPECT_EQ(api_collection_count(), static_cast<int>(std::size(cases)));
    // Falling back to a default or dropping an unknown member is not reported as an error.
    EXPECT_STREQ(api_last_error(), "");
}

TEST_F(CollectionTest, EntriesCarryTheBodyDataTheirBodyTypeUses) {
    // Shared start of every expected entry here. It stops after "body", so each case goes on with
    // its own "body_type", then headers and auth, and last the member that carries the body data.
    const std::string head = R"({"folder":"","name":"Untitled Request","method":"POST","url":"","body":"",)";
    // "Multipart" selects "parts" although it is not in lower case, and the entry keeps that
    // spelling; the extra "form":[1] is left out. An empty array is still data: "form":[] is
    // stored, while an object in its place leaves no member at all.
    struct Case {
        const char *request;
        std::string entry;
    } cases[] = {
        {R"({"method":"POST","body_type":"urlencoded","form":[{"key":"a","value":"1"},{"key":"b","value":"x y"}]})",
         head + R"("body_type":"urlencoded","headers":{},"auth":{},"form":[{"key":"a","value":"1"},{"key":"b","value":"x y"}]})"},
        {R"({"method":"POST","body_type":"Multipart","parts":[{"name":"t","value":"v"},)"
         R"({"name":"f","file":"/tmp/a.bin","filename":"a.bin","content_type":"image/png"}],"form":[1]})",
         head + R"("body_type":"Multipart","headers":{},"auth":{},"parts":[{"name":"t","value":"v"},)"
                R"({"name":"f","file":"/tmp/a.bin","filename":"a.bin","content_type":"image/png"}]})"},
        {R"({"method":"POST","body_type":"file","body_file":"/data/upload.xml"})",
         head + R"("body_type":"file","headers":{},"auth":{},"body_file":"/data/upload.xml"})"},
        // Only the member of the body type, only of its JSON type; none is no member.
        {R"({"method":"POST","body_type":"json","form":[],"parts":[],"body_file":"x"})",
         head + R"("body_type":"json","headers":{},"auth":{}})"},
        {R"({"method":"POST","body_type":"urlencoded","form":{"a":"1"}})",
         head + R"("body_type":"urlencoded","headers":{},"auth":{}})"},
        {R"({"method":"POST","body_type":"file","body_file":5})", head + R"("body_type":"file","headers":{},"auth":{}})"},
        {R"({"method":"POST","body_type":"urlencoded","form":[]})",
         head + R"("body_type":"urlencoded","headers":{},"auth":{},"form":[]})"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(api_collection_add(nullptr, c.request), 1) << c.request << ": " << api_last_error();
        EXPECT_EQ(entry(api_collection_count() - 1), c.entry) << c.request;
    }
    // The collection file keeps them.
    const std::vector<std::string> before = all_entries();
    // Saving and loading within one session also shows that loading replaces the collection. If it
    // appended, the seven entries would become fourteen and differ from the snapshot.
    const std::string file = dir_.file("c.json");
    ASSERT_EQ(api_collection_save(file.c_str()), 1) << api_last_error();
    ASSERT_EQ(api_collection_load(file.c_str()), 1) << api_last_error();
    EXPECT_EQ(all_entries(), before);
    // Looks at the raw file as well, because a reader would accept other spellings. The space
    // after the colon comes from the indented layout, and the slashes must not be escaped.
    EXPECT_NE(read_text(file).find("\"body_file\": \"/data/upload.xml\""), std::string::npos);

    // One level more than allowed. The body type must be multipart here, as "parts" is only taken
    // for that type, and the message names "parts" rather than headers or auth.
    const std::string deep = R"({"body_type":"multipart","parts":)" + nested_arrays(129) + "}";
    EXPECT_EQ(api_collection_add(nullptr, deep.c_str()), 0);
    EXPECT_STREQ(api_last_error(), "api_collection_add: parts nested deeper than 128 levels");
}

TEST_F(CollectionTest, RefusedRequestsLeaveTheCollectionAndNameTheCause) {
    // One entry stored beforehand makes damage visible: a refused add must neither append to it,
    // replace it nor empty the collection.
    ASSERT_EQ(api_collection_add("keep", R"({"name":"kept"})"), 1);
    const std::string kept = entry(0);
    // The folder is checked as UTF-8 although the request itself is fine. 0xff can occur nowhere
    // in UTF-8, 0xc3 opens a two-byte sequence that ends too early, and ED A0 80 would encode
    // U+D800.
    struct Case {
        const char *folder;
        const char *request;
        const char *message;
    } cases[] = {
        {nullptr, nullptr, "api_collection_add: null or empty request_json"},
        {nullptr, "", "api_collection_add: null or empty request_json"},
        {nullptr, "[]", "api_collection_add: request_json must be an object"},
        {nullptr, "\"text\"", "api_collection_add: request_json must be an object"},
        {nullptr, "null", "api_collection_add: request_json must be an object"},
        {"bad\xff", "{}", "api_collection_add: folder is not valid UTF-8"},
        {"\xc3", "{}", "api_collection_add: folder is not valid UTF-8"},
        {"\xed\xa0\x80", "{}", "api_collection_add: folder is not valid UTF-8"},  // a surrogate
    };
    for (const auto &c : cases) {
        // Neighbouring cases expect the same message. Without clearing, a call that failed
        // silently would pass on the text left by the case before.
        ac_clear_error();
        EXPECT_EQ(api_collection_add(c.folder, c.request), 0) << (c.request ? c.request : "(null)");
        EXPECT_STREQ(api_last_error(), c.message) << (c.request ? c.request : "(null)");
    }
    EXPECT_EQ(api_collection_count(), 1);
    EXPECT_EQ(entry(0), kept);
}

TEST_F(CollectionTest, TextThatIsNotJsonIsReportedWithoutRepeatingIt) {
    // Each text is broken in a different way, and each holds the token, so a message quoting its
    // input would give it away. The byte order mark is refused here, while a collection file may
    // start with one.
    const char *texts[] = {
        R"({"auth":{"type":"bearer","token":"s3cr3t-token"},})",  // trailing comma
        R"({"token":"s3cr3t-token"} // comment)",
        "\xEF\xBB\xBF{\"token\":\"s3cr3t-token\"}",  // byte order mark
        "{\"token\":\"s3cr3t-token\xff\"}",
        "{\"token\":\"s3cr3t-token\"} {}",
    };
    for (const char *text : texts) {
        // The reader's own message and position, read independently.
        yyjson_read_err err{};
        // The cast is needed because yyjson takes a non-const pointer. It writes to the input only
        // with the in-situ flag, and the flags are 0, so the literals stay untouched. Flags of 0
        // also mean strict JSON, without comments or trailing commas.
        yyjson_doc *doc = yyjson_read_opts(const_cast<char *>(text), std::strlen(text), 0, nullptr, &err);
        ASSERT_EQ(doc, nullptr) << text;
        // Only the reader's message and the byte offset follow the prefix. Building the
        // expectation from err keeps the test independent of the wording in the yyjson version in
        // use.
        std::string expected =
            std::string("api_collection_add: invalid JSON: ") + err.msg + " at byte " + std::to_string(err.pos);
        EXPECT_EQ(api_collection_add(nullptr, text), 0) << text;
        EXPECT_EQ(api_last_error(), expected) << text;
        // Not implied by the comparison above: if the reader's own message ever quoted its input,
        // both sides would contain the token and still be equal.
        EXPECT_EQ(std::string(api_last_error()).find("s3cr3t"), std::string::npos);
    }
    EXPECT_EQ(api_collection_count(), 0);
}

TEST_F(CollectionTest, HoldsTwoThousandEntriesAndChecksTheLimitFirst) {
    // Names run from r0 to r1999, so the name at an index tells whether order was kept up to the
    // last slot.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(api_collection_add(nullptr, ("{\"name\":\"r" + std::to_string(i) + "\"}").c_str()), 1) << i;
    EXPECT_EQ(api_collection_count(), 2000);
    // One valid request, one text that is not JSON and one that is not an object. All three must
    // give the limit message, which shows that a full collection refuses before the text is
    // parsed.
    for (const char *text : {"{}", "not json", "[]"}) {
        ac_clear_error();
        EXPECT_EQ(api_collection_add(nullptr, text), 0);
        EXPECT_STREQ(api_last_error(), "api_collection_add: collection limit (2000) reached") << text;
    }
    EXPECT_EQ(api_collection_count(), 2000);
    // The refused adds did not overwrite the last slot either.
    EXPECT_EQ(Json(entry(1999)).str("/name"), "r1999");
}

TEST_F(CollectionTest, IndexOutsideTheCollectionGivesAConstantAndKeepsTheLastText) {
    ASSERT_EQ(api_collection_add("a", R"({"name":"one"})"), 1);
    // The long body makes the text of this entry over 5000 bytes, so the short entry read at the
    // end of the test follows a much longer one.
    const std::string two = R"({"name":"two","body":")" + std::string(5000, 'x') + "\"}";
    ASSERT_EQ(api_collection_add("b", two.c_str()), 1);
    // The raw pointer is kept on purpose, next to a copy of its text. Later comparisons of last
    // with last_text read through that pointer and show whether the text behind it was disturbed.
    const char *last = api_collection_get_json(1);
    const std::string last_text = last;
    // With two entries, 2 is the first index past the end. The final value is the smallest int,
    // written as a subtraction because 2147483648 does not fit an int literal.
    for (int index : {-1, 2, 1 << 30, -2147483647 - 1}) {
        const char *got = api_collection_get_json(index);
        EXPECT_STREQ(got, "{}");
        // The "{}" must live somewhere else than the text of the last valid call, otherwise a bad
        // index would overwrite what the caller is still reading.
        EXPECT_NE(got, last);
        // One side is a std::string, so this compares characters and not addresses.
        EXPECT_EQ(last, last_text);
    }
    // Emptying keeps the last text readable until the next valid call.
    ac_collection_init();
    EXPECT_EQ(api_collection_count(), 0);
    EXPECT_STREQ(api_collection_get_json(0), "{}");
    EXPECT_EQ(last, last_text);
    // A shorter entry after a long one reads back whole.
    ASSERT_EQ(api_collection_add(nullptr, R"({"name":"three"})"), 1);
    // If the end of the long text were left behind the short one, the result would not parse as a
    // single JSON object.
    EXPECT_EQ(Json(entry(0)).str("/name"), "three");
}

TEST_F(CollectionTest, InitAndCleanupEmptyTheCollection) {
    ASSERT_EQ(api_collection_add(nullptr, "{}"), 1);
    // A second api_init without a cleanup in between must succeed and start with an empty
    // collection.
    ASSERT_EQ(api_init(nullptr), 1);
    EXPECT_EQ(api_collection_count(), 0);
    ASSERT_EQ(api_collection_add(nullptr, "{}"), 1);
    api_cleanup();
    // Count and lookup stay callable after api_cleanup and answer as for an empty collection.
    EXPECT_EQ(api_collection_count(), 0);
    EXPECT_STREQ(api_collection_get_json(0), "{}");
}

// ---- collection file --------------------------------------------------

TEST_F(CollectionTest, SavedFileHasItsLayout) {
    const std::string file = dir_.file("c.json");
    // An empty collection is still a complete file: the array is written as [] on the same line,
    // and the text ends without a newline.
    ASSERT_EQ(api_collection_save(file.c_str()), 1) << api_last_error();
    EXPECT_EQ(read_text(file), "{\n    \"version\": \"1.0.0\",\n    \"requests\": []\n}");

    ASSERT_EQ(api_collection_add("F/é", R"({"name":"n","url":"http://h/p","headers":{"A":"b"},"auth":[]})"), 1);
    // Saving to the same path again replaces the whole file. The exact comparison below would fail
    // if anything of the shorter first version remained.
    ASSERT_EQ(api_collection_save(file.c_str()), 1) << api_last_error();
    EXPECT_EQ(read_text(file),
              "{\n"
              "    \"version\": \"1.0.0\",\n"
              "    \"requests\": [\n"
              "        {\n"
              "            \"folder\": \"F/é\",\n"
              "            \"name\": \"n\",\n"
              "            \"method\": \"GET\",\n"
              "            \"url\": \"http://h/p\",\n"
              "            \"body\": \"\",\n"
              "            \"body_type\": \"raw\",\n"
              "            \"headers\": {\n"
              "                \"A\": \"b\"\n"
              "            },\n"
              "            \"auth\": []\n"
              "        }\n"
              "    ]\n"
              "}");
    // After two saves the directory holds nothing but the target, so no helper file may stay
    // behind.
    EXPECT_EQ(dir_.entries(), std::vector<std::string>{"c.json"});
}

TEST_F(CollectionTest, SaveThenLoadGivesBackEveryEntry) {
    // Pairs of folder and request, picked for what a rewrite could lose: an empty name, control
    // characters and quotes, a repeated header key, nested numbers and null, a character outside
    // the basic plane, and an escaped NUL.
    const char *requests[][2] = {
        {"", R"({"name":"","method":"delete","url":"http://h/{{id}}"})"},
        {"A/B", R"({"name":"with body","body":"line1\nline2\t\"q\"","body_type":"form"})"},
        {"A", R"({"headers":{"X":"1","X":"2","N":5,"O":{"p":[1,2.5,null]}},"auth":{"type":"basic","user":"u"}})"},
        {"ü/☃", R"({"name":"\u00fc\ud83d\ude00","headers":[],"auth":"x"})"},
        {"", R"({"headers":{"k":"x\u0000y"},"auth":null})"},
    };
    for (const auto &r : requests) ASSERT_EQ(api_collection_add(r[0], r[1]), 1) << r[1];
    const std::vector<std::string> before = all_entries();
    const std::string file = dir_.file("c.json");
    ASSERT_EQ(api_collection_save(file.c_str()), 1) << api_last_error();
    EXPECT_EQ(api_collection_count(), 5);  // saving changes nothing

    // Empties the collection first, so whatever is found after the load can only come from the
    // file.
    ASSERT_EQ(api_init(nullptr), 1);
    ASSERT_EQ(api_collection_count(), 0);
    ASSERT_EQ(api_collection_load(file.c_str()), 1) << api_last_error();
    EXPECT_EQ(all_entries(), before);
    EXPECT_STREQ(api_last_error(), "");
}

TEST_F(CollectionTest, LoadTakesEachFileForm) {
    // The names and folders expected after the load, in file order. A folder of the wrong type,
    // such as 7, becomes empty and does not reject the element, the value of "version" is not
    // checked, and of two "requests" members the first counts.
    struct Case {
        const char *file;
        std::vector<std::string> names;
        std::vector<std::string> folders;
    } cases[] = {
        {R"({"version":"1.0.0","requests":[{"name":"a","folder":"F"},{"name":"b"}]})", {"a", "b"}, {"F", ""}},
        {R"([{"name":"a"},{"name":"b","folder":7}])", {"a", "b"}, {"", ""}},
        {"[]", {}, {}},
        {R"({"version":"9","requests":[]})", {}, {}},
        // "item" only when there is no "requests" member; elements read at their top level.
        {R"({"item":[{"name":"i","request":{"method":"PUT","url":"http://x"}}]})", {"i"}, {""}},
        {R"({"requests":[{"name":"r"}],"item":[{"name":"i"}]})", {"r"}, {""}},
        {R"({"info":{},"requests":[{"name":"r","folder":"x\u0000y"}],"requests":{}})", {"r"}, {"x"}},
        {"\xEF\xBB\xBF[{\"name\":\"after a byte order mark\"}]", {"after a byte order mark"}, {""}},
    };
    const std::string file = dir_.file("c.json");
    for (const auto &c : cases) {
        // Adds to what the case before left, so the load always meets a collection that is not
        // empty. For [] the count must then fall from three, the loaded "a" and "b" plus "old", to
        // zero.
        ASSERT_EQ(api_collection_add(nullptr, R"({"name":"old"})"), 1);
        write_text(file, c.file);
        ASSERT_EQ(api_collection_load(file.c_str()), 1) << c.file << ": " << api_last_error();
        // An ASSERT, because the loop below uses the expected size as its index range.
        ASSERT_EQ(api_collection_count(), static_cast<int>(c.names.size())) << c.file;
        for (size_t i = 0; i < c.names.size(); ++i) {
            Json j(entry(static_cast<int>(i)));
            EXPECT_EQ(j.str("/name"), c.names[i]) << c.file;
            EXPECT_EQ(j.str("/folder"), c.folders[i]) << c.file;
        }
    }
    // An "item" element's nested request is not looked into.
    write_text(file, R"({"item":[{"name":"i","request":{"method":"PUT","url":"http://x"}}]})");
    ASSERT_EQ(api_collection_load(file.c_str()), 1);
    EXPECT_EQ(entry(0),
              R"({"folder":"","name":"i","method":"GET","url":"","body":"","body_type":"raw","headers":{},"auth":{}})");
}

// A load and a read fail alike, each with its own name, and leave the
// collection as it was.
TEST_F(CollectionTest, LoadFailuresLeaveTheCollection) {
    const std::string file = dir_.file("c.json");
    struct Case {
        const char *content;  // nullptr: no file
        const char *message;
    } cases[] = {
        {nullptr, "could not read '%s'"},
        {"", "invalid JSON in '%s'"},
        {"\xEF\xBB\xBF\xEF\xBB\xBF[]", "invalid JSON in '%s'"},
        {"[] // c", "invalid JSON in '%s'"},
        {"[{},]", "invalid JSON in '%s'"},
        {"{\"requests\":[]} x", "invalid JSON in '%s'"},
        {"\"requests\"", "no requests array found in '%s'"},
        {"{}", "no requests array found in '%s'"},
        {R"({"version":"1.0.0"})", "no requests array found in '%s'"},
        {R"({"requests":{},"item":[{}]})", "no requests array found in '%s'"},
        {R"({"requests":null})", "no requests array found in '%s'"},
        {R"({"item":"x"})", "no requests array found in '%s'"},
    };
    struct Op {
        std::string name;
        bool (*call)(const char *path);  // true: it succeeded
    } ops[] = {
        {"api_collection_load", [](const char *path) { return api_collection_load(path) != 0; }},
        {"api_collection_read_json", [](const char *path) { return api_collection_read_json(path) != nullptr; }},
    };
    ASSERT_EQ(api_collection_add("f", R"({"name":"kept"})"), 1);
    const std::string kept = entry(0);
    for (const Op &op : ops) {
        SCOPED_TRACE(op.name);
        for (const auto &c : cases) {
            std::remove(file.c_str());
            if (c.content) write_text(file, c.content);
            EXPECT_FALSE(op.call(file.c_str())) << (c.content ? c.content : "(no file)");
            char expected[2048];
            std::snprintf(expected, sizeof expected, c.message, file.c_str());
            EXPECT_EQ(api_last_error(), op.name + ": " + expected);
            ASSERT_EQ(api_collection_count(), 1);
            EXPECT_EQ(entry(0), kept);
        }
        EXPECT_FALSE(op.call(dir_.path().c_str()));  // a directory
        EXPECT_EQ(api_last_error(), op.name + ": could not read '" + dir_.path() + "'");
        for (const char *path : {static_cast<const char *>(nullptr), ""}) {
            EXPECT_FALSE(op.call(path));
            EXPECT_EQ(api_last_error(), op.name + ": null or empty path");
        }
        EXPECT_EQ(api_collection_count(), 1);
    }
}

// A read gives the entries that a load of the same file makes, refused
// elements left out alike, while the collection keeps what it holds.
TEST_F(CollectionTest, ReadGivesWhatALoadWouldAndLeavesTheCollection) {
    const std::string file = dir_.file("c.json");
    std::string many = "[";
    for (int i = 0; i < 2001; ++i) many += (i ? ",{\"name\":\"r" : "{\"name\":\"r") + std::to_string(i) + "\"}";
    const std::string texts[] = {
        R"({"requests":[{"name":"a","folder":"x/y","method":"post","headers":{"H":"1"},"body_type":"file","body_file":"f"},
            "text", {"name":"b","auth":{"type":"basic"}}, 7]})",
        many + "]",
        "\xEF\xBB\xBF[]",
    };
    for (const std::string &text : texts) {
        write_text(file, text);
        ac_collection_init();
        ASSERT_EQ(api_collection_add("f", R"({"name":"kept"})"), 1);
        const std::string kept = entry(0);
        ac_clear_error();
        const char *read = api_collection_read_json(file.c_str());
        ASSERT_NE(read, nullptr) << api_last_error();
        const std::string read_text = read, read_error = api_last_error();
        ASSERT_EQ(api_collection_count(), 1);
        EXPECT_EQ(entry(0), kept);

        ac_clear_error();
        ASSERT_EQ(api_collection_load(file.c_str()), 1);
        std::string loaded = "[";
        for (const std::string &e : all_entries()) loaded += (loaded.size() > 1 ? "," : "") + e;
        EXPECT_EQ(read_text, loaded + "]");
        EXPECT_EQ(read_error, api_last_error());
    }
}

TEST_F(CollectionTest, LoadSkipsRefusedElementsAndStillSucceeds) {
    const std::string file = dir_.file("c.json");
    // Two of the six elements are objects. "b" comes after refused ones, so a refusal must not end
    // the load.
    write_text(file, R"([{"name":"a"}, "text", 5, {"name":"b"}, [], null])");
    ac_clear_error();
    ASSERT_EQ(api_collection_load(file.c_str()), 1);
    EXPECT_EQ(api_collection_count(), 2);
    EXPECT_EQ(Json(entry(1)).str("/name"), "b");
    // The load returns 1 although elements were lost, so this text is the only sign of it. It
    // carries the prefix of api_collection_add, not of the load.
    EXPECT_STREQ(api_last_error(), "api_collection_add: request_json must be an object");

    std::string many = "[";
    // Writes r0 to r2000, one element more than fits, with a comma before every element except the
    // first.
    for (int i = 0; i < 2001; ++i) many += (i ? ",{\"name\":\"r" : "{\"name\":\"r") + std::to_string(i) + "\"}";
    write_text(file, many + "]");
    ac_clear_error();
    ASSERT_EQ(api_collection_load(file.c_str()), 1);
    EXPECT_EQ(api_collection_count(), 2000);
    // The first 2000 elements are kept and the surplus r2000 is dropped, not the other way round.
    EXPECT_EQ(Json(entry(1999)).str("/name"), "r1999");
    EXPECT_STREQ(api_last_error(), "api_collection_add: collection limit (2000) reached");
}

// Depth comes from untrusted text: nothing on the way may recurse on it, and
// the pretty-printed file must not grow with its square.
TEST_F(CollectionTest, NestingInsideHeadersAndAuthIsBounded) {
    const std::string at_limit = nested_arrays(127);  // with the string inside "a": 128 levels
    // Both members sit exactly on the limit: the headers object is one level and its arrays 127,
    // and auth is 128 arrays.
    const std::string request = "{\"name\":\"deep\",\"headers\":{\"a\":" + at_limit + "},\"auth\":" + nested_arrays(128) + "}";
    ASSERT_EQ(api_collection_add("d", request.c_str()), 1) << api_last_error();
    const std::string before = entry(0);
    EXPECT_EQ(before, R"({"folder":"d","name":"deep","method":"GET","url":"","body":"","body_type":"raw","headers":{"a":)" +
                          at_limit + "},\"auth\":" + nested_arrays(128) + "}");
    const std::string file = dir_.file("c.json");
    ASSERT_EQ(api_collection_save(file.c_str()), 1) << api_last_error();
    // A file written at the limit must load again. The file wraps each entry in further levels,
    // but these do not count towards the 128 allowed inside headers and auth.
    ASSERT_EQ(api_collection_load(file.c_str()), 1) << api_last_error();
    ASSERT_EQ(api_collection_count(), 1);
    EXPECT_EQ(entry(0), before);

    // The second text mixes kinds: object, array and object make three levels, and 126 arrays
    // bring it to 129. The last one has no value at the bottom, so empty arrays count as levels
    // too.
    const std::string too_deep[] = {
        "{\"headers\":" + nested_arrays(129) + "}",
        "{\"auth\":{\"x\":[{\"y\":" + nested_arrays(126) + "}]}}",
        "{\"headers\":" + nested_arrays(100000) + "}",
        "{\"auth\":" + std::string(100000, '[') + std::string(100000, ']') + "}",
    };
    for (const auto &text : too_deep) {
        // The label is cut to 40 characters, as a failure would otherwise print up to 200000
        // brackets.
        EXPECT_EQ(api_collection_add(nullptr, text.c_str()), 0) << text.substr(0, 40);
        EXPECT_STREQ(api_last_error(), "api_collection_add: headers or auth nested deeper than 128 levels");
    }
    EXPECT_EQ(api_collection_count(), 1);
    // Depth elsewhere in the request is ignored like the member itself.
    EXPECT_EQ(api_collection_add(nullptr, ("{\"x\":" + nested_arrays(100000) + "}").c_str()), 1);

    // Neither a file nesting deeply nor deep requests in a file get in.
    write_text(file, "[{\"name\":\"ok\"}," + too_deep[2] + "]");
    // The deep element is refused alone; "ok" beside it is loaded.
    ASSERT_EQ(api_collection_load(file.c_str()), 1);
    ASSERT_EQ(api_collection_count(), 1);
    EXPECT_STREQ(api_last_error(), "api_collection_add: headers or auth nested deeper than 128 levels");
    // Here the outermost array is the requests array itself. Its one element is another array, so
    // it is refused for not being an object, and the load succeeds with nothing in the collection.
    write_text(file, "{\"requests\":" + nested_arrays(100000) + "}");
    EXPECT_EQ(api_collection_load(file.c_str()), 1);
    EXPECT_EQ(api_collection_count(), 0);
    EXPECT_STREQ(api_last_error(), "api_collection_add: request_json must be an object");
}

}  // namespace
