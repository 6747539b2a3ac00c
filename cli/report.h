// What `apiclient run` shows on standard output, in the layout of newman's
// cli reporter: the banner, a block of lines for each request, the summary
// table and the numbered list of the failures.
#ifndef APICLIENT_CLI_REPORT_H
#define APICLIENT_CLI_REPORT_H

#include <ctime>
#include <string>
#include <vector>

#include "runner.h"

namespace cli {

// How the lines are drawn and which parts are left out (newman's
// --disable-unicode and --reporter-cli-no-* switches).
struct CliStyle {
    bool color = false;
    bool escape = false;  // control bytes of servers' and collections' text escaped
    bool unicode = true;
    bool verbose = false;
    bool no_assertions = false, no_success_assertions = false, no_console = false;
    bool timestamps = false;  // the local time before request, assertion and console lines
};

// The local time as newman's --reporter-cli-show-timestamps writes it, with
// the date ("1/31/2027, 5:04:09 PM") or without it ("5:04:09 PM").
std::string newman_local_time(std::time_t when, bool with_date);

// newman's forms of a duration ("0µs", "61ms", "2.3s", "1m 4.1s") and of a
// size ("183B", "1.54kB").
std::string newman_ms(double ms);
std::string newman_size(long long bytes);

class CliReport {
public:
    explicit CliReport(CliStyle style) : style_(style) {}

    // "newman\n\n" (unless no_banner) and the collection's name.
    std::string banner(const std::string &title, bool no_banner) const;
    std::string iteration(int iteration, int count) const;
    // The lines of one request: its folder when it changes, its name, the
    // console lines, the request line with the URL as sent, the assertions and
    // script errors numbered as they join the list of failures.
    // sent false: an item a pre-request script skipped, shown as far as its
    // pre-request scripts went.
    std::string request(const runner::RequestResult &result, bool sent = true);
    // The table of counts and times.
    std::string summary(const runner::RunReport &report) const;
    // The numbered list of failures ("" when there are none).
    std::string failures() const;

private:
    struct Failure {
        std::string name, detail, message, at, inside;
        int iteration = 0;
    };
    std::string shown(const std::string &text) const;
    std::string paint(const std::string &text, const char *code) const;
    CliStyle style_;
    std::string folder_;
    bool started_ = false;
    int iterations_ = 1;
    std::vector<Failure> failures_;

public:
    void set_iterations(int count) { iterations_ = count; }
};

}  // namespace cli

#endif
