// Helpers of the reliability suites and fuzz targets that need no test
// framework: process counters, scratch directories, a port that refuses
// connections, child processes.
#ifndef AC_REL_UTIL_H
#define AC_REL_UTIL_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace rel {

// Bytes of heap in use by the process (live blocks only: under
// AddressSanitizer freed blocks waiting in quarantine do not count).
size_t heap_in_use();

// Number of open file descriptors of the process.
int open_fd_count();

// True when the process runs under valgrind.
bool under_valgrind();

// True when the process was built with AddressSanitizer.
bool under_asan();

// A new directory, removed with all its content when the object goes away.
// With in_memory set it lies in /dev/shm when that exists, so that the
// fsyncs of atomic writes cost nothing in long loops.
class ScratchDir {
public:
    explicit ScratchDir(bool in_memory = false);
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

// A TCP port on 127.0.0.1 that is bound but never listens: every connection
// to it is refused at once, and no other socket can take it meanwhile.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort &) = delete;
    RefusedPort &operator=(const RefusedPort &) = delete;
    int port() const { return port_; }
    std::string url(const std::string &path = "/") const;

private:
    int fd_ = -1;
    int port_ = 0;
};

std::string read_file(const std::string &path, bool *ok = nullptr);
bool write_file(const std::string &path, const std::string &bytes);

// Runs body in a forked child and waits at most timeout_s seconds for it.
// Returns "" when the child exited normally with the text "" from body,
// otherwise what body returned or how the child ended.
std::string run_in_child(const std::function<std::string()> &body, int timeout_s = 120);

// Appends one line to figures-<suite>.txt beside the running program, where
// scripts/reliability.sh collects the figures of a run.
void record_figure(const std::string &suite, const std::string &line);

}  // namespace rel

#endif
