// Request bodies on the wire: the Content-Type of each body type, the
// urlencoded form, multipart parts with files streamed from disk, a file
// body, and the bodies that cannot be read.
#include <regex>
#include <string>

#include <climits>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "apiclient.h"
#include "servers.h"
#include "util.h"

using testsupport::expect_empty_response;
using testsupport::LibraryTest;
using testsupport::RawServer;
using testsupport::TempDir;

namespace {

// The length of 2 matches "ok", and "Connection: close" tells the client not to reuse the
// connection, so the next request opens its own.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// Shared by the tests below: each sends JSON request members to a local server that records what
// arrives, then compares the raw bytes. Google Test builds a new fixture for each test, so every
// test starts with its own server and temporary directory.
class BodyTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        // A fatal failure here makes Google Test skip the test body, so no test runs against a
        // library that did not start.
        ASSERT_EQ(api_init(nullptr), 1);
    }
    // Sends {"url": <server>/b, <rest>} and returns the request as it arrived.
    std::string send(const std::string &rest) {
        std::string config = testsupport::request_object(server.url("/b"), rest);
        // EXPECT rather than ASSERT, because the ASSERT macros need a function that returns void.
        // After a failure the function still goes on to return the server's last request, so later
        // mismatches in the same test may only be a consequence.
        EXPECT_EQ(api_request(config.c_str()), 1) << config << ": " << api_last_error();
        return server.last_request();
    }
    // Splits at the first blank line, so blank lines inside the body, as in multipart framing,
    // stay part of it. A request with no blank line and one with an empty body both give "".
    static std::string body_of(const std::string &wire) {
        size_t end = wire.find("\r\n\r\n");
        return end == std::string::npos ? "" : wire.substr(end + 4);
    }
    // The lines of the head named name (any case), "Name: value" each.
    static std::vector<std::string> lines_named(const std::string &wire, const std::string &name) {
        std::vector<std::string> out;
        // The leading CRLF ties the name to the start of a line, which also keeps the request line
        // from matching. The name goes into the pattern unescaped, so it must hold no regex
        // metacharacters. The value stops before its own CRLF, leaving that CRLF to begin a match
        // on the next line.
        std::regex line("\r\n(" + name + ":[^\r]*)", std::regex::icase);
        // Cuts the body off so that header-like text in it, such as the Content-Type of a
        // multipart part, is not counted. The 2 keeps the CRLF of the last header line. Without a
        // blank line, npos + 2 wraps round to 1 and the result is an empty list.
        std::string head = wire.substr(0, wire.find("\r\n\r\n") + 2);
        // A default-constructed iterator marks the end of the matches. Capture 1 leaves out the
        // leading CRLF, so the line is returned with the letter case it was sent in.
        for (std::sregex_iterator it(head.begin(), head.end(), line), end; it != end; ++it) out.push_back((*it)[1]);
        return out;
    }
    RawServer server{kOk};
    TempDir dir;
};

// The whole list of Content-Type lines is compared, so a duplicate header fails a case just as a
// missing or unexpected one does. The "XML" row shows that the body type is matched without regard
// to case.
TEST_F(BodyTest, EachBodyTypeSetsItsContentType) {
    struct Case {
        std::string rest;
        std::vector<std::string> content_type;  // the Content-Type lines expected
        std::string body;
    } cases[] = {
        {R"("method":"POST","body":"{}","body_type":"json")", {"Content-Type: application/json"}, "{}"},
        {R"("method":"POST","body":"a=1","body_type":"form")", {"Content-Type: application/x-www-form-urlencoded"}, "a=1"},
        {R"("method":"POST","body":"hi","body_type":"text")", {"Content-Type: text/plain"}, "hi"},
        {R"("method":"PUT","body":"<a/>","body_type":"XML")", {"Content-Type: application/xml"}, "<a/>"},
        {R"("method":"POST","body":"<p>","body_type":"html")", {"Content-Type: text/html"}, "<p>"},
        {R"x("method":"POST","body":"f()","body_type":"javascript")x", {"Content-Type: application/javascript"}, "f()"},
        // raw, the default and an unknown type send none, not libcurl's form default.
        {R"("method":"POST","body":"a=1","body_type":"raw")", {}, "a=1"},
        {R"("method":"POST","body":"a=1")", {}, "a=1"},
        {R"("method":"PATCH","body":"a=1","body_type":"yaml")", {}, "a=1"},
        // The request's own Content-Type wins, whatever the body type.
        {R"("method":"POST","body":"x","body_type":"xml","headers":{"content-type":"text/x-mine"})",
         {"content-type: text/x-mine"}, "x"},
        // Without a body there is no Content-Type of the library's own.
        {R"("body":"<a/>","body_type":"xml")", {}, ""},
        {R"("method":"POST","body_type":"json")", {}, ""},
        {R"("method":"DELETE","body":"","body_type":"text")", {}, ""},
        {R"("method":"DELETE","body":"x","body_type":"text")", {"Content-Type: text/plain"}, "x"},
    };
    for (const auto &c : cases) {
        std::string wire = send(c.rest);
        EXPECT_EQ(lines_named(wire, "Content-Type"), c.content_type) << c.rest << "\n" << wire;
        EXPECT_EQ(body_of(wire), c.body) << c.rest;
    }
}

TEST_F(BodyTest, UrlencodedFormIsEscapedAsLibcurlEscapes) {
    // Set before the request because {{who}} is replaced while the request is being built. The
    // value has a space and an ampersand, to show that replacement comes before escaping.
    ASSERT_EQ(api_env_set("who", "ada & bob"), 1);
    std::string wire = send(R"("method":"POST","body_type":"urlencoded","form":[)"
                            R"({"key":"a b","value":"1&2=3"},{"key":"k","value":"caf\u00e9"},)"
                            R"({"key":"who","value":"{{who}}"},{"key":"empty"},{"value":"no key"},7,)"
                            R"({"key":"{{who}}","value":"~-._"}])");
    // A space becomes %20, not a plus sign, and the é becomes its two UTF-8 bytes, C3 A9. The
    // entry without a value still sends "empty=", while the one without a key and the bare 7 are
    // left out. Variables are replaced in values only: the key {{who}} goes out literally with its
    // braces escaped. The characters ~-._ need no escaping.
    std::string expected = "a%20b=1%262%3D3&k=caf%C3%A9&who=ada%20%26%20bob&empty=&%7B%7Bwho%7D%7D=~-._";
    EXPECT_EQ(body_of(wire), expected);
    EXPECT_EQ(lines_named(wire, "Content-Type"),
              std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded"});
    // The length counts the escaped text, not the keys and values as they were given.
    EXPECT_EQ(lines_named(wire, "Content-Length"),
              std::vector<std::string>{"Content-Length: " + std::to_string(expected.size())});
    // Without "form" the body text goes out as it is, with the form's type.
    wire = send(R"("method":"POST","body_type":"urlencoded","body":"x=1")");
    EXPECT_EQ(body_of(wire), "x=1");
    EXPECT_EQ(lines_named(wire, "Content-Type"),
              std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded"});
}

TEST_F(BodyTest, MultipartFramingWithStreamedFileParts) {
    // The explicit length carries the string past the NUL after "file", where a plain literal
    // would end. It covers the 28 characters written plus the literal's own terminator, so the
    // data also ends in a NUL. The CRLF and dashes imitate the start of a boundary line, which
    // must pass through as data.
    std::string bytes("file\0bytes\r\n--not-a-boundary", 29);
    testsupport::write_text(dir.file("f.txt"), bytes);
    ASSERT_EQ(api_env_set("v", "value"), 1);
    // Part "a" takes its value from the variable, "f" leaves its filename and type to be derived,
    // "g" sets both, and "j" is a plain value with a type. The bare string at the end is not an
    // object and yields no part.
    std::string wire = send(R"("method":"PUT","body_type":"multipart","parts":[)"
                            R"({"name":"a","value":"{{v}}"},)"
                            R"({"name":"f","file":")" + dir.file("f.txt") + R"("},)"
                            R"({"name":"g","file":")" + dir.file("f.txt") +
                            R"(","filename":"x.bin","content_type":"image/png"},)"
                            R"({"name":"j","value":"{}","content_type":"application/json"},"skipped"])");
    // rfind with position 0 can only match at the very start, so this is a "starts with" test that
    // does not search the rest.
    EXPECT_EQ(wire.rfind("PUT /b HTTP/1.1\r\n", 0), 0u) << wire;
    std::vector<std::string> type = lines_named(wire, "Content-Type");
    // Fatal on a mismatch, because type[0] is read next.
    ASSERT_EQ(type.size(), 1u) << wire;
    std::smatch m;
    // The boundary differs between requests, so it is read from the header before the expected
    // body can be built. The match results point into type[0], which therefore has to stay alive
    // and unchanged while m is in use.
    ASSERT_TRUE(std::regex_match(type[0], m, std::regex("Content-Type: multipart/form-data; boundary=(-+[0-9a-f]+)")))
        << type[0];
    // In the body each delimiter is two dashes followed by the announced boundary, which itself
    // begins with dashes.
    const std::string b = "--" + m[1].str();
    // Built byte for byte, so part order, header order and each CRLF count. Part "f" gets the last
    // component of its path as filename and text/plain as type. Part "j" has a type but no
    // filename. The closing delimiter is the one with two more dashes after it.
    std::string expected = b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue\r\n" +  //
                           b + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"f.txt\"\r\n"
                               "Content-Type: text/plain\r\n\r\n" + bytes + "\r\n" +  //
                           b + "\r\nContent-Disposition: form-data; name=\"g\"; filename=\"x.bin\"\r\n"
                               "Content-Type: image/png\r\n\r\n" + bytes + "\r\n" +  //
                           b + "\r\nContent-Disposition: form-data; name=\"j\"\r\n"
                               "Content-Type: application/json\r\n\r\n{}\r\n" +  //
                           b + "--\r\n";
    EXPECT_EQ(body_of(wire), expected);
    // Though the files are streamed, the total is known before sending, so the request announces a
    // length covering the framing as well as the data.
    EXPECT_EQ(lines_named(wire, "Content-Length"),
              std::vector<std::string>{"Content-Length: " + std::to_string(expected.size())});
    // libcurl can add "Expect: 100-continue" to an upload by itself; the request must go out
    // without it.
    EXPECT_TRUE(lines_named(wire, "Expect").empty()) << wire;
}

TEST_F(BodyTest, FileBodyIsSentWithItsLength) {
    std::string bytes(3 * 1024 * 1024, '\0');
    // The pattern repeats every 251 bytes, a prime, so it does not line up with power-of-two
    // buffer sizes: a block that was lost, repeated or moved would show up as a difference. For
    // example, index 36 gives 252 % 251 = 1.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    testsupport::write_text(dir.file("big.bin"), bytes);
    std::string wire = send(R"("method":"POST","body_type":"file","body_file":")" + dir.file("big.bin") + "\"");
    EXPECT_EQ(lines_named(wire, "Content-Length"),
              std::vector<std::string>{"Content-Length: " + std::to_string(bytes.size())});
    // The failure text is cut to 300 characters, enough for the head without printing 3 MiB of
    // binary data.
    EXPECT_TRUE(lines_named(wire, "Content-Type").empty()) << wire.substr(0, 300);
    EXPECT_TRUE(lines_named(wire, "Expect").empty()) << wire.substr(0, 300);
    // Compared inside EXPECT_TRUE so that a failure does not print both 3 MiB strings, as
    // EXPECT_EQ would.
    EXPECT_TRUE(body_of(wire) == bytes);
    // Any method that sends a body; an empty file is a body of length 0.
    testsupport::write_text(dir.file("empty"), "");
    wire = send(R"("method":"PROPPATCH","body_type":"file","body_file":")" + dir.file("big.bin") + "\"");
    EXPECT_EQ(wire.rfind("PROPPATCH /b HTTP/1.1\r\n", 0), 0u);
    EXPECT_TRUE(body_of(wire) == bytes);
    wire = send(R"("method":"PUT","body_type":"file","body_file":")" + dir.file("empty") + "\"");
    // The header has to be present with a zero: an empty file still counts as a body.
    EXPECT_EQ(lines_named(wire, "Content-Length"), std::vector<std::string>{"Content-Length: 0"});
}

TEST_F(BodyTest, UnreadableFilesFailTheRequestNamingThem) {
    std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
    // cases using it therefore expect a prompt error instead of a request that hangs.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string missing = dir.file("missing");
    // Part errors name the part and body errors name body_file. In the raw strings, \n and \r are
    // JSON escapes that the parser turns into control characters. The messages must show them as
    // visible text again, so a line feed in a name appears as a backslash and an n, and the escape
    // character as \x1B. The content_type row holds a line break that would otherwise start
    // another header line in the part.
    struct Case {
        std::string rest, message;
    } cases[] = {
        {R"("method":"POST","body_type":"multipart","parts":[{"name":"a","value":"1"},{"name":"up","file":")" +
             missing + "\"}]",
         "api_request: part 'up': cannot read file '" + missing + "'"},
        {R"("method":"POST","body_type":"multipart","parts":[{"name":"p","file":")" + fifo + "\"}]",
         "api_request: part 'p': cannot read file '" + fifo + "'"},
        {R"("method":"POST","body_type":"multipart","parts":[{"name":"d","file":")" + dir.path() + "\"}]",
         "api_request: part 'd': cannot read file '" + dir.path() + "'"},
        {R"("method":"POST","body_type":"file","body_file":")" + missing + "\"",
         "api_request: cannot read body_file '" + missing + "'"},
        {R"("method":"PUT","body_type":"file","body_file":")" + fifo + "\"",
         "api_request: cannot read body_file '" + fifo + "'"},
        {R"("method":"POST","body_type":"multipart","parts":[{"name":"t","value":"1","content_type":"a\r\nX: 1"}])",
         "api_request: part 't': invalid content_type"},
        // Messages stay one line.
        {R"("method":"POST","body_type":"multipart","parts":[{"name":"a\nb","file":"/no\r\nsuch"}])",
         "api_request: part 'a\\nb': cannot read file '/no\\r\\nsuch'"},
        {R"("method":"POST","body_type":"file","body_file":"/no\tsuch\u001b")",
         "api_request: cannot read body_file '/no\\tsuch\\x1B'"},
    };
    for (const auto &c : cases) {
        std::string config = testsupport::request_object(server.url("/b"), c.rest);
        EXPECT_EQ(api_request(config.c_str()), 0) << c.rest;
        EXPECT_EQ(api_last_error(), c.message);
        // Checked after each failure, so that no response state remains for the caller to mistake
        // for a result.
        expect_empty_response();
    }
    // The files are checked before anything is sent: even the row whose first part is good reaches
    // the server with nothing. This has to come before the last request, which does arrive.
    EXPECT_TRUE(server.requests().empty());
    // A method that sends no body reads no file.
    send(R"("body_type":"file","body_file":")" + missing + "\"");
}

// file_root bounds what bodies and parts read to the real paths inside it,
// links and ".." resolved; file_dir is where relative paths start;
// local_files 0 reads nothing.
TEST_F(BodyTest, FileRootBoundsTheFilesRead) {
    char real[PATH_MAX];
    // The temporary directory may itself be reached through a link, and the refusal messages quote
    // real paths, so the expected texts are built from the resolved one. realpath() needs a buffer
    // of PATH_MAX bytes.
    ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
    const std::string top = real, root = top + "/root", out = top + "/out.txt";
    ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((top + "/elsewhere").c_str(), 0700), 0);
    testsupport::write_text(root + "/in.txt", "inside");
    testsupport::write_text(out, "outside");
    // Its path begins with the same characters as the root's, so a comparison of bare string
    // prefixes would wrongly let it in.
    testsupport::write_text(top + "/rootx", "outside");
    testsupport::write_text(top + "/elsewhere/x.txt", "outside too");
    // A relative link target is resolved from the directory holding the link, so root/link-out
    // leads to top/out.txt.
    ASSERT_EQ(::symlink("../out.txt", (root + "/link-out").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/in.txt").c_str(), (root + "/link-in").c_str()), 0);
    // This link leads out of the root to its parent. "sub/up/root/in.txt" thus leaves and comes
    // back in, and is accepted, while "sub/up/out.txt" looks inside by its text but resolves to
    // top/out.txt and is refused.
    ASSERT_EQ(::symlink(top.c_str(), (root + "/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink((top + "/elsewhere").c_str(), (root + "/dir-out").c_str()), 0);
    // keys is one or more complete JSON members without a comma at either end. Both arguments are
    // pasted in as they are, so the file name must not need JSON escaping.
    auto body = [](const std::string &keys, const std::string &file) {
        return R"("method":"POST",)" + keys + R"(,"body_type":"file","body_file":")" + file + "\"";
    };
    const std::string in_root = R"("file_root":")" + root + "\"";
    // An empty sent marks a refusal, so this table cannot express a successful empty body. The
    // rows with both keys show their separate roles: with file_dir at root and file_root at top,
    // "../out.txt" becomes top/out.txt and is read; with the two swapped, "out.txt" names the same
    // file and is refused.
    struct Case {
        std::string rest;
        std::string sent;     // the body that arrives, or "" for a refusal
        std::string message;  // the refusal's message
    } cases[] = {
        // Inside: relative to file_root, absolute, through ".." and links that stay inside.
        {body(in_root, "in.txt"), "inside", ""},
        {body(in_root, root + "/in.txt"), "inside", ""},
        {body(in_root, "sub/../in.txt"), "inside", ""},
        {body(in_root, "link-in"), "inside", ""},
        {body(in_root, "./sub/up/root/in.txt"), "inside", ""},
        // Outside, however it is reached.
        {body(in_root, out), "", "api_request: body_file '" + out + "' is outside file_root '" + root +
                                     "' (its real path is '" + out + "')"},
        {body(in_root, "../out.txt"), "", "api_request: body_file '../out.txt' is outside file_root '" + root +
                                              "' (its real path is '" + out + "')"},
        {body(in_root, "link-out"), "", "api_request: body_file 'link-out' is outside file_root '" + root +
                                            "' (its real path is '" + out + "')"},
        {body(in_root, "dir-out/x.txt"), "", "api_request: body_file 'dir-out/x.txt' is outside file_root '" +
                                                 root + "' (its real path is '" + top + "/elsewhere/x.txt')"},
        {body(in_root, "sub/up/out.txt"), "", "api_request: body_file 'sub/up/out.txt' is outside file_root '" +
                                                  root + "' (its real path is '" + out + "')"},
        // A path that only begins like the root is not inside it.
        {body(in_root, top + "/rootx"), "", "api_request: body_file '" + top + "/rootx' is outside file_root '" +
                                                root + "' (its real path is '" + top + "/rootx')"},
        {body(R"("file_root":")" + top + "/ro\"", root + "/in.txt"), "",
         "api_request: file_root '" + top + "/ro' is not a directory"},
        {body(in_root, "missing"), "", "api_request: cannot read body_file 'missing'"},
        {body(in_root, "."), "", "api_request: cannot read body_file '.'"},
        // A part is bounded as a body is.
        {R"("method":"POST",)" + in_root + R"(,"body_type":"multipart","parts":[{"name":"a","value":"1"},)"
             R"({"name":"up","file":"link-out"}])",
         "", "api_request: part 'up': file 'link-out' is outside file_root '" + root + "' (its real path is '" + out + "')"},
        // file_dir alone: relative paths start there, and nothing bounds them.
        {body(R"("file_dir":")" + root + "\"", "../out.txt"), "outside", ""},
        {body(R"("file_dir":")" + root + "\"", "in.txt"), "inside", ""},
        // file_dir with a wider file_root.
        {body(R"("file_dir":")" + root + R"(","file_root":")" + top + "\"", "../out.txt"), "outside", ""},
        {body(R"("file_dir":")" + top + R"(","file_root":")" + root + "\"", "out.txt"), "",
         "api_request: body_file 'out.txt' is outside file_root '" + root + "' (its real path is '" + out + "')"},
        {body(R"("file_root":"/")", out), "outside", ""},
        {body(R"("file_root":1)", out), "", "api_request: invalid file_root"},
        {body(R"("file_dir":["/"])", out), "", "api_request: invalid file_dir"},
        // local_files 0 reads no file at all, inside or not.
        {body(in_root + R"(,"local_files":0)", "in.txt"), "",
         "api_request: body_file 'in.txt' not read: local files are off for this request"},
        {R"("method":"POST","local_files":0,"body_type":"multipart","parts":[{"name":"f","file":")" + out + "\"}]", "",
         "api_request: part 'f': file '" + out + "' not read: local files are off for this request"},
    };
    for (const auto &c : cases) {
        std::string config = testsupport::request_object(server.url("/b"), c.rest);
        // Accepted rows add to the server's list, so a refusal is checked against the count just
        // before it, not against an empty list.
        size_t before = server.requests().size();
        if (c.sent.empty()) {
            EXPECT_EQ(api_request(config.c_str()), 0) << c.rest;
            EXPECT_EQ(api_last_error(), c.message) << c.rest;
            EXPECT_EQ(server.requests().size(), before) << c.rest;
        } else {
            EXPECT_EQ(api_request(config.c_str()), 1) << c.rest << ": " << api_last_error();
            EXPECT_EQ(body_of(server.last_request()), c.sent) << c.rest;
        }
    }
}

}  // namespace
