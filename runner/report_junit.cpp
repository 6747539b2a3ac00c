// The JUnit XML report of a run, in newman's layout: one <testsuite> per
// executed request (its iterations together), one <testcase> per assertion
// name, none for a request without assertions, no <skipped/>.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unordered_map>
#include <vector>

#include "iso_time.h"
#include "json_doc.h"
#include "utf8.h"
#include "runner.h"

namespace runner {
namespace {

// JUnit times are in seconds, so 250 ms becomes "0.250".
std::string seconds(double ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms / 1000.0);
    return buf;
}

// newman's class name: the suite name in upper camel case, word characters only.
std::string class_name(const std::string &name) {
    std::string out;
    bool up = true;
    for (unsigned char c : name) {
        // Bytes from 0x80 up count as word characters, so a UTF-8 letter in a name is not dropped
        // as a separator would be.
        if (std::isalnum(c) || c >= 0x80) {
            out += static_cast<char>(up ? std::toupper(c) : c);
            up = false;
        } else {
            // A separator is dropped and marks the next kept character for upper case: "Users /
            // get user" becomes "UsersGetUser".
            up = true;
        }
    }
    return out;
}

}  // namespace

std::string xml_escape(const std::string &raw) {
    // The document is declared UTF-8: text that is not becomes U+FFFD.
    std::string repaired;
    if (util::utf8_invalid_at(raw) != std::string::npos) repaired = util::utf8_repaired(raw);
    const std::string &text = repaired.empty() ? raw : repaired;
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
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
            // XML 1.0 has no place for other control characters.
            out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// A suite as the run goes: the executions of one request over the
// iterations. Its <system-err> text (a part per execution that erred) sits
// in the writer's spool as a chain of records, each one's header giving the
// offset of the next of its suite.
struct Suite {
    std::string full, id;
    size_t runs = 0, failures = 0, errors = 0, tests = 0;
    double sum_s = 0, last_s = 0;
    struct Case {
        std::string name;
        size_t failed = 0;  // failures since it last passed
        std::string first;  // the first of their messages
    };
    std::vector<Case> cases;
    bool status_failure = false;  // this program's own rule, by its last request
    std::string status_name, status_error, status_text;
    uint64_t err_first = kNone, err_last = kNone;
    static constexpr uint64_t kNone = UINT64_MAX;
};

// A record's header: the next record's offset and this one's length, as
// 16 hexadecimal digits each.
constexpr size_t kHeader = 32;

std::string hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

class JunitWriter : public ReportWriter {
public:
    explicit JunitWriter(const std::string &dir) : errs_(dir) {}
    void request_finished(const RequestResult &r) override;
    void finish(const RunReport &report, const Stats &stats, TextSink &out) override;

private:
    std::vector<Suite> suites_;  // in the order first seen
    std::unordered_map<std::string, size_t> index_;
    Spool errs_;
    size_t executions_ = 0;
};

void JunitWriter::request_finished(const RequestResult &r) {
    // As newman: the executions of one request (over the iterations) make one
    // suite; its test cases are the assertions by name, in the order first
    // seen, a name failing when its last run failed.
    ++executions_;
    std::string key = r.id.empty() ? r.folder + "\n" + r.name : r.id;
    auto [at, added] = index_.emplace(key, suites_.size());
    if (added) {
        std::string full = r.folder;
        for (size_t slash = full.find('/'); slash != std::string::npos; slash = full.find('/', slash + 3))
            full.replace(slash, 1, " / ");
        suites_.push_back(Suite{});
        suites_.back().full = full.empty() ? r.name : full + " / " + r.name;
        suites_.back().id = r.id;
    }
    Suite &suite = suites_[at->second];
    ++suite.runs;
    suite.last_s = (r.status > 0 && r.timing.present ? r.timing.total_ms : 0) / 1000.0;
    suite.sum_s += suite.last_s;
    bool transfer_failed = r.request_failed();
    std::string msg = "Iteration: " + std::to_string(r.iteration) + "\n";
    if (transfer_failed) {
        ++suite.errors;
        msg += "RequestError: " + r.error + "\n";
    }
    msg += "\n---\n";
    for (const char *event : {"test", "prerequest"})
        for (const ScriptError &e : r.script_errors)
            if (e.event == event) {
                ++suite.errors;
                msg += e.event + "ScriptError: " + e.message + "\n---\n";
            }
    if (transfer_failed || !r.script_errors.empty()) {
        // Each part starts and ends in ASCII: escaped apart, they make the
        // escape of the whole text.
        std::string text = xml_escape(msg);
        uint64_t offset = errs_.append(hex16(Suite::kNone) + hex16(text.size()));
        errs_.append(text);
        if (suite.err_last == Suite::kNone)
            suite.err_first = offset;
        else
            errs_.overwrite(suite.err_last, hex16(offset));
        suite.err_last = offset;
    }
    for (const ScriptAssertion &a : r.assertions) {
        Suite::Case *c = nullptr;
        for (Suite::Case &each : suite.cases)
            if (each.name == a.name) c = &each;
        if (!c) {
            suite.cases.push_back(Suite::Case{a.name, 0, {}});
            c = &suite.cases.back();
        }
        if (!a.passed && !a.skipped) {
            ++suite.failures;
            if (c->failed++ == 0) c->first = a.error;
        } else {
            c->failed = 0;
            c->first.clear();
        }
    }
    suite.tests = r.assertions.size();
    if (r.kind == FailureKind::status) {
        suite.status_failure = true;
        suite.status_name = r.name;
        suite.status_error = r.error;
        suite.status_text = r.method + " " + r.url + ": " + r.error;
    }
}

void JunitWriter::finish(const RunReport &report, const Stats &, TextSink &out) {
    double total_s = 0;
    size_t all_failures = 0, all_errors = 0;
    for (const Suite &suite : suites_) {
        total_s += suite.sum_s;
        all_errors += suite.errors;
        all_failures += suite.failures + (suite.status_failure ? 1 : 0);
    }
    out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out.write("<testsuites name=\"" + xml_escape(report.title) + "\" tests=\"" + std::to_string(executions_) +
              "\" failures=\"" + std::to_string(all_failures) + "\" errors=\"" + std::to_string(all_errors) +  // this program's own
              "\" time=\"" + seconds(total_s * 1000.0) + "\">\n");
    std::string timestamp = util::iso_time(report.started_ms);
    for (const Suite &suite : suites_) {
        std::string time = seconds(suite.last_s * 1000.0);
        std::string cls = xml_escape(class_name(suite.full));
        size_t tests = suite.tests + (suite.status_failure ? 1 : 0);
        size_t failures = suite.failures + (suite.status_failure ? 1 : 0);
        std::string head = "  <testsuite name=\"" + xml_escape(suite.full) + "\"" +
                           " id=\"" + xml_escape(suite.id) + "\"" +
                           " timestamp=\"" + timestamp + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
                           std::to_string(failures) + "\" errors=\"" + std::to_string(suite.errors) + "\" time=\"" +
                           seconds(suite.sum_s * 1000.0 / static_cast<double>(suite.runs)) + "\"";
        if (suite.err_first == Suite::kNone && suite.cases.empty() && !suite.status_failure) {
            out.write(head + "/>\n");
            continue;
        }
        out.write(head + ">\n");
        if (suite.err_first != Suite::kNone) {
            out.write("    <system-err>");
            for (uint64_t at = suite.err_first; at != Suite::kNone;) {
                std::string header = errs_.read(at, kHeader);
                uint64_t next = std::strtoull(header.substr(0, 16).c_str(), nullptr, 16);
                size_t size = static_cast<size_t>(std::strtoull(header.substr(16).c_str(), nullptr, 16));
                out.write(errs_.read(at + kHeader, size));
                at = next;
            }
            out.write("</system-err>\n");
        }
        for (const Suite::Case &c : suite.cases) {
            std::string body = "    <testcase name=\"" + xml_escape(c.name) + "\" time=\"" + time + "\" classname=\"" + cls + "\"";
            if (c.failed == 0) {
                out.write(body + "/>\n");
                continue;
            }
            std::string text = "Failed " + std::to_string(c.failed) + " times. Collection JSON ID: " +
                               report.collection_id + ". Collection name: " + report.title +
                               ". Request name: " + suite.full + ". Test description: " + c.name +
                               ". Error message: " + c.first + ". Stacktrace: AssertionError: " + c.first + ".";
            out.write(body + ">\n      <failure type=\"AssertionFailure\" message=\"" + xml_escape(c.first) + "\">" +
                      xml_escape(text) + "</failure>\n    </testcase>\n");
        }
        if (suite.status_failure) {
            // A collection file's request fails on its status, which newman has
            // no case for: one test case says so.
            out.write("    <testcase name=\"" + xml_escape(suite.status_name) + "\" time=\"" + time + "\" classname=\"" +
                      cls + "\">\n      <failure type=\"StatusFailure\" message=\"" + xml_escape(suite.status_error) +
                      "\">" + xml_escape(suite.status_text) + "</failure>\n    </testcase>\n");
        }
        out.write("  </testsuite>\n");
    }
    out.write("</testsuites>\n");
}

}  // namespace

std::unique_ptr<ReportWriter> junit_report_writer(const std::string &spool_dir) {
    return std::make_unique<JunitWriter>(spool_dir);
}

std::string junit_report(const RunReport &report) {
    std::unique_ptr<ReportWriter> writer = junit_report_writer();
    return report_text(*writer, report);
}

}  // namespace runner
