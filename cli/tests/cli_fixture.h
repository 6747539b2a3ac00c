// The apiclient program run as a process, with its history kept inside a
// temporary directory of each test.
#ifndef APICLIENT_CLI_TESTS_FIXTURE_H
#define APICLIENT_CLI_TESTS_FIXTURE_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"
#include "util.h"

namespace clitest {

class CliTest : public ::testing::Test {
protected:
    // Runs apiclient; XDG_DATA_HOME points into the test's directory unless
    // options say otherwise, so no test touches the user's history.
    Outcome cli(const std::vector<std::string> &args, Options options = {}) {
        options.set_env.emplace("XDG_DATA_HOME", dir.file("xdg"));
        return run_process(APICLIENT_CLI_PATH, args, options);
    }
    // apiclient request ARGS, with no history kept.
    Outcome request(std::vector<std::string> args, Options options = {}) {
        args.insert(args.begin(), "request");
        args.push_back("--no-history");
        return cli(args, options);
    }
    // The default storage directory of cli().
    std::string default_storage() const { return dir.file("xdg/apiclient"); }
    std::string write(const std::string &name, const std::string &text) { return dir.write(name, text); }

    testsupport::TempDir dir;
};

// Status as expected, nothing on standard output, and exactly one line on
// standard error: "apiclient: ..." holding fragment.
inline ::testing::AssertionResult FailsWith(const Outcome &o, int status, const std::string &fragment) {
    std::vector<std::string> err = lines(o.err);
    if (o.status != status)
        return ::testing::AssertionFailure() << "status " << o.status << " (wanted " << status << "), stderr: " << o.err;
    if (!o.out.empty()) return ::testing::AssertionFailure() << "stdout not empty: " << o.out;
    if (err.size() != 1 || err[0].rfind("apiclient: ", 0) != 0)
        return ::testing::AssertionFailure() << "not one 'apiclient: ' line on stderr: " << o.err;
    if (err[0].find(fragment) == std::string::npos)
        return ::testing::AssertionFailure() << "stderr lacks '" << fragment << "': " << o.err;
    return ::testing::AssertionSuccess();
}

// A count of the summary table's row "│ label │ executed │ failed │":
// column 1 the executed, 2 the failed; -1 without that row.
int summary_count(const std::string &text, const std::string &label, int column = 1);
// The entries of the numbered list of failures (0 without the list).
int failure_count(const std::string &text);
// The outcome of the request name from its lines in the cli output ("→
// name" or "↳ name" up to the next blank line): "PASS" when nothing in them
// failed, else "FAIL " and the lines; "none" without them.
std::string request_outcome(const std::string &text, const std::string &name);
// N of "interrupted: N requests not run" (or "stopped: ..."), or -1.
int not_run_count(const std::string &text);

// Runs python3 on an XML file: exit 0 and its output when it parses.
Outcome parse_xml(const std::string &path, const std::string &script);

}  // namespace clitest

#endif
