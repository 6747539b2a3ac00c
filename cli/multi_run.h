// Several collections in one `apiclient run`: each runs in a worker process
// of its own (this program again, told which collection is its share), up to
// --jobs at a time; the parent shows each worker's output whole as it
// finishes, then one combined summary, and writes the combined reports and
// the history.
#ifndef APICLIENT_CLI_MULTI_RUN_H
#define APICLIENT_CLI_MULTI_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "runner.h"

namespace cli {

// The file names a worker writes in the folder it is given.
constexpr const char *kWorkerOut = "stdout";
constexpr const char *kWorkerErr = "stderr";
constexpr const char *kWorkerSummary = "summary.json";
constexpr const char *kWorkerStore = "store";
constexpr const char *kWorkerJson = "report.json";
constexpr const char *kWorkerJunit = "report.xml";
constexpr const char *kWorkerHtml = "report.html";

// --shard K/N: the K-th of N shares (1 <= K <= N). Throws Failure (usage).
struct Shard {
    int k = 1, n = 1;
};
Shard parse_shard(const std::string &text);

// The share a collection falls in (0 .. n-1): a stable hash (FNV-1a, 64
// bits) of its path as given and its collection name, the same on every
// machine and in every run.
int shard_of(const std::string &path, const std::string &name, int n);

struct MultiRun {
    std::vector<std::string> files;  // the collections, in the order given
    std::vector<std::string> args;   // the command line after "run", passed to each worker as it is
    int jobs = 1;
    Shard shard;
    bool silent = false;
    // History: recorded into storage (a prepared directory) unless "".
    std::string storage;
    // The reports asked for, with their final paths ("" when not asked for).
    // JSON and HTML: one file per collection, the path with "-<collection>"
    // before its extension; JUnit: one file holding every collection's suites.
    std::string json_path, junit_path, html_path;
};

// Runs every collection of the share; returns the exit status (the first
// worker's non-zero one in the order given, 1 for a worker that crashed,
// 128 + the signal after Ctrl-C or SIGTERM).
int run_many(const MultiRun &m);

// In a worker: the counts of its run, for the parent's combined summary.
void write_worker_summary(const std::string &dir, const runner::RunReport &report);

}  // namespace cli

#endif
