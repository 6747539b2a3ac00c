// Clock readings, whole-file reads and atomic file replacement.
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apiclient.h"
#include "util.h"

using testsupport::read_text;
using testsupport::TempDir;
using testsupport::write_text;

namespace {

// Entries of dir that are temporary files of an atomic write.
std::vector<std::string> temp_files(const TempDir &dir) {
    std::vector<std::string> found;
    for (const auto &name : dir.entries())
        if (name.find(".tmp.") != std::string::npos) found.push_back(name);
    return found;
}

// Runs fn in a child process whose file size limit is limit bytes (SIGXFSZ
// ignored, so an oversized write fails with EFBIG) and returns fn's result.
int in_child_with_file_limit(rlim_t limit, int (*fn)(void *), void *arg) {
    pid_t pid = fork();
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(100);
        _exit(fn(arg));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadFile, ReturnsEveryByteWithATerminatingNul) {
    TempDir dir;
    struct Case {
        const char *name;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"text", "{\"a\":1}\n"},
        {"nul bytes", std::string("a\0b\0\0c", 6)},
        {"large", std::string(300000, 'x')},
    };
    for (const auto &c : cases) {
        std::string path = dir.file("f");
        write_text(path, c.content);
        size_t len = 12345;
        char *buf = ac_read_file(path.c_str(), &len);
        ASSERT_NE(buf, nullptr) << c.name;
        EXPECT_EQ(len, c.content.size()) << c.name;
        EXPECT_EQ(std::string(buf, len), c.content) << c.name;
        EXPECT_EQ(buf[len], '\0') << c.name;
        free(buf);
    }
    // The count pointer may be null.
    char *buf = ac_read_file(dir.file("f").c_str(), nullptr);
    ASSERT_NE(buf, nullptr);
    free(buf);
}

TEST(ReadFile, NothingToReadGivesNullAndLeavesTheCount) {
    alarm(30);  // a read that waits on a FIFO would hang the test instead of failing it
    TempDir dir;
    std::string missing = dir.file("missing");
    // Special files are never read, nor waited on: a FIFO without a writer, a
    // FIFO with one that never closes, a device and a socket.
    std::string fifo = dir.file("fifo"), fed_fifo = dir.file("fed-fifo"), device = dir.file("zero"),
                socket_path = dir.file("socket");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(fed_fifo.c_str(), 0600), 0);
    int writer = open(fed_fifo.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "[]", 2), 2);
    bool have_device = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0;  // /dev/zero
    int sock = testsupport::bind_unix_socket(socket_path);
    ASSERT_GE(sock, 0);

    std::vector<const char *> paths = {nullptr, "", missing.c_str(), dir.path().c_str(), fifo.c_str(),
                                       fed_fifo.c_str(), socket_path.c_str(), "/dev/zero"};
    if (have_device) paths.push_back(device.c_str());
    for (const char *path : paths) {
        size_t len = 777;
        EXPECT_EQ(ac_read_file(path, &len), nullptr) << (path ? path : "(null)");
        EXPECT_EQ(len, 777u) << (path ? path : "(null)");
    }
    close(writer);
    close(sock);
    alarm(0);
}

TEST(WriteFileAtomic, ReplacesTheTargetWithExactlyTheBytes) {
    TempDir dir;
    std::string target = dir.file("out.json");
    write_text(target, std::string(5000, 'o'));  // longer than what replaces it

    std::string data("new\0data", 8);
    ASSERT_EQ(ac_write_file_atomic(target.c_str(), data.data(), data.size()), 1);
    EXPECT_EQ(read_text(target), data);
    EXPECT_TRUE(temp_files(dir).empty());

    // These files carry credentials: owner-only, whatever the old file had.
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Null data with length 0 leaves an empty file, new or replaced.
    ASSERT_EQ(ac_write_file_atomic(target.c_str(), nullptr, 0), 1);
    EXPECT_EQ(read_text(target), "");
    std::string fresh = dir.file("fresh");
    ASSERT_EQ(ac_write_file_atomic(fresh.c_str(), nullptr, 0), 1);
    EXPECT_TRUE(testsupport::file_exists(fresh));
    EXPECT_EQ(read_text(fresh), "");
    EXPECT_TRUE(temp_files(dir).empty());
}

TEST(WriteFileAtomic, RefusesWithoutTouchingAnything) {
    TempDir dir;
    std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    std::string in_missing_dir = dir.file("nodir/out");
    std::string target = dir.file("t");
    struct Case {
        const char *what;
        const char *path;
        const void *data;
        size_t len;
    } cases[] = {
        {"null path", nullptr, "x", 1},
        {"empty path", "", "x", 1},
        {"null data with a length", target.c_str(), nullptr, 5},
        {"missing directory", in_missing_dir.c_str(), "x", 1},
        {"target is a directory", sub.c_str(), "x", 1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ac_write_file_atomic(c.path, c.data, c.len), 0) << c.what;
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"sub"}) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    EXPECT_TRUE(std::filesystem::is_empty(sub));
}

struct BigWrite {
    const char *path;
    std::string data;
};

int write_big(void *arg) {
    auto *w = static_cast<BigWrite *>(arg);
    return ac_write_file_atomic(w->path, w->data.data(), w->data.size());
}

TEST(WriteFileAtomic, AFailingWriteKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    std::string target = dir.file("history.json");
    write_text(target, "old content");
    BigWrite w{target.c_str(), std::string(64 * 1024, 'n')};
    // The file system refuses everything past 4 KiB: the write fails half-way.
    EXPECT_EQ(in_child_with_file_limit(4096, write_big, &w), 0);
    EXPECT_EQ(read_text(target), "old content");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"history.json"});

    // Within the limit the same child setup succeeds, so the limit was the cause.
    w.data = "small";
    EXPECT_EQ(in_child_with_file_limit(4096, write_big, &w), 1);
    EXPECT_EQ(read_text(target), "small");
}

TEST(WriteFileAtomic, NeverFollowsOrReusesAFileAtTheTemporaryName) {
    for (bool link : {true, false}) {
        const char *what = link ? "links" : "regular files";
        TempDir dir;
        std::string target = dir.file("t");
        std::string victim = dir.file("victim");
        write_text(target, "old");
        write_text(victim, "keep me");
        // A link or a file at every temporary name the write could pick in the
        // next seconds.
        std::string prefix = target + ".tmp." + std::to_string(getpid()) + ".";
        int64_t now = ac_now_millis();
        const int window = 3000;
        for (int64_t ms = now; ms < now + window; ++ms) {
            std::string name = prefix + std::to_string(ms);
            if (link)
                ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
            else
                write_text(name, "keep me too");
        }

        EXPECT_EQ(ac_write_file_atomic(target.c_str(), "new", 3), 0) << what;
        EXPECT_EQ(read_text(target), "old") << what;
        EXPECT_EQ(read_text(victim), "keep me") << what;
        EXPECT_EQ(temp_files(dir).size(), static_cast<size_t>(window)) << what;  // left alone
        for (int64_t ms = now; ms < now + window; ++ms) {
            std::string name = prefix + std::to_string(ms);
            struct stat st;
            ASSERT_EQ(lstat(name.c_str(), &st), 0) << what;
            ASSERT_EQ(S_ISLNK(st.st_mode), link) << what;
            if (!link) {
                ASSERT_EQ(read_text(name), "keep me too") << what;
            }
        }
    }
}

// A pid that no process has: a child that has exited and been reaped.
pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(WriteFileAtomic, RemovesOnlyTheTemporaryFilesOfKilledWrites) {
    TempDir dir;
    std::string target = dir.file("t");
    write_text(target, "old");
    // A live writer: a child that waits until the test ends.
    int hold[2];
    ASSERT_EQ(pipe(hold), 0);
    pid_t live = fork();
    if (live == 0) {
        close(hold[1]);
        char c;
        (void)!read(hold[0], &c, 1);
        _exit(0);
    }
    close(hold[0]);
    const std::string dead = std::to_string(dead_pid()), alive = std::to_string(live);
    const std::string self = std::to_string(getpid());
    const std::vector<std::string> removed = {"t.tmp." + dead + ".1700000000000", "t.tmp." + dead + ".5"};
    const std::vector<std::string> kept = {
        "t.tmp." + alive + ".1700000000000",   // a write in progress
        "t.tmp." + self + ".1",                // this process's own
        "u.tmp." + dead + ".1700000000000",    // another target's
        "tt.tmp." + dead + ".1", "t.tmp." + dead, "t.tmp." + dead + ".", "t.tmp." + dead + ".1.bak",
        "t.tmp." + dead + ".x", "t.tmp.x" + dead + ".1", "t.tmp.0.1", "t.tmp.-" + dead + ".1",
        "t.tmp.99999999999999999999.1", "t.bak", "t.tmp"};
    for (const auto &name : removed) write_text(dir.file(name), "stale");
    for (const auto &name : kept) write_text(dir.file(name), "keep");
    // Only regular files: a link or a directory at such a name stays.
    const std::string link = "t.tmp." + dead + ".2", sub = "t.tmp." + dead + ".3";
    ASSERT_EQ(symlink(target.c_str(), dir.file(link).c_str()), 0);
    ASSERT_EQ(mkdir(dir.file(sub).c_str(), 0700), 0);

    ASSERT_EQ(ac_write_file_atomic(target.c_str(), "new", 3), 1);
    EXPECT_EQ(read_text(target), "new");
    for (const auto &name : removed) EXPECT_FALSE(testsupport::file_exists(dir.file(name))) << name;
    for (const auto &name : kept) EXPECT_EQ(read_text(dir.file(name)), "keep") << name;
    struct stat st;
    EXPECT_EQ(lstat(dir.file(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(sub)));

    close(hold[1]);
    waitpid(live, nullptr, 0);
}

TEST(WriteFileAtomic, ATemporaryNameThatDoesNotFitFails) {
    TempDir dir;
    // The temporary name adds ".tmp.<pid>.<13-digit milliseconds>" and must
    // fit 1087 characters.
    size_t suffix = std::strlen(".tmp.") + std::to_string(getpid()).size() + 1 + 13;
    std::string deep = dir.path();
    // The last name and its suffix must also fit one directory entry (255).
    while (1087 - suffix - deep.size() - 1 > 200) {
        deep += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    size_t fitting = 1087 - suffix - deep.size() - 1;
    std::string fits = deep + "/" + std::string(fitting, 'f');
    std::string too_long = deep + "/" + std::string(fitting + 1, 'f');
    ASSERT_EQ(fits.size() + suffix, 1087u);

    EXPECT_EQ(ac_write_file_atomic(too_long.c_str(), "x", 1), 0);
    EXPECT_TRUE(std::filesystem::is_empty(deep));
    EXPECT_EQ(ac_write_file_atomic(fits.c_str(), "x", 1), 1);
    EXPECT_EQ(read_text(fits), "x");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(deep), {}), 1);
}

TEST(Clock, SecondsAndMillisecondsAgree) {
    for (int i = 0; i < 50; ++i) {
        int64_t ms = ac_now_millis();
        time_t s = ac_now_secs();
        EXPECT_TRUE(ms / 1000 == s || ms / 1000 == s - 1) << ms << " " << s;
        usleep(1000);
    }
    int64_t before = ac_now_millis();
    usleep(20000);
    EXPECT_GE(ac_now_millis() - before, 20);
}

}  // namespace
