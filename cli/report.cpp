#include "report.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/core.h>

#include "failure.h"
#include "json.h"
#include "terminal.h"

namespace cli {
namespace {

std::string format_ms(double ms) {
    if (std::fabs(ms - std::round(ms)) < 1e-9) return fmt::format("{:.0f} ms", ms);
    return fmt::format("{:.1f} ms", ms);
}

std::string display_name(const RequestResult &r) { return r.folder.empty() ? r.name : r.folder + "/" + r.name; }

std::string iso_time(int64_t millis) {
    std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return text;
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
size_t utf8_sequence_length(const std::string &text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len;
    unsigned min;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    unsigned cp = c & (0x3f >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
        unsigned char cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (cont & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

}  // namespace

Stats summarize(const RunReport &report) {
    Stats s;
    std::vector<double> totals;
    for (const RequestResult &r : report.results) {
        ++s.requests;
        if (r.passed)
            ++s.passed;
        else
            ++s.failed;
        if (r.timing.present) totals.push_back(r.timing.total_ms);
    }
    s.timed = totals.size();
    if (totals.empty()) return s;
    std::sort(totals.begin(), totals.end());
    size_t n = totals.size();
    s.min_ms = totals.front();
    s.max_ms = totals.back();
    s.median_ms = n % 2 ? totals[n / 2] : (totals[n / 2 - 1] + totals[n / 2]) / 2;
    size_t rank = static_cast<size_t>(std::ceil(0.95 * static_cast<double>(n)));
    s.p95_ms = totals[std::max<size_t>(rank, 1) - 1];
    return s;
}

std::string result_line(const RequestResult &r, bool color) {
    std::string mark = r.passed ? "PASS" : "FAIL";
    if (color) mark = paint(mark, r.passed ? "32" : "31");
    std::string outcome = r.status > 0 ? std::to_string(r.status) : "---";
    std::string line = fmt::format("  {}  {}  {} {}  {}", mark, display_name(r), r.method, r.url, outcome);
    if (r.timing.present) line += "  " + format_ms(r.timing.total_ms);
    if (!r.passed && r.status == 0) line += "  " + r.error;
    if (!r.captured.empty()) {
        line += "  (set";
        for (const std::string &name : r.captured) line += " " + name;
        line += ")";
    }
    return line;
}

std::string summary_table(const Stats &s, size_t not_run) {
    std::vector<std::pair<std::string, std::string>> rows = {
        {"requests", std::to_string(s.requests)},
        {"passed", std::to_string(s.passed)},
        {"failed", std::to_string(s.failed)},
    };
    if (not_run > 0) rows.emplace_back("not run", std::to_string(not_run));
    size_t counts = rows.size();
    auto time_cell = [&](double ms) { return s.timed ? format_ms(ms) : std::string("-"); };
    rows.emplace_back("time min", time_cell(s.min_ms));
    rows.emplace_back("time median", time_cell(s.median_ms));
    rows.emplace_back("time p95", time_cell(s.p95_ms));
    rows.emplace_back("time max", time_cell(s.max_ms));

    size_t left = 0, right = 0;
    for (const auto &[label, value] : rows) {
        left = std::max(left, label.size());
        right = std::max(right, value.size());
    }
    std::string rule = "+" + std::string(left + 2, '-') + "+" + std::string(right + 2, '-') + "+\n";
    std::string out = rule;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i == counts) out += rule;
        out += fmt::format("| {:<{}} | {:>{}} |\n", rows[i].first, left, rows[i].second, right);
    }
    out += rule;
    return out;
}

std::string json_report(const RunReport &report) {
    Stats s = summarize(report);
    MutDoc holder(yyjson_mut_doc_new(nullptr));
    yyjson_mut_doc *doc = holder.get();
    if (!doc) throw std::bad_alloc();
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_strncpy(doc, root, "collection", report.title.data(), report.title.size());
    yyjson_mut_obj_add_strncpy(doc, root, "file", report.source.data(), report.source.size());
    std::string started = iso_time(report.started_ms) + "Z";
    yyjson_mut_obj_add_strcpy(doc, root, "started", started.c_str());

    yyjson_mut_val *summary = yyjson_mut_obj_add_obj(doc, root, "summary");
    yyjson_mut_obj_add_uint(doc, summary, "requests", s.requests);
    yyjson_mut_obj_add_uint(doc, summary, "passed", s.passed);
    yyjson_mut_obj_add_uint(doc, summary, "failed", s.failed);
    yyjson_mut_obj_add_uint(doc, summary, "not_run", report.not_run);
    yyjson_mut_val *times = yyjson_mut_obj_add_obj(doc, summary, "total_ms");
    if (s.timed) {
        yyjson_mut_obj_add_real(doc, times, "min", s.min_ms);
        yyjson_mut_obj_add_real(doc, times, "median", s.median_ms);
        yyjson_mut_obj_add_real(doc, times, "p95", s.p95_ms);
        yyjson_mut_obj_add_real(doc, times, "max", s.max_ms);
    }
    yyjson_mut_obj_add_real(doc, summary, "elapsed_ms", report.elapsed_ms);

    yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, root, "requests");
    for (const RequestResult &r : report.results) {
        yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc, list);
        yyjson_mut_obj_add_strncpy(doc, item, "folder", r.folder.data(), r.folder.size());
        yyjson_mut_obj_add_strncpy(doc, item, "name", r.name.data(), r.name.size());
        yyjson_mut_obj_add_strncpy(doc, item, "method", r.method.data(), r.method.size());
        yyjson_mut_obj_add_strncpy(doc, item, "url", r.url.data(), r.url.size());
        yyjson_mut_obj_add_int(doc, item, "status", r.status);
        yyjson_mut_obj_add_bool(doc, item, "passed", r.passed);
        if (r.passed)
            yyjson_mut_obj_add_null(doc, item, "error");
        else
            yyjson_mut_obj_add_strncpy(doc, item, "error", r.error.data(), r.error.size());
        yyjson_mut_val *timing = yyjson_mut_obj_add_obj(doc, item, "timing");
        if (r.timing.present) {
            yyjson_mut_obj_add_real(doc, timing, "dns_ms", r.timing.dns_ms);
            yyjson_mut_obj_add_real(doc, timing, "connect_ms", r.timing.connect_ms);
            yyjson_mut_obj_add_real(doc, timing, "tls_ms", r.timing.tls_ms);
            yyjson_mut_obj_add_real(doc, timing, "ttfb_ms", r.timing.ttfb_ms);
            yyjson_mut_obj_add_real(doc, timing, "total_ms", r.timing.total_ms);
            yyjson_mut_obj_add_int(doc, timing, "bytes", r.timing.bytes);
        }
        yyjson_mut_val *captured = yyjson_mut_obj_add_arr(doc, item, "captured");
        for (const std::string &name : r.captured) yyjson_mut_arr_add_strncpy(doc, captured, name.data(), name.size());
    }
    size_t len = 0;
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_PRETTY, &len);
    if (!text) throw Failure(kExitInput, "cannot write the JSON report (text that is not UTF-8?)");
    std::string out(text, len);
    std::free(text);
    return out + "\n";
}

std::string xml_escape(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default:
            // XML 1.0 has no place for other control characters, and the
            // document is declared UTF-8: anything else becomes '?'.
            if (c < 0x20 || c == 0x7f) {
                out += '?';
            } else if (c < 0x80) {
                out += static_cast<char>(c);
            } else {
                size_t len = utf8_sequence_length(text, i);
                if (len == 0) {
                    out += '?';
                } else {
                    out.append(text, i, len);
                    i += len - 1;
                }
            }
        }
    }
    return out;
}

std::string junit_report(const RunReport &report) {
    Stats s = summarize(report);
    std::string suite = xml_escape(report.title);
    std::string seconds = fmt::format("{:.3f}", report.elapsed_ms / 1000.0);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += fmt::format("<testsuites name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" time=\"{}\">\n", suite,
                       s.requests, s.failed, seconds);
    out += fmt::format(
        "  <testsuite name=\"{}\" tests=\"{}\" failures=\"{}\" errors=\"0\" skipped=\"0\" time=\"{}\" "
        "timestamp=\"{}\">\n",
        suite, s.requests, s.failed, seconds, iso_time(report.started_ms));
    for (const RequestResult &r : report.results) {
        // CI tools group test cases by class name: the folder path, dotted.
        std::string classname = r.folder.empty() ? report.title : report.title + "." + r.folder;
        std::replace(classname.begin(), classname.end(), '/', '.');
        double total = r.timing.present ? r.timing.total_ms : 0;
        out += fmt::format("    <testcase name=\"{}\" classname=\"{}\" time=\"{:.3f}\"", xml_escape(r.name),
                           xml_escape(classname), total / 1000.0);
        if (r.passed) {
            out += "/>\n";
            continue;
        }
        out += ">\n";
        const char *type = r.status > 0 ? "status" : "transfer";
        out += fmt::format("      <failure type=\"{}\" message=\"{}\">{} {}: {}</failure>\n", type,
                           xml_escape(r.error), xml_escape(r.method), xml_escape(r.url), xml_escape(r.error));
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace cli
