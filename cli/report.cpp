// What `apiclient run` shows on the terminal: the line of each request, the
// lines of its assertions and script errors, and the summary table.
#include "report.h"

#include <algorithm>
#include <vector>

#include <fmt/core.h>

#include "terminal.h"

namespace cli {
namespace {

// Turns the records of a run into text and returns it as strings; printing is left to the caller.
// A request gives one line from result_line() and then, if there is anything to tell, the indented
// lines of detail_lines(), while summary_table() lays out totals that were counted elsewhere. Both
// line builders take the same LineStyle, which brings colour through sgr() and escaping through
// their local shown(). Nothing is kept between calls, so they may run in any order.
std::string sgr(const std::string &text, const char *code, bool color) {
    return color ? fmt::format("\033[{}m{}\033[0m", code, text) : text;
}


std::string display_name(const runner::RequestResult &r) {
    return r.folder.empty() ? r.name : r.folder + "/" + r.name;
}

}  // namespace

std::string format_ms(double ms) {
    if (ms < 9.95) return fmt::format("{:.1f} ms", ms);
    return fmt::format("{:.0f} ms", ms);
}

std::string result_line(const runner::RequestResult &r, LineStyle style) {
    bool color = style.color;
    // Text from servers and collections reaches a terminal escaped.
    auto shown = [&](const std::string &text) { return style.escape ? escape_controls(text) : text; };
    std::string mark = r.passed ? sgr("PASS", "32", color) : sgr("FAIL", "31", color);
    // No status is drawn as three dashes, as wide as a real code, so the columns after it stay in
    // place.
    std::string outcome = r.status > 0 ? std::to_string(r.status) : "---";
    std::string line =
        fmt::format("  {}  {}  {} {}  {}", mark, shown(display_name(r)), shown(r.method), shown(r.url), outcome);
    if (r.timing.present) line += "  " + sgr(format_ms(r.timing.total_ms), "2", color);
    // Failed assertions already explain themselves in detail_lines(), so the error is added here
    // only when there is no status, no assertion, or a script error.
    if (!r.passed && (r.status == 0 || r.assertions.empty() || !r.script_errors.empty()))
        line += "  " + sgr(shown(r.error), "2", color);
    // For the names token and id this appends "(set token id)"; their values are not shown.
    if (!r.captured.empty()) {
        std::string set = "(set";
        for (const std::string &name : r.captured) set += " " + shown(name);
        line += "  " + sgr(set + ")", "2", color);
    }
    return line;
}

// The order is fixed: assertions, script errors, console lines. With nothing to show the result is
// empty, so it can be printed without a check.
std::string detail_lines(const runner::RequestResult &r, bool verbose, LineStyle style) {
    bool color = style.color;
    auto shown = [&](const std::string &text) { return style.escape ? escape_controls(text) : text; };
    std::string out;
    for (const runner::ScriptAssertion &a : r.assertions) {
        // Skipped is tested before passed, so a skipped assertion is drawn as skipped whatever its
        // passed flag says.
        if (a.skipped)
            out += fmt::format("        {}  {}\n", sgr("skip", "33", color), shown(a.name));
        else if (a.passed)
            out += fmt::format("        {}  {}\n", sgr("pass", "32", color), shown(a.name));
        else
            out += fmt::format("        {}  {}: {}\n", sgr("fail", "31", color), shown(a.name),
                               sgr(shown(a.error), "2", color));
    }
    for (const runner::ScriptError &e : r.script_errors)
        out += fmt::format("        {}  {} script: {}\n", sgr("error", "31", color), e.event, shown(e.message));
    if (verbose)
        for (const runner::ScriptConsoleLine &l : r.console)
            out += fmt::format("        {}  {}\n", sgr("console." + l.level, "2", color), shown(l.text));
    return out;
}

std::string summary_table(const runner::RunReport &report, const runner::Stats &s) {
    std::vector<std::pair<std::string, std::string>> rows;
    rows.emplace_back("iterations", std::to_string(report.iterations));
    rows.emplace_back("requests", std::to_string(s.requests));
    rows.emplace_back("passed", std::to_string(s.passed));
    rows.emplace_back("failed", std::to_string(s.failed));
    if (report.not_run > 0) rows.emplace_back("not run", std::to_string(report.not_run));
    // Indexes of the rows that get a rule above them. They are taken from rows.size() because the
    // "not run" row is optional: with it the first index is 5, without it 4.
    std::vector<size_t> rules = {rows.size()};
    // Without assertions and script errors the group is left out instead of showing four zeros.
    if (s.assertions > 0 || s.script_errors > 0) {
        rows.emplace_back("assertions", std::to_string(s.assertions));
        rows.emplace_back("assertions failed", std::to_string(s.assertions_failed));
        rows.emplace_back("assertions skipped", std::to_string(s.assertions_skipped));
        rows.emplace_back("script errors", std::to_string(s.script_errors));
        rules.push_back(rows.size());
    }
    // With no timed request the four figures mean nothing, so they are drawn as a dash.
    auto time_cell = [&](double ms) { return s.timed ? format_ms(ms) : std::string("-"); };
    rows.emplace_back("time min", time_cell(s.min_ms));
    rows.emplace_back("time median", time_cell(s.median_ms));
    rows.emplace_back("time p95", time_cell(s.p95_ms));
    rows.emplace_back("time max", time_cell(s.max_ms));

    // Each column is as wide as its longest cell, so the rows must be complete by now. With the
    // assertion rows the left width is 18, from "assertions skipped".
    size_t left = 0, right = 0;
    for (const auto &[label, value] : rows) {
        left = std::max(left, label.size());
        right = std::max(right, value.size());
    }
    // The extra 2 covers the blank on either side of a cell.
    std::string rule = "+" + std::string(left + 2, '-') + "+" + std::string(right + 2, '-') + "+\n";
    std::string out = rule;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (std::find(rules.begin(), rules.end(), i) != rules.end() && i > 0) out += rule;
        out += fmt::format("| {:<{}} | {:>{}} |\n", rows[i].first, left, rows[i].second, right);
    }
    out += rule;
    if (report.interrupted)
        out += fmt::format("interrupted: {} request{} not run\n", report.not_run, report.not_run == 1 ? "" : "s");
    return out;
}

}  // namespace cli
