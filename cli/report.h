// What `apiclient run` shows on the terminal: the line of each request, the
// lines of its assertions and script errors, and the summary table.
#ifndef APICLIENT_CLI_REPORT_H
#define APICLIENT_CLI_REPORT_H

#include <string>

#include "runner.h"

namespace cli {

// How lines are drawn: colour, and control bytes escaped (on a terminal).
struct LineStyle {
    bool color = false;
    bool escape = false;
};

// Milliseconds for a person: one decimal below 10 ms ("0.4 ms"), whole above.
std::string format_ms(double ms);

// "  PASS  Folder/Name  GET url  200  12 ms" (one line, no newline).
std::string result_line(const runner::RequestResult &result, LineStyle style);
// The lines under a request: one per assertion, one per script error, and
// with verbose the console output; each ends with a newline.
std::string detail_lines(const runner::RequestResult &result, bool verbose, LineStyle style);
// The summary table, several lines.
std::string summary_table(const runner::RunReport &report, const runner::Stats &stats);

}  // namespace cli

#endif
