// The JUnit XML report of a run, in newman's layout: one <testsuite> per
// executed request (its iterations together), one <testcase> per assertion
// name, none for a request without assertions, no <skipped/>.
#include <cctype>
#include <ctime>
#include <vector>

#include "iso_time.h"
#include "json_doc.h"
#include "runner.h"
#include "utf8.h"

namespace runner {
namespace {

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
        if (std::isalnum(c) || c >= 0x80) {
            out += static_cast<char>(up ? std::toupper(c) : c);
            up = false;
        } else {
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

std::string junit_report(const RunReport &report) {
    // As newman: the executions of one request (over the iterations) make one
    // suite; its test cases are the assertions by name, in the order first
    // seen, a name failing when its last run failed.
    struct Suite {
        std::string key, full, id;
        std::vector<const RequestResult *> runs;
    };
    std::vector<Suite> order;
    for (const RequestResult &r : report.results) {
        std::string key = r.id.empty() ? r.folder + "\n" + r.name : r.id;
        Suite *suite = nullptr;
        for (Suite &each : order)
            if (each.key == key) suite = &each;
        if (!suite) {
            std::string full = r.folder;
            for (size_t at = full.find('/'); at != std::string::npos; at = full.find('/', at + 3))
                full.replace(at, 1, " / ");
            order.push_back(Suite{key, full.empty() ? r.name : full + " / " + r.name, r.id, {}});
            suite = &order.back();
        }
        suite->runs.push_back(&r);
    }
    std::string suites;
    double total_s = 0;
    size_t all_failures = 0, all_errors = 0;
    std::string timestamp = util::iso_time(report.started_ms);
    for (const Suite &suite : order) {
        size_t failures = 0, errors = 0;
        double sum_s = 0, last_s = 0;
        std::string system_err;
        struct Case {
            std::string name;
            std::vector<std::string> messages;  // of its failures since it last passed
        };
        std::vector<Case> cases;
        const RequestResult *status_failure = nullptr;  // this program's own rule
        for (const RequestResult *r : suite.runs) {
            last_s = (r->status > 0 && r->timing.present ? r->timing.total_ms : 0) / 1000.0;
            sum_s += last_s;
            bool transfer_failed = r->request_failed();
            std::string msg = "Iteration: " + std::to_string(r->iteration) + "\n";
            if (transfer_failed) {
                ++errors;
                msg += "RequestError: " + r->error + "\n";
            }
            msg += "\n---\n";
            for (const char *event : {"test", "prerequest"})
                for (const ScriptError &e : r->script_errors)
                    if (e.event == event) {
                        ++errors;
                        msg += e.event + "ScriptError: " + e.message + "\n---\n";
                    }
            if (transfer_failed || !r->script_errors.empty()) system_err += msg;
            for (const ScriptAssertion &a : r->assertions) {
                Case *c = nullptr;
                for (Case &each : cases)
                    if (each.name == a.name) c = &each;
                if (!c) {
                    cases.push_back(Case{a.name, {}});
                    c = &cases.back();
                }
                if (!a.passed && !a.skipped) {
                    ++failures;
                    c->messages.push_back(a.error);
                } else {
                    c->messages.clear();
                }
            }
            if (r->kind == FailureKind::status) status_failure = r;
        }
        const RequestResult &last = *suite.runs.back();
        all_errors += errors;
        size_t tests = last.assertions.size();
        total_s += sum_s;
        std::string time = seconds(last_s * 1000.0);
        std::string cls = xml_escape(class_name(suite.full));
        std::string body;
        if (!system_err.empty()) body += "    <system-err>" + xml_escape(system_err) + "</system-err>\n";
        for (const Case &c : cases) {
            body += "    <testcase name=\"" + xml_escape(c.name) + "\" time=\"" + time + "\" classname=\"" + cls + "\"";
            if (c.messages.empty()) {
                body += "/>\n";
                continue;
            }
            std::string text = "Failed " + std::to_string(c.messages.size()) + " times. Collection JSON ID: " +
                                report.collection_id + ". Collection name: " + report.title +
                                ". Request name: " + suite.full + ". Test description: " + c.name +
                                ". Error message: " + c.messages.front() + ". Stacktrace: AssertionError: " +
                                c.messages.front() + ".";
            body += ">\n      <failure type=\"AssertionFailure\" message=\"" + xml_escape(c.messages.front()) + "\">" +
                    xml_escape(text) + "</failure>\n    </testcase>\n";
        }
        if (status_failure) {
            // A collection file's request fails on its status, which newman has
            // no case for: one test case says so.
            ++tests;
            ++failures;
            const RequestResult &r = *status_failure;
            body += "    <testcase name=\"" + xml_escape(r.name) + "\" time=\"" + time + "\" classname=\"" + cls +
                    "\">\n      <failure type=\"StatusFailure\" message=\"" + xml_escape(r.error) + "\">" +
                    xml_escape(r.method + " " + r.url + ": " + r.error) + "</failure>\n    </testcase>\n";
        }
        all_failures += failures;
        suites += "  <testsuite name=\"" + xml_escape(suite.full) + "\"" +
                  (suite.id.empty() ? std::string() : " id=\"" + xml_escape(suite.id) + "\"") + " timestamp=\"" +
                  timestamp + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) +
                  "\" errors=\"" + std::to_string(errors) + "\" time=\"" +
                  seconds(sum_s * 1000.0 / static_cast<double>(suite.runs.size())) + "\"";
        suites += body.empty() ? "/>\n" : ">\n" + body + "  </testsuite>\n";
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"" + xml_escape(report.title) + "\" tests=\"" + std::to_string(report.results.size()) +
           "\" failures=\"" + std::to_string(all_failures) + "\" errors=\"" + std::to_string(all_errors) +  // this program's own
           "\" time=\"" + seconds(total_s * 1000.0) + "\">\n";
    out += suites;
    out += "</testsuites>\n";
    return out;
}

}  // namespace runner
