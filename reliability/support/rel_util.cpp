/*
 * Measures the process through allocator statistics and /proc, runs test bodies in forked children
 * and writes result lines to files. A child's verdict travels back to the parent as text over a
 * pipe; the end of that text leads the parent to reap the child and add any abnormal ending to the
 * verdict. The counters describe the calling process alone, so what a child allocates or opens
 * does not show in its parent.
 */
#include "rel_util.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "valgrind.h"

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro tested above, Clang answers through __has_feature, which needs its own
// nested test because other preprocessors cannot parse the call.
#define REL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REL_ASAN 1
#endif
#endif

#ifdef REL_ASAN
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace rel {

bool under_asan() {
#ifdef REL_ASAN
    return true;
#else
    return false;
#endif
}

size_t heap_in_use() {
#ifdef REL_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 mi = mallinfo2();
    // Large blocks that malloc maps directly are counted in hblkhd, not in uordblks.
    return mi.uordblks + mi.hblkhd;
#endif
}

int open_fd_count() {
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    // With 0, 1 and 2 open, the listing also shows the stream's own descriptor: 4 entries, result
    // 3.
    return n - 1;  // the directory stream itself
}

bool under_valgrind() { return testsupport::under_valgrind(); }

std::string run_in_child(const std::function<std::string()> &body, int timeout_s) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "pipe failed";
    // Output still buffered here would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return "fork failed";
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string verdict;
        try {
            verdict = body();
        } catch (const std::exception &e) {
            verdict = std::string("exception: ") + e.what();
        }
        size_t off = 0;
        // A pipe may take only part of a long verdict per write.
        while (off < verdict.size()) {
            ssize_t n = ::write(pipe_fds[1], verdict.data() + off, verdict.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string verdict;
    char buf[4096];
    bool timed_out = false;
    // Reading to the end before waitpid keeps a child with a verdict larger than the pipe's buffer
    // from blocking forever.
    for (;;) {
        pollfd p{pipe_fds[0], POLLIN, 0};
        int r = ::poll(&p, 1, timeout_s * 1000);
        if (r == 0) {
            timed_out = true;
            ::kill(pid, SIGKILL);
            break;
        }
        if (r < 0 && errno == EINTR) continue;
        ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
        if (n <= 0) break;
        verdict.append(buf, static_cast<size_t>(n));
    }
    ::close(pipe_fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) return "child timed out after " + std::to_string(timeout_s) + " s";
    // A crash never passes as "": an empty verdict becomes " [child killed by signal 11]", for
    // instance.
    if (WIFSIGNALED(status)) return verdict + " [child killed by signal " + std::to_string(WTERMSIG(status)) + "]";
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return verdict + " [child exit status " + std::to_string(WEXITSTATUS(status)) + "]";
    return verdict;
}

void record_figure(const std::string &suite, const std::string &line) {
    // The first figure of a run replaces those of an earlier run.
    static std::vector<std::string> started;
    // The list lives as long as the process, so a suite's second figure is appended.
    bool first = std::find(started.begin(), started.end(), suite) == started.end();
    if (first) started.push_back(suite);
    // Beside the program, wherever it was started from.
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    std::ofstream out(dir / ("figures-" + suite + ".txt"), first ? std::ios::trunc : std::ios::app);
    out << line << "\n";
}

}  // namespace rel
