// Several collections in one run, each in a worker process: the share of
// --shard, the workers up to --jobs at a time, their output shown whole, the
// combined summary, the combined reports, the history written by one writer,
// and Ctrl-C passed on to every worker.
#include "multi_run.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apiclient.h"
#include "failure.h"
#include "run_files.h"
#include "host_files.h"
#include "json_input.h"
#include "session.h"
#include "stop_signals.h"
#include "terminal.h"

namespace cli {

// Runs collections as child processes of this same program and merges what they leave behind.
// run_many picks its share with shard_of, gives each worker a folder inside one WorkDir, and keeps
// workers running up to the job limit while waitpid collects them. Output, summary, reports and
// history reach the parent as files in those folders, so they are read after a worker ends and
// before WorkDir removes them. A stop signal travels through g_multi_stop: the handler stores it,
// and the loop then starts no more workers and passes it on.
Shard parse_shard(const std::string &text) {
    size_t slash = text.find('/');
    auto number = [&](const std::string &part) {
        // Zero stands for a part that is not one to six digits, and the range check below rejects
        // zero. The length limit also keeps atoi from overflowing. 2/5 gives k 2 and n 5, while
        // 1/2/3 fails because its second part is 2/3.
        if (part.empty() || part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos) return 0;
        return std::atoi(part.c_str());
    };
    Shard s;
    if (slash != std::string::npos) {
        s.k = number(text.substr(0, slash));
        s.n = number(text.substr(slash + 1));
    }
    if (slash == std::string::npos || s.n < 1 || s.k < 1 || s.k > s.n)
        throw Failure(kExitUsage, fmt::format("--shard: '{}' is not K/N with 1 <= K <= N (as 2/5)", text));
    return s;
}

// Hashes the bytes in the FNV-1a manner (XOR, then a multiplication that wraps at 64 bits), so a
// collection's share depends on its path as spelled, its name and n, and not on its place in the
// list. Runs given the same list therefore agree on who takes what. The result is 0 to n - 1, and
// n must be positive.
int shard_of(const std::string &path, const std::string &name, int n) {
    uint64_t h = 14695981039346656037ull;
    auto mix = [&h](const std::string &text) {
        for (unsigned char c : text) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    mix(path);
    // The zero byte marks where the path ends; without it, path "ab" with name "c" would hash like
    // path "a" with name "bc".
    mix(std::string(1, '\0'));
    mix(name);
    return static_cast<int>(h % static_cast<uint64_t>(n));
}

// read_summary looks these keys up by name, so a key renamed here has to be renamed there too. The
// doubled braces are fmt's escape for one literal brace.
void write_worker_summary(const std::string &dir, const runner::RunReport &report) {
    const runner::Stats &s = report.stats;
    std::string text = fmt::format(
        "{{\"requests\":{},\"requests_failed\":{},\"assertions\":{},\"assertions_failed\":{},"
        "\"interrupted\":{}}}",
        s.requests, s.failed, s.assertions, s.assertions_failed, report.interrupted ? "true" : "false");
    std::string path = dir + "/" + kWorkerSummary;
    ac_write_file_atomic(path.c_str(), text.data(), text.size());
}

namespace {

// The stop signal's number, or 0 while none has come. It links the handler to run_many's loop and
// also gives the final exit status.
std::atomic<int> g_multi_stop{0};

// The exchange stores the signal and tells in the same step whether one came before. A first
// signal therefore just sets the flag, which leaves run_many time to collect its workers and write
// the reports.
extern "C" void on_multi_stop(int sig) {
    int before = g_multi_stop.exchange(sig);
    if (before != 0) {
        // A second signal: end every worker and this process at once.
        kill(0, SIGKILL);
        _exit(128 + sig);
    }
}

// The folder of the workers' files, removed with everything in it at the end.
class WorkDir {
public:
    WorkDir() {
        const char *tmp = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as unset.
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/apiclient-run.XXXXXX";
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer with a
        // terminating zero; the finished name is read back from that buffer.
        if (!mkdtemp(buf.data()))
            throw Failure(kExitInput, fmt::format("could not make a folder for the workers in '{}': {}",
                                                  tmp && *tmp ? tmp : "/tmp", std::strerror(errno)));
        path_ = buf.data();
    }
    ~WorkDir() { remove_tree(path_); }
    // Two copies would each remove the same folder when destroyed.
    WorkDir(const WorkDir &) = delete;
    WorkDir &operator=(const WorkDir &) = delete;
    const std::string &path() const { return path_; }

private:
    static void remove_tree(const std::string &dir);
    std::string path_;
};

void WorkDir::remove_tree(const std::string &dir) {
    // The stack holds folders still to be read, and dirs lists them in the order they were
    // visited, a parent before its children.
    std::vector<std::string> stack{dir}, dirs;
    while (!stack.empty()) {
        std::string d = stack.back();
        stack.pop_back();
        dirs.push_back(d);
        if (DIR *h = opendir(d.c_str())) {
            while (dirent *e = readdir(h)) {
                std::string n = e->d_name;
                if (n == "." || n == "..") continue;
                std::string p = d + "/" + n;
                struct stat st {};
                // lstat does not follow symbolic links, so a link to a folder is unlinked itself
                // and the folder it points to is left alone.
                if (lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    stack.push_back(p);
                else
                    unlink(p.c_str());
            }
            closedir(h);
        }
    }
    // rmdir needs an empty folder, so the list is walked backwards: visited as run, run/0,
    // run/0/x, it is removed as run/0/x, run/0, run.
    for (auto it = dirs.rbegin(); it != dirs.rend(); ++it) rmdir(it->c_str());
}

// The parent's record of one child process. A pid above 0 with done still false means that the
// worker is running; the progress line and the passing on of signals both rely on that test.
struct Worker {
    // With --shard this differs from the place in the workers vector: in a share of files 1 and 4,
    // file 4 has index 4 but place 1.
    size_t index = 0;  // in MultiRun::files
    std::string dir;
    pid_t pid = -1;
    bool done = false;
    // The worker's own exit code, or 128 plus the signal number when a signal ended it.
    int exit_status = 0;
    std::string crash;  // why the worker ended without its own status, or ""
    // From its summary.
    size_t requests = 0, requests_failed = 0, assertions = 0, assertions_failed = 0;
    bool interrupted = false;
};

std::string self_program() {
    std::vector<char> buf(4096);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) throw Failure(kExitInput, "could not find this program's own file to start the workers");
    // readlink writes no terminating zero, so the length it returned bounds the string.
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Starts one worker: this program again, in a process group of its own (so
// that the terminal's Ctrl-C reaches the parent alone, which passes it on
// once), its output into files of its folder.
pid_t spawn_worker(const std::string &program, const MultiRun &m, const Worker &w) {
    std::vector<std::string> argv{program, "run"};
    argv.insert(argv.end(), m.args.begin(), m.args.end());
    argv.insert(argv.end(), {"--worker", std::to_string(w.index), "--worker-dir", w.dir});
    // The pointers lead into the strings of argv, which must stay unchanged until execv. Building
    // both before fork also spares the child any allocation between fork and execv.
    std::vector<char *> cargv;
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::string out = w.dir + "/" + kWorkerOut, err = w.dir + "/" + kWorkerErr;
    std::fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw Failure(kExitInput, fmt::format("could not start a worker: {}", std::strerror(errno)));
    if (pid == 0) {
        setpgid(0, 0);
        // Asks the kernel to send the worker SIGTERM when the parent dies, so that it does not run
        // on alone.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Had the parent died between fork and prctl, that signal would not come; a changed parent
        // pid shows this, and the child gives up.
        if (getppid() != parent) _exit(127);
        // fork copies the parent's handler. A signal arriving before execv would merely be stored
        // in the child's own g_multi_stop and then be lost; with the default action it ends the
        // child.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigaction(SIGINT, &dfl, nullptr);
        sigaction(SIGTERM, &dfl, nullptr);
        // The opened descriptors close at execv, while their dup2 copies on 0, 1 and 2 stay open
        // for the worker.
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
        execv(cargv[0], cargv.data());
        // Reached when execv fails; run_many takes 127 to mean that the worker could not be
        // started. _exit leaves without flushing the stdio buffers copied from the parent.
        _exit(127);
    }
    return pid;
}

// A file that cannot be opened adds nothing. The final flush keeps this text in order with what is
// printed next on the other stream.
void copy_file_to(const std::string &path, std::FILE *to) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) std::fwrite(buf, 1, n, to);
    std::fclose(f);
    std::fflush(to);
}

// Fills in the counts once the worker has ended. A worker that crashed before writing its summary,
// or left one that does not parse, keeps the zeros it started with.
void read_summary(Worker &w) {
    std::optional<std::string> text = read_file_if_present(w.dir + "/" + kWorkerSummary);
    if (!text) return;
    util::Doc doc = util::parse_json(*text);
    if (!doc) return;
    yyjson_val *root = yyjson_doc_get_root(doc.get());
    w.requests = static_cast<size_t>(util::num_member(root, "requests"));
    w.requests_failed = static_cast<size_t>(util::num_member(root, "requests_failed"));
    w.assertions = static_cast<size_t>(util::num_member(root, "assertions"));
    w.assertions_failed = static_cast<size_t>(util::num_member(root, "assertions_failed"));
    w.interrupted = yyjson_get_bool(yyjson_obj_get(root, "interrupted"));
}

// The file name of a collection without its folder and its .json endings,
// for the name of its own report file.
std::string collection_stem(const std::string &path) {
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is the
    // base.
    std::string base = path.substr(path.find_last_of('/') + 1);
    // The longer ending is tried first: A.postman_collection.json becomes A, where trying .json
    // first would leave A.postman_collection. A base that is nothing but the ending is kept, so
    // the stem does not become empty that way.
    for (const char *end : {".postman_collection.json", ".json"}) {
        size_t n = std::strlen(end);
        if (base.size() > n && base.compare(base.size() - n, n, end) == 0) {
            base.erase(base.size() - n);
            break;
        }
    }
    std::string out;
    // Other characters become underscores, so "my api" gives my_api.
    for (char c : base) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.') ? c : '_';
    return out.empty() ? "collection" : out;
}

// path with "-<stem>" put before its extension: report.json -> report-A.json.
std::string with_stem(const std::string &path, const std::string &stem) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot inside a folder name or at the start of the file name begins no extension:
    // out.d/report becomes out.d/report-A, and .json becomes .json-A. With no slash, slash + 1
    // wraps to 0, which covers the second case.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + "-" + stem;
    return path.substr(0, dot) + "-" + stem + path.substr(dot);
}

// The value of attribute name in the first tag of xml that starts with tag.
double xml_attribute(const std::string &xml, const std::string &tag, const std::string &name) {
    size_t at = xml.find("<" + tag);
    if (at == std::string::npos) return 0;
    size_t end = xml.find('>', at);
    size_t a = xml.find(" " + name + "=\"", at);
    // A match beyond the tag's closing bracket belongs to a later element, so it counts as absent.
    if (a == std::string::npos || a > end) return 0;
    // Skips the space, the name, the equals sign and the opening quote (for tests, 5 + 3 = 8
    // characters); atof stops at the closing quote.
    return std::atof(xml.c_str() + a + name.size() + 3);
}

// A worker's report file, read in pieces: a long run's report is never
// held whole.
class ReportPiece {
public:
    // The size is taken once, at opening, and stays 0 for anything but a regular file. A failed
    // open does not throw; callers ask present() first.
    explicit ReportPiece(const std::string &path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
    }
    ~ReportPiece() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReportPiece(const ReportPiece &) = delete;
    ReportPiece &operator=(const ReportPiece &) = delete;
    bool present() const { return fd_ >= 0; }
    uint64_t size() const { return size_; }
    // Bytes [from, to) of the file, to out in pieces (or as one text when out
    // is null).
    std::string read(uint64_t from, uint64_t to, runner::TextSink *out = nullptr) const {
        std::string text, buf(256 * 1024, '\0');
        while (from < to) {
            // pread takes its own offset and moves no file position, so the head, the tail and the
            // body can be read in any order, even where they overlap.
            ssize_t n = ::pread(fd_, buf.data(), static_cast<size_t>(std::min<uint64_t>(buf.size(), to - from)),
                                static_cast<off_t>(from));
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes before the end of the range means the file has become shorter; throwing
            // here keeps the loop from running forever.
            if (n <= 0) throw runner::RunError("could not read '" + path_ + "'");
            std::string_view piece(buf.data(), static_cast<size_t>(n));
            if (out)
                out->write(piece);
            else
                text.append(piece);
            from += static_cast<uint64_t>(n);
        }
        return text;
    }

private:
    std::string path_;
    int fd_;
    uint64_t size_ = 0;
};

// Writes a report through a temporary file renamed over path at the end,
// its folders made; write(out) gives its text.
template <class Write>
void write_report_file(const std::string &path, Write write) {
    size_t slash = path.find_last_of('/');
    // For a path such as /report.xml the folder part would be empty, so no folder is made.
    if (slash != std::string::npos && slash > 0) make_dirs(path.substr(0, slash));
    try {
        runner::ReplacingFile out(path);
        // An exception from write skips commit. ReportPiece::read throws RunError too, so a failed
        // read of the source also ends up in the Failure below.
        write(out);
        out.commit();
    } catch (const runner::RunError &e) {
        throw Failure(kExitInput, fmt::format("could not write the report to '{}': {}", path, e.what()));
    }
}

// A worker's report file copied to path; nothing when the worker wrote none.
void copy_report(const std::string &from, const std::string &path) {
    ReportPiece in(from);
    if (!in.present()) return;
    write_report_file(path, [&](runner::TextSink &out) { in.read(0, in.size(), &out); });
}

// Every worker's <testsuite> elements inside one <testsuites>, read from
// their files piece by piece: the root's tag from the start of each, its end
// tag from the end.
void write_merged_junit(const std::string &path, const std::vector<std::string> &files) {
    // One worker's share of the merged report: the bytes after its root's opening tag and up to
    // its closing tag. The file stays open between the two passes.
    struct Part {
        std::unique_ptr<ReportPiece> file;
        uint64_t from, to;
    };
    std::vector<Part> parts;
    double tests = 0, failures = 0, errors = 0, time = 0;
    for (const std::string &name : files) {
        auto file = std::make_unique<ReportPiece>(name);
        if (!file->present()) continue;
        std::string head, tail;
        size_t root = std::string::npos, open_end = std::string::npos;
        // The closing tag is looked for in the last 4096 bytes. In a 10000-byte file that ends
        // with the 13-byte tag, tail_from is 5904 and close is 4083, so the body ends at 9987.
        uint64_t tail_from = file->size() > 4096 ? file->size() - 4096 : 0;
        try {
            // Each round adds up to 65536 bytes to head and searches it from the start, so a root
            // tag split between two pieces is still found. Most of a long file is left unread
            // here.
            for (uint64_t at = 0; open_end == std::string::npos && at < file->size(); at = head.size()) {
                head += file->read(at, std::min(file->size(), at + 65536));
                root = head.find("<testsuites");
                if (root != std::string::npos) open_end = head.find('>', root);
            }
            tail = file->read(tail_from, file->size());
        } catch (const runner::RunError &) {
            continue;  // as a worker that wrote none
        }
        size_t close = tail.rfind("</testsuites>");
        // A report without both tags in the right order is left out, totals included.
        if (open_end == std::string::npos || close == std::string::npos || tail_from + close < open_end) continue;
        tests += xml_attribute(head, "testsuites", "tests");
        failures += xml_attribute(head, "testsuites", "failures");
        errors += xml_attribute(head, "testsuites", "errors");
        time += xml_attribute(head, "testsuites", "time");
        parts.push_back(Part{std::move(file), open_end + 1, tail_from + close});
    }
    // The totals stand in the opening tag, ahead of the bodies, which is why the files were
    // examined first and are copied in this second pass.
    write_report_file(path, [&](runner::TextSink &out) {
        out.write(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"apiclient run\" "
                              "tests=\"{}\" failures=\"{}\" errors=\"{}\" time=\"{:.3f}\">",
                              static_cast<long long>(tests), static_cast<long long>(failures),
                              static_cast<long long>(errors), time));
        for (const Part &p : parts) p.file->read(p.from, p.to, &out);
        out.write("</testsuites>\n");
    });
}

// The workers' history records, oldest first, added to the history by this
// process alone; the file is written once.
void record_history(const std::string &storage, const std::vector<Worker> &workers) {
    // The records are held as text because each parsed document is freed at the end of its loop
    // round.
    std::vector<std::string> entries;
    for (const Worker &w : workers) {
        std::optional<std::string> text = read_file_if_present(w.dir + "/" + kWorkerStore + "/history.json");
        if (!text) continue;
        util::Doc doc = util::parse_json(*text);
        if (!doc) continue;
        yyjson_val *arr = yyjson_doc_get_root(doc.get());
        size_t n = yyjson_arr_size(arr);
        // Walks the array from its last record to its first, since a history file holds the newest
        // first. Testing before the decrement keeps the unsigned index from wrapping; a root that
        // is not an array has size 0 and adds nothing.
        for (size_t i = n; i-- > 0;) entries.push_back(write_json(yyjson_arr_get(arr, i)));
    }
    // With nothing to record, the history is not opened at all.
    if (entries.empty()) return;
    Session session(storage, true);
    if (!session.history_problem().empty()) {
        print_warning(session.history_problem() + "; not recording history (move it away to start anew)");
        return;
    }
    api_history_hold(1);  // one rewrite of the file with them all
    for (const std::string &entry : entries) api_history_add(entry.c_str());
    api_history_hold(0);
}

// Adds up the workers it is given. A collection counts as failed by its worker's exit status or
// crash, even when its summary holds no failed request.
std::string combined_summary(const std::vector<Worker> &ws) {
    size_t collections_failed = 0, requests = 0, requests_failed = 0, assertions = 0, assertions_failed = 0;
    for (const Worker &w : ws) {
        if (w.exit_status != 0 || !w.crash.empty()) ++collections_failed;
        requests += w.requests;
        requests_failed += w.requests_failed;
        assertions += w.assertions;
        assertions_failed += w.assertions_failed;
    }
    // The column widths have to agree with the ruled lines, which are written out as fixed text.
    auto row = [](const char *label, size_t executed, size_t failed) {
        return fmt::format("│ {:>19} │ {:>18} │ {:>17} │\n", label, executed, failed);
    };
    std::string out = "┌─────────────────────┬────────────────────┬───────────────────┐\n";
    out += fmt::format("│ {:>19} │ {:>18} │ {:>17} │\n", "", "executed", "failed");
    out += "├─────────────────────┼────────────────────┼───────────────────┤\n";
    out += row("collections", ws.size(), collections_failed);
    out += "├─────────────────────┼────────────────────┼───────────────────┤\n";
    out += row("requests", requests, requests_failed);
    out += "├─────────────────────┼────────────────────┼───────────────────┤\n";
    out += row("assertions", assertions, assertions_failed);
    out += "└─────────────────────┴────────────────────┴───────────────────┘\n";
    return out;
}

// One line on standard error, redrawn in place. Anything else printed there needs clear() first,
// or it would be joined to the line.
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled) {}
    // Workers are named by their place in the full list, counted from 1: with indexes 0 and 4
    // running and two of six done, it reads "[2/6 done] running: 1, 5".
    void show(size_t done, size_t total, const std::vector<Worker> &ws) {
        if (!enabled_) return;
        std::string names;
        for (const Worker &w : ws)
            if (w.pid > 0 && !w.done) names += (names.empty() ? "" : ", ") + std::to_string(w.index + 1);
        std::string line = fmt::format("[{}/{} done] running: {}", done, total, names.empty() ? "-" : names);
        // Keeping one column free stops the line from wrapping; a carriage return goes back over
        // one row, so a wrapped line would leave its first row behind.
        int cols = terminal_columns() - 1;
        if (cols > 0 && line.size() > static_cast<size_t>(cols)) line.resize(static_cast<size_t>(cols));
        fmt::print(stderr, "\r\033[K{}", line);
        std::fflush(stderr);
    }
    void clear() {
        if (enabled_) {
            fmt::print(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    bool enabled_;
};

}  // namespace

// Returns 128 plus the signal after a stop, otherwise the status of the first failed worker in
// list order, or kExitOk. An empty share starts nothing and succeeds.
int run_many(const MultiRun &m) {
    // The share: every collection's name is read to place it.
    std::vector<size_t> share;
    for (size_t i = 0; i < m.files.size(); ++i) {
        // Without sharding, no name has to be read and all files are taken.
        if (m.shard.n <= 1) {
            share.push_back(i);
            continue;
        }
        std::string name;
        try {
            name = runner::collection_name(m.files[i]);
        } catch (const std::exception &) {
            // A file that cannot be read still falls in one share, where its
            // worker reports it.
        }
        // k counts from 1 and shard_of from 0, so share 2/5 takes the files that hash to 1.
        if (shard_of(m.files[i], name, m.shard.n) == m.shard.k - 1) share.push_back(i);
    }

    // Declared before the workers, so the folder outlasts all reading below and is removed when an
    // exception leaves this function too.
    WorkDir work;
    std::vector<Worker> workers;
    for (size_t i : share) {
        Worker w;
        w.index = i;
        w.dir = work.path() + "/" + std::to_string(i);
        if (mkdir(w.dir.c_str(), 0700) != 0 || mkdir((w.dir + "/" + kWorkerStore).c_str(), 0700) != 0)
            throw Failure(kExitInput, fmt::format("could not make the folder '{}': {}", w.dir, std::strerror(errno)));
        workers.push_back(std::move(w));
    }
    const std::string program = self_program();
    // A limit of 0 or less would start no worker and leave waitpid with nothing to wait for.
    const int jobs = std::max(1, m.jobs);
    Progress progress(!m.silent && stderr_is_terminal());
    // waitpid() cut by the signal (no SA_RESTART), so that it is passed on.
    StopSignals signals(on_multi_stop, 0);
    g_multi_stop = 0;
    bool passed_on = false;
    size_t next = 0, running = 0, done = 0;
    // Maps a pid to a place in workers, which is no longer resized from here on.
    std::map<pid_t, size_t> by_pid;

    while (done < workers.size()) {
        while (!g_multi_stop && running < static_cast<size_t>(jobs) && next < workers.size()) {
            Worker &w = workers[next++];
            w.pid = spawn_worker(program, m, w);
            by_pid[w.pid] = static_cast<size_t>(&w - workers.data());
            ++running;
        }
        if (g_multi_stop && running == 0) break;  // the rest are never started
        progress.show(done, workers.size(), workers);
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno != EINTR) break;
            // The flag makes sure the workers are sent the signal once, however often waitpid is
            // interrupted.
            if (g_multi_stop && !passed_on) {
                passed_on = true;
                for (const Worker &w : workers)
                    if (w.pid > 0 && !w.done) kill(w.pid, g_multi_stop.load());
            }
            continue;
        }
        auto it = by_pid.find(pid);
        if (it == by_pid.end()) continue;
        Worker &w = workers[it->second];
        w.done = true;
        --running;
        ++done;
        if (WIFEXITED(status)) {
            w.exit_status = WEXITSTATUS(status);
            if (w.exit_status == 127) w.crash = "could not be started";
        } else if (WIFSIGNALED(status)) {
            w.exit_status = 128 + WTERMSIG(status);
            w.crash = fmt::format("ended by signal {} ({})", WTERMSIG(status), strsignal(WTERMSIG(status)));
        }
        // The worker has ended by now, so its files no longer change.
        read_summary(w);
        // The progress line has to go before the worker's output is shown.
        progress.clear();
        if (!m.silent) {
            fmt::print(stdout, "==> {} <==\n", m.files[w.index]);
            std::fflush(stdout);
            copy_file_to(w.dir + "/" + kWorkerOut, stdout);
        }
        std::string err_path = w.dir + "/" + kWorkerErr;
        struct stat err_st {};
        // Standard error is shown even in silent mode, but an empty file gets no header.
        if (stat(err_path.c_str(), &err_st) == 0 && err_st.st_size > 0) {
            // Its lines on standard error get the same header.
            fmt::print(stderr, "==> {} <==\n", m.files[w.index]);
            copy_file_to(err_path, stderr);
        }
        if (!w.crash.empty()) print_error(fmt::format("collection '{}': the worker {}", m.files[w.index], w.crash));
        if (!m.silent) std::fputc('\n', stdout);
    }
    progress.clear();

    // Only what finished is reported.
    std::vector<Worker> finished;
    for (const Worker &w : workers)
        if (w.done) finished.push_back(w);
    if (!m.silent) fmt::print(stdout, "{}", combined_summary(finished));
    std::fflush(stdout);

    std::map<std::string, int> stems;
    std::vector<std::string> junits;  // the workers' files
    for (const Worker &w : finished) {
        if (!m.json_path.empty() || !m.html_path.empty()) {
            // Two files such as a/A.json and b/A.json share a stem. The second becomes A-2, so
            // report.json gives report-A.json and report-A-2.json. The numbers follow list order,
            // not the order in which workers finished.
            std::string stem = collection_stem(m.files[w.index]);
            int seen = ++stems[stem];
            if (seen > 1) stem += "-" + std::to_string(seen);
            for (const auto &[path, name] : {std::pair{&m.json_path, kWorkerJson}, std::pair{&m.html_path, kWorkerHtml}})
                if (!path->empty()) copy_report(w.dir + "/" + name, with_stem(*path, stem));
        }
        if (!m.junit_path.empty()) junits.push_back(w.dir + "/" + kWorkerJunit);
    }
    // Written even when no worker left a report, as a root element with zero totals.
    if (!m.junit_path.empty()) write_merged_junit(m.junit_path, junits);
    if (!m.storage.empty()) record_history(m.storage, finished);

    // Comes after the reports and the history, so an interrupted run still keeps what finished;
    // SIGINT gives 130.
    if (g_multi_stop) return 128 + g_multi_stop.load();
    for (const Worker &w : workers) {
        // A crash takes precedence over that worker's own status, so the 128 plus signal or 127
        // stored for it is not returned.
        if (!w.crash.empty()) return kExitFailed;
        if (w.exit_status != 0) return w.exit_status;
    }
    return kExitOk;
}

}  // namespace cli
