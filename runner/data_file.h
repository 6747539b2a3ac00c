// Iteration data files: a CSV file with a header row (RFC 4180 quoting) or a
// JSON array of objects, one row per iteration.
#ifndef APICLIENT_RUNNER_DATA_FILE_H
#define APICLIENT_RUNNER_DATA_FILE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace runner {

// One row: column names and JSON text values.
using DataRow = std::vector<std::pair<std::string, std::string>>;

// Reads the file at path; throws RunError naming it when it is neither.
std::vector<DataRow> load_iteration_data(const std::string &path);

// CSV text to rows, as newman reads it: the first record names the columns,
// blanks around a field are dropped, an unquoted field that reads as a
// number becomes a number, a quoted one stays a string. Throws RunError for
// a quote that is never closed.
std::vector<DataRow> parse_csv(std::string_view text);

}  // namespace runner

#endif
