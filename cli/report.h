// Outcome of `apiclient run` and its reports: the per-request line, the
// summary table, the JSON report and the JUnit XML report.
#ifndef APICLIENT_CLI_REPORT_H
#define APICLIENT_CLI_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "timing.h"

namespace cli {

struct RequestResult {
    std::string folder;  // folder path, "" at the top level
    std::string name;
    std::string method;
    std::string url;  // placeholders resolved
    int status = 0;
    bool passed = false;  // the transfer completed with a status below 400
    std::string error;    // why it failed: the library's message, or "status N"
    Timing timing;
    std::vector<std::string> captured;  // variables set from the response
};

struct RunReport {
    std::string source;  // the file that was run
    std::string title;   // the collection's name
    std::vector<RequestResult> results;
    size_t not_run = 0;  // requests left out after --bail stopped the run
    int64_t started_ms = 0;
    double elapsed_ms = 0;
};

struct Stats {
    size_t requests = 0, passed = 0, failed = 0;
    size_t timed = 0;  // requests with a timing record (the transfer ran)
    double min_ms = 0, median_ms = 0, p95_ms = 0, max_ms = 0;
};

// Counts, and min / median / p95 (nearest rank) / max of the total times.
Stats summarize(const RunReport &report);

// "  PASS  Folder/Name  GET url  200  12 ms" (one line, no newline).
std::string result_line(const RequestResult &result, bool color);
// The summary table, several lines.
std::string summary_table(const Stats &stats, size_t not_run);

std::string json_report(const RunReport &report);
std::string junit_report(const RunReport &report);

// Text made safe for XML 1.0 attribute values and character data.
std::string xml_escape(const std::string &text);

}  // namespace cli

#endif
