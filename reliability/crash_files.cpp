// Crash safety of the files the library writes. A child process records
// history and saves a collection in a loop and is killed with SIGKILL at a
// random moment, many times over the same directory. After every kill each
// file must parse and hold either the content of the last write that
// completed or that of the write in progress, and the next child must carry
// on from it; temporary files left by a killed write must never be taken for
// the target nor stop a later write.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apiclient.h"
#include "rel_util.h"
#include "util.h"

namespace {

constexpr int kFillerRequests = 40;  // makes each collection file a few KiB

// What the child tells the parent, one record per write: a write is
// "started" before the call and "done" after it returned 1.
struct Note {
    char file;     // 'h' history, 'c' collection
    char phase;    // 's' started, 'd' done
    int64_t seq;
};

void note(int fd, char file, char phase, int64_t seq) {
    Note n{file, phase, seq};
    ssize_t ignored = ::write(fd, &n, sizeof n);  // below PIPE_BUF: arrives whole or not at all
    (void)ignored;
}

std::string collection_request(int64_t generation, int i) {
    return "{\"name\":\"gen " + std::to_string(generation) + " #" + std::to_string(i) +
           "\",\"method\":\"POST\",\"url\":\"http://h/" + std::to_string(i) +
           "\",\"body\":\"" + std::string(40, 'b') + "\",\"headers\":{\"X\":\"" + std::to_string(i) + "\"}}";
}

// The child: carries on from whatever the files hold and writes until it is
// killed.
[[noreturn]] void writer_loop(const std::string &dir, const std::string &collection, int fd) {
    if (api_init(dir.c_str()) != 1) _exit(3);
    int64_t history_seq = 0;
    if (api_history_count() > 0) {
        const char *top = api_history_list_json(1);
        const char *ts = std::strstr(top, "\"ts\":");
        if (!ts) _exit(4);
        history_seq = std::strtoll(ts + 5, nullptr, 10) + 1;
    }
    int64_t generation = 0;
    if (api_collection_load(collection.c_str()) == 1 && api_collection_count() > 0) {
        std::string first = api_collection_get_json(0);
        size_t at = first.find("\"name\":\"gen ");
        if (at == std::string::npos) _exit(5);
        generation = std::strtoll(first.c_str() + at + 12, nullptr, 10) + 1;
    }
    for (;;) {
        std::string entry = "{\"method\":\"GET\",\"url\":\"http://h/" + std::to_string(history_seq) +
                            "\",\"status\":200,\"ts\":" + std::to_string(history_seq) + "}";
        note(fd, 'h', 's', history_seq);
        api_history_add(entry.c_str());
        note(fd, 'h', 'd', history_seq);
        ++history_seq;

        ac_collection_init();
        for (int i = 0; i < kFillerRequests; ++i)
            if (api_collection_add("folder", collection_request(generation, i).c_str()) != 1) _exit(6);
        note(fd, 'c', 's', generation);
        if (api_collection_save(collection.c_str()) != 1) _exit(7);
        note(fd, 'c', 'd', generation);
        ++generation;
    }
}

struct Progress {
    int64_t done = -1;     // last write known to have completed
    int64_t started = -1;  // last write begun
};

// The history file holds entries seq, seq-1, ... newest first, with seq the
// last completed write or the one in progress.
std::string check_history(const std::string &path, const Progress &p, int64_t &top) {
    bool exists = false;
    std::string text = testsupport::read_text(path, &exists);
    if (!exists) return p.done >= 0 ? "history.json vanished after a completed write" : "";
    yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
    yyjson_val *arr = yyjson_doc_get_root(doc);
    std::string verdict;
    size_t n = yyjson_arr_size(arr);
    if (!yyjson_is_arr(arr) || n == 0) {
        verdict = "history.json does not parse as a non-empty array: " + text.substr(0, 200);
    } else {
        top = static_cast<int64_t>(yyjson_get_uint(yyjson_obj_get(yyjson_arr_get(arr, 0), "ts")));
        if (top != p.done && top != p.started)
            verdict = "history.json holds write " + std::to_string(top) + ", neither the last completed (" +
                      std::to_string(p.done) + ") nor the one in progress (" + std::to_string(p.started) + ")";
        size_t want = static_cast<size_t>(top + 1 < 500 ? top + 1 : 500);
        if (verdict.empty() && n != want)
            verdict = "history.json holds " + std::to_string(n) + " entries, expected " + std::to_string(want);
        for (size_t i = 0; verdict.empty() && i < n; ++i) {
            yyjson_val *e = yyjson_arr_get(arr, i);
            int64_t ts = static_cast<int64_t>(yyjson_get_uint(yyjson_obj_get(e, "ts")));
            std::string url = yyjson_get_str(yyjson_obj_get(e, "url")) ? yyjson_get_str(yyjson_obj_get(e, "url")) : "";
            if (ts != top - static_cast<int64_t>(i) || url != "http://h/" + std::to_string(ts))
                verdict = "history.json entry " + std::to_string(i) + " out of sequence";
        }
    }
    yyjson_doc_free(doc);
    return verdict;
}

// The collection file holds one whole generation: the last completed save
// or the one in progress.
std::string check_collection(const std::string &path, const Progress &p) {
    bool exists = false;
    std::string text = testsupport::read_text(path, &exists);
    if (!exists) return p.done >= 0 ? "collection file vanished after a completed save" : "";
    yyjson_doc *doc = yyjson_read(text.data(), text.size(), 0);
    yyjson_val *requests = yyjson_obj_get(yyjson_doc_get_root(doc), "requests");
    std::string verdict;
    if (!yyjson_is_arr(requests) || yyjson_arr_size(requests) != kFillerRequests) {
        verdict = "collection file is not a whole save: " + text.substr(0, 200);
    } else {
        const char *name = yyjson_get_str(yyjson_obj_get(yyjson_arr_get(requests, 0), "name"));
        int64_t gen = name ? std::strtoll(name + 4, nullptr, 10) : -2;
        if (gen != p.done && gen != p.started)
            verdict = "collection file holds generation " + std::to_string(gen) + ", neither " +
                      std::to_string(p.done) + " nor " + std::to_string(p.started);
        for (int i = 0; verdict.empty() && i < kFillerRequests; ++i) {
            const char *n = yyjson_get_str(yyjson_obj_get(yyjson_arr_get(requests, i), "name"));
            if (!n || std::string(n) != "gen " + std::to_string(gen) + " #" + std::to_string(i))
                verdict = "collection file mixes generations at request " + std::to_string(i);
        }
    }
    yyjson_doc_free(doc);
    return verdict;
}

// Leftovers of killed writes: private regular files named after a target.
std::string check_leftovers(const testsupport::TempDir &dir, size_t &count) {
    count = 0;
    for (const auto &name : dir.entries()) {
        if (name == "history.json" || name == "collection.json") continue;
        if (name.rfind("history.json.tmp.", 0) != 0 && name.rfind("collection.json.tmp.", 0) != 0)
            return "unexpected file " + name;
        struct stat st;
        if (::lstat(dir.file(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return name + " is not a regular file";
        if ((st.st_mode & 0777) != 0600) return name + " is not private";
        ++count;
    }
    return "";
}

int cycles_from_env() {
    const char *v = std::getenv("AC_KILL_CYCLES");
    int n = v ? std::atoi(v) : 0;
    return n > 0 ? n : 300;
}

TEST(CrashSafeFiles, KilledWritersLeaveOldOrNewContent) {
    testsupport::TempDir dir;
    const std::string history = dir.file("history.json");
    const std::string collection = dir.file("collection.json");
    const int cycles = cycles_from_env();
    std::mt19937 rng(20240601u);
    // Up to 40 ms of writing per child; valgrind needs far longer to get going.
    std::uniform_int_distribution<int> delay_us(0, rel::under_valgrind() ? 1500000 : 40000);

    Progress h, c;
    int64_t history_top = -1;
    int mid_write_kills = 0;
    size_t leftovers = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            writer_loop(dir.path(), collection, fds[1]);
        }
        ::close(fds[1]);
        ::usleep(static_cast<useconds_t>(delay_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "cycle " << cycle << ": the writer stopped on its own (status " << status << ")";

        Note n;
        while (::read(fds[0], &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
            Progress &p = n.file == 'h' ? h : c;
            (n.phase == 's' ? p.started : p.done) = n.seq;
        }
        ::close(fds[0]);
        if (h.started > h.done || c.started > c.done) ++mid_write_kills;

        SCOPED_TRACE("cycle " + std::to_string(cycle));
        int64_t top = -1;
        std::string verdict = check_history(history, h, top);
        ASSERT_EQ(verdict, "");
        ASSERT_EQ(check_collection(collection, c), "");
        ASSERT_GE(top, history_top) << "the history went back";
        history_top = top;
        // Whatever the file holds is where the next child carries on.
        h.done = h.started = top;
        std::string saved = testsupport::read_text(collection);
        if (!saved.empty()) {
            size_t at = saved.find("\"gen ");
            c.done = c.started = std::strtoll(saved.c_str() + at + 5, nullptr, 10);
        }
        ASSERT_EQ(check_leftovers(dir, leftovers), "");
    }

    // Leftovers in place, a writer that is not killed still succeeds.
    ASSERT_EQ(api_init(dir.path().c_str()), 1);
    ASSERT_EQ(api_history_add("{\"url\":\"http://h/final\",\"ts\":1}"), 1);
    EXPECT_NE(testsupport::read_text(history).find("http://h/final"), std::string::npos);
    if (c.done >= 0) { ASSERT_EQ(api_collection_load(collection.c_str()), 1) << api_last_error(); }
    ASSERT_EQ(api_collection_save(collection.c_str()), 1) << api_last_error();
    api_cleanup();
    // However slow the machine, some kills must have landed mid-write.
    EXPECT_GT(history_top, 0) << "the writers made no progress";
    EXPECT_GT(mid_write_kills, 0) << "no kill landed while a write was in progress";

    std::string figure = std::to_string(cycles) + " kill cycles survived (" + std::to_string(mid_write_kills) +
                         " killed with a write in progress), " + std::to_string(history_top + 1) +
                         " history writes and " + std::to_string(c.done + 1) + " collection saves, " +
                         std::to_string(leftovers) + " temporary files left by killed writes";
    rel::record_figure("crash-files", figure);
    std::printf("[ figures  ] %s\n", figure.c_str());
}

}  // namespace
