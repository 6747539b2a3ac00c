// What `apiclient run` shows on standard output, in newman's layout.
#include "report.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/core.h>

#include "terminal.h"
#include "utf8.h"

namespace cli {
namespace {

// Renders a run as text and returns strings, leaving the printing to the caller. request() is
// called for one result after another and has state: it remembers the last folder and appends
// every failure it meets to failures_, and the number shown beside a failed assertion is the
// length of that list. failures() later prints the list by position, so its numbers match only if
// it comes after the request() calls, with set_iterations() called before it. summary() works from
// the RunReport and the style alone. Text is padded first and painted afterwards, since colour
// codes would count towards the width.
struct Symbols {
    const char *top, *middle, *bottom, *folder, *root, *sub, *ok;
};
const Symbols kUnicode = {"┌", "│", "└", "❏", "→", "↳", "✓"};
const Symbols kPlain = {"-", "|", "-", "Folder", "Root", "Sub-folder", "Pass"};

// The width is counted in UTF-8 characters, not bytes, so "µ" or "✓" takes one column. Text that
// is already wider comes back uncut.
std::string pad_right(const std::string &text, size_t width) {
    size_t n = util::utf8_count(text);
    return n >= width ? text : text + std::string(width - n, ' ');
}
std::string pad_left(const std::string &text, size_t width) {
    size_t n = util::utf8_count(text);
    return n >= width ? text : std::string(width - n, ' ') + text;
}
std::string repeat(const char *piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}
// Returns at least one element: empty text gives one empty line, and "a\n" gives "a" and "". The
// failure list gets a blank detail line this way for entries without a detail.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return out;
        start = end + 1;
    }
}
// "Folder / Sub / Item" as newman names an item by its parents.
std::string full_name(const runner::RequestResult &r) {
    // Folder "a/b" with name "x" gives "a / b / x". The loop condition tests the unchanged folder,
    // so it merely skips the root case; the break after the last piece ends the loop.
    std::string path;
    size_t start = 0;
    while (!r.folder.empty()) {
        size_t slash = r.folder.find('/', start);
        path += r.folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start) + " / ";
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path + r.name;
}
// Splits at the last slash and lets full_name() join the parts again: "a/b/c" becomes folder "a/b"
// and name "c", hence "a / b / c".
std::string folder_name(const std::string &folder) {
    runner::RequestResult r;
    size_t slash = folder.rfind('/');
    r.folder = slash == std::string::npos ? "" : folder.substr(0, slash);
    r.name = slash == std::string::npos ? folder : folder.substr(slash + 1);
    return full_name(r);
}

}  // namespace

// Values are cut, not rounded: 0.5 gives "500µs" and 1997.9 gives "1997ms". Seconds start at 1998
// ms, which prints as "1.9s".
std::string newman_ms(double ms) {
    if (ms < 0) ms = 0;
    if (ms < 1) return fmt::format("{}µs", static_cast<long long>(ms * 1000));
    if (ms < 1998) return fmt::format("{}ms", static_cast<long long>(ms));
    auto seconds = [](double s) {
        std::string text = fmt::format("{:.1f}", std::floor(s * 10) / 10);
        // A whole number of seconds loses its ".0", so 5000 ms prints as "5s".
        if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
        return text + "s";
    };
    if (ms < 60000) return seconds(ms / 1000);
    long long minutes = static_cast<long long>(ms / 60000);
    if (minutes < 60) return fmt::format("{}m {}", minutes, seconds((ms - minutes * 60000.0) / 1000));
    // The remainder is taken from the total minutes, before they are split into hours: 3725000 ms
    // is 62 minutes and 5 seconds, printed as "1h 2m 5s".
    return fmt::format("{}h {}m {}", minutes / 60, minutes % 60, seconds((ms - minutes * 60000.0) / 1000));
}

std::string newman_size(long long bytes) {
    static const char *units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    if (bytes < 1000) return fmt::format("{}B", std::max(bytes, 0LL));
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // Units go up in steps of 1000, not 1024. The second condition keeps the index inside the
    // table, so sizes past the last unit stay in PB with a larger number.
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    std::string text = fmt::format("{:.2f}", std::round(value * 100) / 100);
    while (text.back() == '0') text.pop_back();
    // The decimal point stops the removal of zeros, which protects those of the whole part:
    // "20.00" becomes "20." and then "20".
    if (text.back() == '.') text.pop_back();
    return text + units[unit];
}

std::string newman_local_time(std::time_t when, bool with_date) {
    std::tm t{};
    localtime_r(&when, &t);
    // On the 12-hour clock both 0 and 12 are written as 12: 00:05 is "12:05:00 AM" and 13:05 is
    // "1:05:00 PM".
    int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    std::string time = fmt::format("{}:{:02}:{:02} {}", hour, t.tm_min, t.tm_sec, t.tm_hour < 12 ? "AM" : "PM");
    return with_date ? fmt::format("{}/{}/{}, {}", t.tm_mon + 1, t.tm_mday, t.tm_year + 1900, time) : time;
}

// Must be applied before paint(): escaping afterwards would also escape the colour codes that
// paint() adds.
std::string CliReport::shown(const std::string &text) const {
    return style_.escape ? escape_controls(text) : text;
}
// The closing code resets all attributes, so painted pieces are put side by side; text following a
// nested piece would lose the outer colour.
std::string CliReport::paint(const std::string &text, const char *code) const {
    return style_.color ? fmt::format("\033[{}m{}\033[0m", code, text) : text;
}

std::string CliReport::banner(const std::string &title, bool no_banner) const {
    std::string out = no_banner ? "" : "newman\n\n";
    if (!title.empty()) out += shown(title) + "\n";
    return out;
}

// The index counts from 0: iteration 0 of 3 prints "Iteration 1/3". A single iteration gets no
// heading.
std::string CliReport::iteration(int iteration, int count) const {
    if (count <= 1) return "";
    return "\n" + paint(fmt::format("Iteration {}/{}", iteration + 1, count), "90;4") + "\n";
}

// The order of the steps below is also the order in which failures are numbered: pre-request
// assertions and errors, test assertions and errors, then the request itself.
std::string CliReport::request(const runner::RequestResult &r, bool sent) {
    const Symbols &sym = style_.unicode ? kUnicode : kPlain;
    std::string out;
    // The folder is compared with the previous request's, and a root item clears it. Items in "a",
    // the root and "a" again therefore print the heading of "a" twice.
    if (!r.folder.empty() && (r.folder != folder_ || !started_)) out += fmt::format("\n{} {}", sym.folder, shown(folder_name(r.folder)));
    folder_ = r.folder;
    started_ = true;
    out += fmt::format("\n{} {}\n", r.folder.empty() ? sym.root : sym.sub, shown(r.name));
    // Kept unescaped here; failures() passes it through shown() when it draws the table.
    std::string inside = full_name(r);

    // Covers the half-open range from..to, cut at the list's end. With two pre-request assertions
    // out of five, the first call shows indexes 0 and 1 and the second 2 to 4.
    auto assertion_lines = [&](size_t from, size_t to) {
        for (size_t i = from; i < to && i < r.assertions.size(); ++i) {
            const runner::ScriptAssertion &a = r.assertions[i];
            if (!a.skipped && !a.passed)
                failures_.push_back({"AssertionError", a.name, a.error,
                                     fmt::format("assertion:{} in test-script", a.index),  // newman's words, for a pre-request one too
                                     inside, r.iteration});
            // Comes after the failure has been recorded, so hiding the assertion lines leaves
            // failures() complete.
            if (style_.no_assertions) continue;
            // With timestamps, newman pads the number of a failure to 2.
            std::string stamp = style_.timestamps ? "  " + paint("[" + newman_local_time(std::time(nullptr), false) + "]", "90") : "";
            if (a.skipped) {
                if (!style_.no_success_assertions) out += paint("  - ", "36") + " " + paint("[skipped] " + shown(a.name), "36") + "\n";
            } else if (a.passed) {
                if (!style_.no_success_assertions)
                    out += stamp + paint(fmt::format("  {} ", sym.ok), "32") + " " + paint(shown(a.name), "90") + "\n";
            } else {
                // The entry was added just above, so the list's size is its position in
                // failures(). Numbering runs on from one request to the next.
                out += stamp + paint(pad_left(std::to_string(failures_.size()), stamp.empty() ? 3 : 2) + ".", "31;1") + " " +
                       paint(shown(a.name), "31;1") + "\n";
            }
        }
    };
    auto script_errors = [&](const char *event) {
        for (const runner::ScriptError &e : r.script_errors) {
            if (e.event != event) continue;
            // Only the error's name is printed in the request's block; its message waits for the
            // failure list.
            auto [name, message] = runner::error_name_message(e.message);
            failures_.push_back({name, "", message, std::string(event) + "-script", inside, r.iteration});
            out += paint(fmt::format("{}⠄ {} in {}-script", pad_left(std::to_string(failures_.size()), 3), name, event),
                         "31;1") + "\n";
        }
    };

    if (!style_.no_console)
        for (const runner::ScriptConsoleLine &l : r.console) {
            // Red for errors, yellow for warnings, cyan for info and grey for the remaining
            // levels.
            const char *code = l.level == "error" ? "31" : l.level == "warn" ? "33" : l.level == "info" ? "36" : "90";
            if (style_.timestamps) out += "\n  " + paint("[" + newman_local_time(std::time(nullptr), false) + "]", "90") + "\n";
            out += paint(fmt::format("  {}", sym.top), code) + "\n";
            for (const std::string &line : lines_of(shown(l.text)))
                out += paint(fmt::format("  {} ", sym.middle), code) + line + "\n";
            out += paint(fmt::format("  {}", sym.bottom), code) + "\n";
        }
    assertion_lines(0, r.prerequest_assertions);
    script_errors("prerequest");
    // A skipped item ends here, without a request line, test results or a request failure of its
    // own.
    if (!sent) return out;
    if (style_.timestamps) out += "  " + paint("[" + newman_local_time(std::time(nullptr), true) + "]", "90");
    out += "  " + paint(shown(r.method), "90") + " " + paint(shown(r.url), "90") + " ";
    // Status 0 stands for no response, so there is no size or duration to show, just the error.
    if (r.status == 0) {
        out += paint("[errored]", "31") + "\n" + paint("     " + shown(r.error), "31") + "\n";
    } else {
        std::string reason = r.reason.empty() ? "" : " " + shown(r.reason);
        long long size = std::max(r.response_size, r.timing.bytes);
        out += paint(fmt::format("[{}{}, {}, {}]", r.status, reason, newman_size(size), newman_ms(r.timing.total_ms)),
                     "90") + "\n";
        if (r.request_failed()) out += paint("     " + shown(r.error), "31") + "\n";  // failed after its response
    }
    assertion_lines(r.prerequest_assertions, r.assertions.size());
    script_errors("test");
    // This entry takes a number although none is printed in the request's block. If it is the
    // first failure, the next failed assertion is shown as 2.
    if (r.request_failed()) failures_.push_back({"Error", "", r.error, "request", inside, r.iteration});
    // This program's own rule (a status of 400 or more in its own format).
    if (r.kind == runner::FailureKind::status)
        failures_.push_back({"StatusError", "", r.error, "request", inside, r.iteration});
    return out;
}

std::string CliReport::summary(const runner::RunReport &report) const {
    const runner::Stats &s = report.stats;
    struct Row {
        const char *label;
        size_t executed, failed;
    };
    // A negative iteration count is raised to 0 first, because the conversion to size_t would turn
    // it into a huge number.
    std::vector<Row> rows = {
        {"iterations", static_cast<size_t>(std::max(report.iterations_run, 0)), 0},
        {"requests", s.requests, s.transfer_errors},
        {"test-scripts", s.test_scripts, s.test_scripts_failed},
        {"prerequest-scripts", s.prerequest_scripts, s.prerequest_scripts_failed},
        {"assertions", s.assertions, s.assertions_failed},
    };
    std::vector<std::string> spans = {
        "total run duration: " + newman_ms(report.elapsed_ms),
        "total data received: " + newman_size(s.bytes_received) + " (approx)",
    };
    // A mean of zero or less is taken as nothing measured, and the line is left out.
    auto timing_line = [&](const char *what, double mean, double min, double max, double sd) {
        if (mean > 0)
            spans.push_back(fmt::format("{} {} [min: {}, max: {}, s.d.: {}]", what, newman_ms(mean), newman_ms(min),
                                        newman_ms(max), newman_ms(sd)));
    };
    if (s.timed > 0) timing_line("average response time:", s.mean_ms, s.min_ms, s.max_ms, s.sd_ms);
    if (style_.verbose) {
        timing_line("average DNS lookup time:", s.dns_mean_ms, s.dns_min_ms, s.dns_max_ms, s.dns_sd_ms);
        timing_line("average first byte time:", s.ttfb_mean_ms, s.ttfb_min_ms, s.ttfb_max_ms, s.ttfb_sd_ms);
    }

    // The widths as newman's table takes them: 25 for the labels, the others
    // as wide as their text, all widened when a line across them is longer.
    size_t w1 = 25, w2 = std::string("executed").size() + 2, w3 = std::string("  failed").size() + 2;
    for (const Row &r : rows) {
        w2 = std::max(w2, std::to_string(r.executed).size() + 2);
        w3 = std::max(w3, std::to_string(r.failed).size() + 2);
    }
    size_t across = 0;
    for (const std::string &line : spans) across = std::max(across, util::utf8_count(line) + 2);
    // The 2 stands for the two inner bars. With widths 25, 10 and 10 the inside is 47; a line
    // needing 62 adds 15, of which the middle column gets 8 and the last 7.
    if (across > w1 + w2 + w3 + 2) {
        size_t more = across - (w1 + w2 + w3 + 2);
        w2 += (more + 1) / 2;
        w3 += more / 2;
    }
    size_t inner = w1 + w2 + w3 + 2;
    bool u = style_.unicode;
    const char *h = u ? "─" : "-";
    auto rule = [&](const char *left, const char *mid1, const char *mid2, const char *right) {
        return std::string(left) + repeat(h, w1) + mid1 + repeat(h, w2) + mid2 + repeat(h, w3) + right + "\n";
    };
    const char *bar = u ? "│" : "|";
    auto cells = [&](const std::string &a, const std::string &b, const std::string &c) {
        return fmt::format("{0} {1} {0} {2} {0} {3} {0}\n", bar, pad_left(a, w1 - 2), pad_left(b, w2 - 2),
                           pad_left(c, w3 - 2));
    };
    std::string out = u ? rule("┌", "┬", "┬", "┐") : rule("-", "-", "-", "-");
    out += cells("", "executed", "  failed");
    std::string between = u ? rule("├", "┼", "┼", "┤") : rule("-", "+", "+", "-");
    for (const Row &r : rows) {
        out += between;
        // Padded here rather than by cells(), because the colour codes added below would be
        // counted as visible characters.
        std::string label = pad_left(r.label, w1 - 2);
        std::string failed = pad_left(std::to_string(r.failed), w3 - 2);
        if (style_.color) {
            label = paint(label, r.failed ? "31" : "32");
            if (r.failed) failed = paint(failed, "31");
        }
        out += fmt::format("{0} {1} {0} {2} {0} {3} {0}\n", bar, label, pad_left(std::to_string(r.executed), w2 - 2),
                           failed);
    }
    // The columns are closed here, since the duration and size lines below run across the whole
    // table.
    out += u ? rule("├", "┴", "┴", "┤") : rule("-", "-", "-", "-");
    for (size_t i = 0; i < spans.size(); ++i) {
        if (i > 0) out += u ? "├" + repeat(h, inner) + "┤\n" : repeat("-", inner + 2) + "\n";
        out += fmt::format("{0} {1} {0}\n", bar, pad_right(spans[i], inner - 2));
    }
    out += u ? "└" + repeat(h, inner) + "┘\n" : repeat("-", inner + 2) + "\n";
    // After an interruption the line appears even when the count is 0; otherwise it needs requests
    // that were not run.
    if (report.interrupted || report.not_run > 0)
        out += fmt::format("{}: {} request{} not run\n", report.interrupted ? "interrupted" : "stopped", report.not_run,
                           report.not_run == 1 ? "" : "s");
    return out;
}

// Works in two passes: the first splits every failure into lines and finds the column widths, the
// second draws the rows with them.
std::string CliReport::failures() const {
    if (failures_.empty()) return "";
    struct Cell {
        std::vector<std::string> number, name, detail;
    };
    // Right-aligns the numbers: with 12 failures the first is " 1." and the last "12.".
    size_t digits = std::to_string(failures_.size()).size();
    std::vector<Cell> cells;
    size_t w1 = 1, w2 = std::string("failure").size(), w3 = std::string("detail").size();
    for (size_t i = 0; i < failures_.size(); ++i) {
        const Failure &f = failures_[i];
        Cell c;
        c.number = {pad_left(std::to_string(i + 1), digits) + "."};
        c.name = {f.name};
        if (iterations_ > 1) c.name.push_back(fmt::format("iteration: {}", f.iteration + 1));
        for (const std::string &l : lines_of(shown(f.detail))) c.detail.push_back(l);
        for (const std::string &l : lines_of(shown(f.message))) c.detail.push_back(l);
        c.detail.push_back("at " + f.at);
        c.detail.push_back("inside \"" + shown(f.inside) + "\"");
        for (const std::string &l : c.number) w1 = std::max(w1, util::utf8_count(l));
        for (const std::string &l : c.name) w2 = std::max(w2, util::utf8_count(l));
        for (const std::string &l : c.detail) w3 = std::max(w3, util::utf8_count(l));
        cells.push_back(std::move(c));
    }
    // The 6 is one space on either side of each of the three columns, so the bar is as wide as the
    // rows.
    std::string blank = paint(std::string(w1 + w2 + w3 + 6, ' '), "90") + "\n";
    std::string out = paint(" " + pad_left("#", w1) + " ", "31") + paint(" " + pad_right("failure", w2) + " ", "31") +
                      paint(" " + pad_right("detail", w3) + " ", "31") + "\n";
    for (const Cell &c : cells) {
        out += blank;
        size_t height = std::max({c.number.size(), c.name.size(), c.detail.size()});
        // Columns of a row differ in height; past its last line a column yields an empty string,
        // which is padded to keep the others aligned.
        auto at = [](const std::vector<std::string> &v, size_t i) { return i < v.size() ? v[i] : std::string(); };
        for (size_t i = 0; i < height; ++i)
            out += " " + pad_left(at(c.number, i), w1) + "  " + pad_right(at(c.name, i), w2) + "  " +
                   pad_right(at(c.detail, i), w3) + " \n";
    }
    return out;
}

}  // namespace cli
