// A collection file read one value at a time: the walk must give the value a
// whole parse gives, across the edges of the part of the file it holds, and
// refuse exactly the texts a whole parse refuses. The model built by the walk
// keeps what a collection says whatever the order of its keys.
#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "json_walk.h"
#include "model.h"
#include "util.h"

namespace {

using runner::JsonWalk;

// The value at the walk's cursor, rebuilt through the walk as minified JSON.
std::string rebuild(JsonWalk &walk) {
    // What peek shows decides the branch. In the object and array branches the recursive call must
    // use up the whole member or element before next_key or next_element is asked for another,
    // since all levels share one walk.
    char c = walk.peek();
    std::string out;
    if (c == '{') {
        walk.enter_object();
        out += '{';
        bool first = true;
        for (std::string key; walk.next_key(key);) {
            if (!first) out += ',';
            first = false;
            out += util::quote_json(key) + ":" + rebuild(walk);
        }
        return out + '}';
    }
    if (c == '[') {
        walk.enter_array();
        out += '[';
        bool first = true;
        while (walk.next_element()) {
            if (!first) out += ',';
            first = false;
            out += rebuild(walk);
        }
        return out + ']';
    }
    // Strings, numbers and literals go through the same writer that whole() uses, so a number such
    // as -2.5e3 is spelled alike on both sides and a difference in the output means a difference
    // in the value.
    util::Doc v = walk.value();
    return util::write_json(yyjson_doc_get_root(v.get()));
}

// The minified form of a whole parse; "" when yyjson refuses the text.
std::string whole(const std::string &text) {
    // The byte order mark is cut off here only for the whole parse. The walk gets the file with
    // the mark still in it and has to pass over it by itself.
    std::string body = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text;
    util::Doc doc = util::parse_json(body);
    // An empty result can stand for a refusal because no JSON value is written as nothing: even an
    // empty string comes out as two quotes.
    return doc ? util::write_json(yyjson_doc_get_root(doc.get())) : "";
}

// Walks the file whole; the error message when the walk refuses it.
std::string walk_file(const std::string &path, std::string &error) {
    try {
        // The constructor is inside the try as well, so a refusal while opening counts like one
        // met later. Whatever was rebuilt before the throw is dropped, and the caller gets "" with
        // the message.
        JsonWalk walk(path);
        std::string out = rebuild(walk);
        // Rebuilding stops at the end of the top value, so only this call can refuse what follows
        // it, as in {"a":1} x.
        walk.finish();
        return out;
    } catch (const runner::RunError &e) {
        error = e.what();
        return "";
    }
}

// A string of n bytes of JSON text (escapes, UTF-8, plain runs) whose
// escapes fall on every kind of boundary.
std::string long_string(size_t n, unsigned seed) {
    // There must be eight pieces, as the index is three bits of the generator (& 7). Each is a
    // complete escape, character or run, so the string is valid JSON wherever the loop stops. It
    // stops at the first length of n or more, and the longest piece has 6 bytes, so the result
    // with its closing quote has n + 1 to n + 6 bytes. The same seed gives the same text.
    static const char *pieces[] = {"ab", "\\\"", "\\\\", "\\u00e9", "\xC3\xA9", "\\n", "x", "\\/"};
    std::string s = "\"";
    while (s.size() < n) s += pieces[(seed = seed * 1103515245u + 12345u) >> 16 & 7];
    return s + "\"";
}

class JsonWalkTest : public ::testing::Test {
protected:
    // Each text goes to the same name, so a case has to be walked before the next one is written.
    std::string file(const std::string &text) { return dir.write("c.json", text); }
    testsupport::TempDir dir;
};

TEST_F(JsonWalkTest, GivesWhatAWholeParseGivesAcrossTheHeldPart) {
    std::string big = "{\"items\":[";
    // Each string is 977 bytes longer than the one before, which shifts where keys, escapes and
    // numbers fall in the file. The keys hold an escaped quote, so they need unescaping too.
    for (int i = 0; i < 40; ++i) {
        if (i) big += ",\n  ";
        big += "{\"k\\\"" + std::to_string(i) + "\":" + long_string(4000 + 977 * static_cast<size_t>(i), i) +
               ",\"n\":[1,-2.5e3,true,false,null,{},[]]," + long_string(20, i) + ":" + std::to_string(i) + "}";
    }
    big += "],\"one\":" + long_string(200000, 7) + "}";
    ASSERT_GT(big.size(), 3 * 64 * 1024u);
    const std::string cases[] = {
        big,
        "\xEF\xBB\xBF" + big,
        " \t\r\n[ 1 , \"two\" , { \"three\" : [ ] } ] \n",
        "\"just a string\"",
        "-0.5e-7",
        "{\"\":\"\",\"dup\":1,\"dup\":2}",
        "{\"caf\xC3\xA9\":\"\\ud83d\\ude00\"}",
    };
    for (const std::string &text : cases) {
        std::string error;
        std::string walked = walk_file(file(text), error);
        // Without this check a text refused by both sides would compare "" with "" and pass.
        ASSERT_FALSE(whole(text).empty());
        EXPECT_EQ(walked, whole(text)) << error << " in " << text.substr(0, 60);
    }
}

TEST_F(JsonWalkTest, RefusesWhatAWholeParseRefusesAndSaysWhere) {
    // Offsets count from 0 and name the byte that cannot be accepted: in {"a":1,} the comma is
    // byte 6 and the brace 7, so the trailing comma is reported at 7. The text with a byte order
    // mark expects the same 5 as its twin without one, so the mark is not counted. Entries ending
    // in "at byte " leave the position open.
    struct Case {
        std::string text;
        const char *where;  // the start of the message after the path
    } cases[] = {
        {"{\"a\":1,}", "at byte 7: trailing comma"},
        {"[1,2,]", "at byte 5: trailing comma"},
        {"{\"a\" 1}", "at byte 5: unexpected character, expected a colon"},
        {"{\"a\":1 \"b\":2}", "at byte 7: unexpected character, expected a comma"},
        {"[1 2]", "at byte 3: unexpected character, expected a comma"},
        {"{1:2}", "at byte 1: unexpected character, expected a string"},
        {"{\"a\":[1,2}", "at byte "},
        {"{\"a\":\"open", "at byte "},
        {"{\"a\":", "at byte 5: unexpected end of data"},
        {"[", "at byte 1: unexpected end of data"},
        {"{\"a\":1} x", "at byte 8: unexpected content after document"},
        {"{\"a\":tru}", "at byte 5"},
        {"{\"a\":0none}", "at byte 6: unexpected character after a value"},
        {"[true~,1]", "at byte 5: unexpected character after a value"},
        {"{\"a\":\"bad \\x escape\"}", "at byte "},
        {"{\"k\\q\":1}", "at byte "},
        {"{\"a\":\"\xFF\"}", "at byte "},
        {"{\"a\":01}", "at byte "},
        {"\xEF\xBB\xBF{\"a\" 1}", "at byte 5: unexpected character, expected a colon"},
        {"", "at byte 0: unexpected end of data"},
    };
    for (const Case &c : cases) {
        std::string path = file(c.text);
        std::string error;
        std::string walked = walk_file(path, error);
        // This keeps the table honest: an entry that the whole parse accepts does not belong in
        // it.
        EXPECT_EQ(whole(c.text), "") << c.text;
        EXPECT_EQ(walked, "") << c.text;
        std::string prefix = "invalid JSON in '" + path + "' " + c.where;
        EXPECT_EQ(error.compare(0, prefix.size(), prefix), 0) << c.text << " gave " << error;
    }
}

TEST_F(JsonWalkTest, ModelKeepsFoldersAndRequestsWhateverTheOrderOfTheirKeys) {
    // F's item array comes before its name and auth, and the collection's info comes last, so
    // children are read before their parent is named. The string and the object with neither
    // request nor item must yield no node.
    std::string text = R"({"item":[
        {"item":[{"request":{"method":"GET","url":"http://h/a"},"name":"a","id":"ia"}],
         "auth":{"type":"bearer","bearer":[{"key":"token","value":"t"}]},"name":"F","name":"later"},
        "not an item",
        {"name":"nothing here"},
        {"request":"http://h/b","name":"b","_postman_id":"pb","event":[
            {"listen":"test","script":{"exec":["pm.test('x', () => {});"]}}]},
        {"name":"inherits","auth":{"type":"inherit"},"item":[]}
    ],"variable":[{"key":"v","value":"1"}],"info":{"name":"Ordered","_postman_id":"c1"}})";
    runner::Collection c = runner::load_collection(file(text));
    EXPECT_EQ(c.name, "Ordered");
    EXPECT_EQ(c.id, "c1");
    ASSERT_EQ(c.nodes.size(), 5u);  // the collection, F, a, b, inherits
    const runner::Node &folder = c.nodes[1];
    EXPECT_TRUE(folder.folder);
    EXPECT_EQ(folder.name, "F") << "of a key given twice the first counts";
    ASSERT_TRUE(folder.auth);
    EXPECT_EQ(c.nodes[2].name, "a");
    EXPECT_EQ(c.nodes[2].id, "ia");
    EXPECT_EQ(c.nodes[2].parent, 1);
    // A request is kept as minified JSON text, so the one given as a bare URL unpacks with its
    // quotes.
    EXPECT_EQ(c.nodes[2].request.unpack(), R"({"method":"GET","url":"http://h/a"})");
    EXPECT_EQ(c.nodes[3].name, "b");
    EXPECT_EQ(c.nodes[3].id, "pb");
    EXPECT_EQ(c.nodes[3].request.unpack(), R"("http://h/b")");
    ASSERT_EQ(c.nodes[3].test.size(), 1u);
    EXPECT_EQ(*c.nodes[3].test[0], "pm.test('x', () => {});");
    EXPECT_TRUE(c.nodes[4].folder);
    EXPECT_FALSE(c.nodes[4].auth) << "an inherited auth is the parent's";
    // Nodes are numbered parent first, in file order. Number 2 is missing here because it is a
    // child of F.
    EXPECT_EQ(c.nodes[0].children, (std::vector<int>{1, 3, 4}));
    ASSERT_EQ(c.variables.size(), 1u);
    EXPECT_EQ(c.variables[0].second, "\"1\"");

    struct Bad {
        const char *text, *message;
    } bad[] = {
        {R"({"info":{"name":"x"}})", "missing 'item' array in the Postman collection"},
        {R"({"item":{}})", "missing 'item' array in the Postman collection"},
        {R"({"other":1})", "is neither a collection file"},
        {R"(42)", "is neither a collection file"},
    };
    for (const Bad &b : bad) {
        std::string path = file(b.text);
        try {
            runner::load_collection(path);
            // Reached only when the load returns; otherwise a text wrongly accepted would go
            // unnoticed.
            ADD_FAILURE() << b.text;
        } catch (const runner::RunError &e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

// Folders nested 100,000 deep are read, selected and named without a deep
// recursion, and in time that grows with the file, not with its square.
TEST_F(JsonWalkTest, FoldersNestedDeepNeedNoDeepStack) {
    const int depth = 100000;
    std::string text = "{\"info\":{\"name\":\"deep\"},\"item\":";
    for (int i = 0; i < depth; ++i) text += "[{\"name\":\"f\",\"item\":";
    text += "[{\"name\":\"leaf\",\"request\":\"http://h/\"}]";
    for (int i = 0; i < depth; ++i) text += "}]";
    text += "}";
    runner::Collection c = runner::load_collection(file(text));
    // The folders plus the collection at 0 and the leaf, which therefore comes last, at depth + 1.
    ASSERT_EQ(c.nodes.size(), static_cast<size_t>(depth) + 2);
    const int leaf = depth + 1;
    EXPECT_EQ(c.nodes[static_cast<size_t>(leaf)].name, "leaf");
    EXPECT_EQ(runner::select_requests(c, {}), std::vector<int>{leaf});
    // All the folders match "f" and all hold the leaf, yet it must be selected once.
    EXPECT_EQ(runner::select_requests(c, {"f"}), std::vector<int>{leaf});
    EXPECT_EQ(runner::select_requests(c, {"f/f/f"}), std::vector<int>{leaf});
    EXPECT_THROW(runner::select_requests(c, {"f/g"}), runner::RunError);
    std::string path = runner::folder_path(c, leaf);
    // 100,000 one-letter names and the 99,999 slashes between them; the leaf's own name is not
    // part of the path.
    EXPECT_EQ(path.size(), 2u * depth - 1);
    EXPECT_EQ(path.substr(0, 4), "f/f/");
}

}  // namespace
