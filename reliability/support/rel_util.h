// Helpers of the reliability suites and fuzz targets that need no test
// framework: process counters, child processes, the figures of a run (the
// temporary directory, files and the bound port are tests/support's).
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

// Runs body in a forked child and waits at most timeout_s seconds for it.
// Returns "" when the child exited normally with the text "" from body,
// otherwise what body returned or how the child ended.
std::string run_in_child(const std::function<std::string()> &body, int timeout_s = 120);

// Appends one line to figures-<suite>.txt beside the running program, where
// scripts/reliability.sh collects the figures of a run.
void record_figure(const std::string &suite, const std::string &line);

}  // namespace rel

#endif
