// The files a run reads: only inside its working directory (--working-dir,
// else the current one) unless --insecure-file-read, relative paths from
// there, never from pm.sendRequest; and the files that import-postman names.
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli_fixture.h"
#include "servers.h"

using clitest::CliTest;
using clitest::FailsWith;
using clitest::Outcome;
using testsupport::RawServer;

namespace {

// These tests run collections against a local server and check which files end up in the requests
// it receives. A collection template mixes paths that stay inside the working directory with paths
// that leave it; the fixture fills in the server address and the secret's path, runs the program,
// then looks at both the printed outcome of a request and the bytes that arrived. The server keeps
// its requests for the whole test, so checks after several runs see all of them. The import and
// request subcommands are checked with the same files.
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would match at each position and the loop
// would not end.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
    return text;
}

// dir/work is the working directory, with in.txt and a link to the secret
// beside it; dir/secret.txt lies outside.
class RunFiles : public CliTest {
protected:
    // The link's target is relative to the folder that holds the link, so work/link-out leads to
    // dir/secret.txt. Its name lies inside the working directory while its content lies outside,
    // which a check of the path's text alone would miss.
    void SetUp() override {
        ASSERT_TRUE(testsupport::write_text(dir.file("secret.txt"), "secret-bytes"));
        ASSERT_EQ(::mkdir(work.c_str(), 0700), 0);
        ASSERT_TRUE(testsupport::write_text(work + "/in.txt", "inside-bytes"));
        ASSERT_EQ(::symlink("../secret.txt", (work + "/link-out").c_str()), 0);
    }
    // The server's address and the temporary folder are known only at run time, so the templates
    // carry markers for them. The result is the path of the written file.
    std::string collection(const std::string &name, const std::string &text) {
        return write(name, replaced(replaced(text, "@URL@", server.url("")), "@SECRET@", dir.file("secret.txt")));
    }
    // The outcome of each request, by name, from its lines ("→ name" to the
    // blank line after): "PASS", or "FAIL " and the lines, which hold the
    // transfer's error.
    static std::string result_of(const Outcome &o, const std::string &name) {
        return clitest::request_outcome(o.out, name);
    }
    // The body of the request that reached path, or "none".
    std::string arrived(const std::string &path) {
        // The space after the path makes the match exact: "/send" does not match "/send-file". The
        // first match wins when several runs post to the same path. The 4 skips the blank line
        // that ends the request's headers.
        for (const std::string &r : server.requests())
            if (r.rfind("POST " + path + " ", 0) == 0) return r.substr(r.find("\r\n\r\n") + 4);
        return "none";
    }
    // Searches headers and bodies of the requests received since the test began, so a leak in an
    // earlier run also shows up in a later check.
    bool secret_sent() {
        for (const std::string &r : server.requests())
            if (r.find("secret-bytes") != std::string::npos) return true;
        return false;
    }

    RawServer server{kOk};
    // Set when the fixture is constructed, so the path is ready when SetUp creates the folder.
    std::string work = dir.file("work");
};

// The first four items leave the working directory by an absolute path, a file part, a symbolic
// link and "..". "inside" is the permitted case. "update" starts with a plain body and has its
// script swap in a file before sending, so a check made only on the stored collection would miss
// it. "send" names in.txt, which lies inside the folder, so its refusal can come only from the
// rule for pm.sendRequest; its callbacks test the error text.
const char kPostman[] = R"({"info":{"name":"files","schema":"https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
"item":[
 {"name":"body-out","request":{"method":"POST","url":"@URL@/body-out","body":{"mode":"file","file":{"src":"@SECRET@"}}}},
 {"name":"part-out","request":{"method":"POST","url":"@URL@/part-out","body":{"mode":"formdata","formdata":[
   {"key":"a","value":"1"},{"key":"f","type":"file","src":"@SECRET@"}]}}},
 {"name":"link","request":{"method":"POST","url":"@URL@/link","body":{"mode":"file","file":{"src":"link-out"}}}},
 {"name":"dotdot","request":{"method":"POST","url":"@URL@/dotdot","body":{"mode":"file","file":{"src":"../secret.txt"}}}},
 {"name":"inside","request":{"method":"POST","url":"@URL@/inside","body":{"mode":"file","file":{"src":"in.txt"}}}},
 {"name":"update","event":[{"listen":"prerequest","script":{"exec":[
   "pm.request.body.update({mode: 'file', file: {src: '../secret.txt'}});"]}}],
  "request":{"method":"POST","url":"@URL@/update","body":{"mode":"raw","raw":"x"}}},
 {"name":"send","event":[{"listen":"prerequest","script":{"exec":[
   "pm.sendRequest({url: '@URL@/send-file', method: 'POST', body: {mode: 'file', file: {src: 'in.txt'}}}, function (err) {",
   "  pm.test('no file body', function () { pm.expect(String(err && err.message)).to.include(\"body_file 'in.txt' not read: local files are off\"); });",
   "});",
   "pm.sendRequest({url: '@URL@/send-part', method: 'POST', body: {mode: 'formdata', formdata: [{key: 'f', type: 'file', src: 'in.txt'}]}}, function (err) {",
   "  pm.test('no file part', function () { pm.expect(String(err && err.message)).to.include(\"part 'f': file 'in.txt' not read: local files are off\"); });",
   "});"]}}],
  "request":{"method":"POST","url":"@URL@/send","body":{"mode":"raw","raw":"x"}}}
]})";

TEST_F(RunFiles, OnlyFilesInsideTheWorkingDirectoryAreRead) {
    const std::string file = collection("files.postman_collection.json", kPostman);
    const std::string hint = "--insecure-file-read allows files outside the working directory";
    // Holds the absolute path, also for the run that passes the relative "work", so the message
    // must show the resolved folder.
    const std::string outside_root = "is outside file_root '" + work + "'";
    struct Run {
        std::vector<std::string> args;
        std::string cwd;
    };
    // --working-dir, a relative one, the current directory, and newman's
    // --no-insecure-file-read all bound the run to dir/work.
    for (const Run &r : {Run{{"--working-dir", work}, ""}, Run{{"--working-dir", "work"}, dir.path()},
                         Run{{}, work}, Run{{"--working-dir", work, "--no-insecure-file-read"}, ""}}) {
        std::vector<std::string> args{"run", file, "--no-history"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // The server's list grows over the four runs, so this run's requests start at this index:
        // 0 for the first run, 2 for the second.
        size_t before = server.requests().size();
        clitest::Options in_dir;
        in_dir.cwd = r.cwd;
        Outcome o = cli(args, in_dir);
        std::string shown = args.back() + " in '" + r.cwd + "'";
        // Status 1 reports a run that finished with failed requests; the refused files do not stop
        // the later items from being sent.
        EXPECT_EQ(o.status, 1) << shown << o.err;
        for (const char *name : {"body-out", "part-out", "link", "dotdot", "update"}) {
            std::string result = result_of(o, name);
            EXPECT_NE(result.find(outside_root), std::string::npos) << name << ", " << shown << ": " << o.err;
            // All five spellings resolve to the same file. For "link" the path as written is
            // 'link-out', so the real path in the message is what tells the user why it was
            // refused.
            EXPECT_NE(result.find("(its real path is '" + dir.file("secret.txt") + "'); " + hint), std::string::npos)
                << name << ": " << result;
        }
        // For a form the message names the part's key too, since one request may hold several
        // files.
        EXPECT_NE(result_of(o, "part-out").find("api_request: part 'f': file '" + dir.file("secret.txt") + "'"),
                  std::string::npos) << o.err;
        EXPECT_EQ(result_of(o, "inside"), "PASS") << shown << o.err;
        EXPECT_EQ(result_of(o, "send"), "PASS") << shown << o.err;
        EXPECT_FALSE(secret_sent()) << shown;
        // The refused requests and pm.sendRequest's never went out.
        std::vector<std::string> sent = server.requests();
        // Two requests arrive per run, "inside" and "send". This has to be an ASSERT, because the
        // next lines index the list at before and before + 1.
        ASSERT_EQ(sent.size(), before + 2) << shown << o.err;
        EXPECT_EQ(sent[before].rfind("POST /inside ", 0), 0u);
        EXPECT_EQ(sent[before + 1].rfind("POST /send ", 0), 0u);
    }
    // Four runs have posted to this path by now; the first body is the one compared.
    EXPECT_EQ(arrived("/inside"), "inside-bytes");

    // --insecure-file-read reads them all, relative paths still from the
    // working directory; pm.sendRequest still reads none.
    Outcome o = cli({"run", file, "--no-history", "--working-dir", work, "--insecure-file-read"});
    // Status 0 also covers "send", whose tests still expect the refusal: the flag does not extend
    // to pm.sendRequest.
    EXPECT_EQ(o.status, 0) << o.err;
    // The runs above sent nothing to these paths, so the bodies found here belong to this run.
    for (const char *path : {"/body-out", "/link", "/dotdot", "/update"}) EXPECT_EQ(arrived(path), "secret-bytes") << path;
    // The part carries the file's base name, not the full path that the collection gives, so the
    // folder layout is not sent to the server. The final line break belongs to the boundary that
    // follows the content.
    EXPECT_NE(arrived("/part-out").find("filename=\"secret.txt\"\r\nContent-Type: text/plain\r\n\r\nsecret-bytes\r\n"),
              std::string::npos) << arrived("/part-out");
    // "none" here covers all five runs, with and without the flag.
    EXPECT_EQ(arrived("/send-file"), "none");
    EXPECT_EQ(arrived("/send-part"), "none");

    // A working directory that is not one ends the run before it starts.
    EXPECT_TRUE(FailsWith(cli({"run", file, "--working-dir", dir.file("secret.txt")}), 3,
                          "the working directory '" + dir.file("secret.txt") + "' is not a directory"));
    // A missing folder gives 3 as well, which keeps a run that never started apart from the 1 of a
    // run with failures. The match ends after the path, leaving the reason open.
    EXPECT_TRUE(FailsWith(cli({"run", file, "--working-dir", dir.file("none")}), 3,
                          "the working directory '" + dir.file("none") + "'"));
}

// A collection file's entries are bounded as a Postman collection's
// requests are, whatever file keys an entry writes itself.
TEST_F(RunFiles, CollectionFileEntriesCannotWidenTheWorkingDirectory) {
    // Each entry sets a key that would loosen the limit if it were obeyed: own-root moves both
    // folders to "/", no-limit sets local_files itself, and inside sets file_dir to "/".
    const std::string file = collection("native.json", R"({"version":"1.0.0","requests":[
        {"name":"own-root","method":"POST","url":"@URL@/own-root","body_type":"file","body_file":"@SECRET@",
         "file_root":"/","file_dir":"/"},
        {"name":"no-limit","method":"POST","url":"@URL@/no-limit","body_type":"multipart","local_files":1,
         "parts":[{"name":"f","file":"../secret.txt"}]},
        {"name":"inside","method":"POST","url":"@URL@/inside","body_type":"file","body_file":"in.txt",
         "file_dir":"/"}]})");
    Outcome o = cli({"run", file, "--no-history", "--working-dir", work});
    EXPECT_EQ(o.status, 1) << o.err;
    // The message names the working directory as file_root, not the "/" from the entry, which
    // shows that the run's own value replaced it.
    EXPECT_NE(result_of(o, "own-root").find("api_request: body_file '" + dir.file("secret.txt") +
                                            "' is outside file_root '" + work + "'"),
              std::string::npos) << o.err;
    EXPECT_NE(result_of(o, "no-limit").find("api_request: part 'f': file '../secret.txt' is outside"), std::string::npos)
        << o.err;
    // With the entry's file_dir in force, in.txt would be looked up as /in.txt. The pass shows
    // that the relative path still starts at the working directory.
    EXPECT_EQ(result_of(o, "inside"), "PASS") << o.err;
    EXPECT_FALSE(secret_sent());
}

// import-postman names each local file that the imported requests read; a
// run of the imported file is bounded by its working directory.
TEST_F(RunFiles, ImportNamesTheLocalFilesItKeeps) {
    const std::string postman = collection("files.postman_collection.json", kPostman);
    const std::string imported = dir.file("imported.json");
    Outcome o = cli({"import-postman", postman, "-o", imported});
    ASSERT_EQ(o.status, 0) << o.err;
    std::vector<std::string> files;
    // The filter also keeps the closing summary, since "local files" contains "local file".
    for (const std::string &line : clitest::lines(o.err))
        if (line.find("local file") != std::string::npos) files.push_back(line);
    // Comparing the whole list fixes order, wording and count. Paths appear as the collection
    // writes them, unresolved. "update" and "send" are absent because their file names occur only
    // inside script text, so the total is 5.
    EXPECT_EQ(files, (std::vector<std::string>{
                         "apiclient: request 'body-out' reads the local file '" + dir.file("secret.txt") + "'",
                         "apiclient: request 'part-out' part 'f' reads the local file '" + dir.file("secret.txt") + "'",
                         "apiclient: request 'link' reads the local file 'link-out'",
                         "apiclient: request 'dotdot' reads the local file '../secret.txt'",
                         "apiclient: request 'inside' reads the local file 'in.txt'",
                         "apiclient: 5 local files named: 'apiclient run' reads them only inside its --working-dir "
                         "(the current directory) unless --insecure-file-read",
                     }))
        << o.err;

    // The import succeeds even though four of the named files lie outside; the limit is applied
    // when the imported file is run.
    o = cli({"run", imported, "--no-history", "--working-dir", work});
    EXPECT_EQ(o.status, 1) << o.err;
    for (const char *name : {"body-out", "part-out", "link", "dotdot"})
        EXPECT_NE(result_of(o, name).find("is outside file_root"), std::string::npos) << name << o.err;
    EXPECT_EQ(result_of(o, "inside"), "PASS") << o.err;
    EXPECT_FALSE(secret_sent());

    // Nothing is named when no request reads a file.
    o = cli({"import-postman", collection("plain.json", R"({"info":{"name":"p"},"item":[
        {"name":"raw","request":{"method":"POST","url":"@URL@/raw","body":{"mode":"raw","raw":"in.txt"}}}]})"),
             "-o", imported});
    ASSERT_EQ(o.status, 0) << o.err;
    // The raw body is the text "in.txt", the name of a file that exists in the working directory.
    // Text that merely looks like a file name must not be reported.
    EXPECT_EQ(o.err.find("local file"), std::string::npos) << o.err;
}

// `apiclient request` reads the files its command line names, anywhere.
TEST_F(RunFiles, RequestReadsWhatTheUserNames) {
    // Starting in work puts the secret outside the current directory, the folder that would bound
    // a run. No --insecure-file-read is given, so the success shows that request has no such
    // limit.
    clitest::Options in_work;
    in_work.cwd = work;
    Outcome o = cli({"request", "POST", server.url("/user"), "-F", "f=@" + dir.file("secret.txt")}, in_work);
    EXPECT_EQ(o.status, 0) << o.err;
    // The request's own headers are already cut off by arrived, so the blank line matched here
    // ends the part's headers.
    EXPECT_NE(arrived("/user").find("\r\n\r\nsecret-bytes\r\n"), std::string::npos) << arrived("/user");
}

}  // namespace
