// The JUnit XML report of a run, in newman's layout: one <testsuite> per
// executed request, one <testcase> per assertion; a request without
// assertions is one test case for its own verdict.
#include <cctype>
#include <ctime>

#include "json.h"
#include "runner.h"

namespace runner {
namespace {

std::string iso_time(int64_t millis) {
    std::time_t secs = static_cast<std::time_t>(millis / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03dZ", text, static_cast<int>(millis % 1000));
    return out;
}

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
    if (utf8_invalid_at(raw) != std::string::npos) repaired = utf8_repaired(raw);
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
    std::string suites;
    size_t tests = 0, failures = 0, errors = 0;
    double total_ms = 0;
    std::string timestamp = iso_time(report.started_ms);
    for (const RequestResult &r : report.results) {
        std::string full = r.folder;
        for (size_t at = full.find('/'); at != std::string::npos; at = full.find('/', at + 3)) full.replace(at, 1, " / ");
        full = full.empty() ? r.name : full + " / " + r.name;
        double ms = r.timing.present ? r.timing.total_ms : 0;
        total_ms += ms;
        std::string time = seconds(ms);
        std::string cls = xml_escape(class_name(full));
        size_t suite_failures = 0, suite_errors = r.script_errors.size();
        bool transfer_failed = !r.passed && r.status == 0 && r.error.rfind("api_request", 0) == 0;
        if (transfer_failed) ++suite_errors;
        std::string cases;
        size_t skipped = 0;
        for (const ScriptAssertion &a : r.assertions) {
            cases += "    <testcase name=\"" + xml_escape(a.name) + "\" time=\"" + time + "\" classname=\"" + cls + "\"";
            if (a.skipped) {
                ++skipped;
                cases += "><skipped/></testcase>\n";
            } else if (!a.passed) {
                ++suite_failures;
                cases += ">\n      <failure type=\"AssertionFailure\" message=\"" + xml_escape(a.error) + "\">" +
                         xml_escape("Test description: " + a.name + ". Error message: " + a.error + ".") +
                         "</failure>\n    </testcase>\n";
            } else {
                cases += "/>\n";
            }
        }
        size_t case_count = r.assertions.size();
        if (r.assertions.empty()) {
            case_count = 1;
            cases += "    <testcase name=\"" + xml_escape(r.name) + "\" time=\"" + time + "\" classname=\"" + cls + "\"";
            if (r.passed) {
                cases += "/>\n";
            } else {
                const char *type = transfer_failed ? "RequestError" : !r.script_errors.empty() ? "ScriptError" : "StatusFailure";
                if (!transfer_failed) ++suite_failures;
                cases += ">\n      <failure type=\"" + std::string(type) + "\" message=\"" + xml_escape(r.error) + "\">" +
                         xml_escape(r.method + " " + r.url + ": " + r.error) + "</failure>\n    </testcase>\n";
            }
        }
        std::string system_err;
        if (transfer_failed) system_err += "RequestError: " + r.error + "\n";
        for (const ScriptError &e : r.script_errors) system_err += e.event + " script error: " + e.message + "\n";
        if (!system_err.empty()) cases += "    <system-err>" + xml_escape(system_err) + "</system-err>\n";
        tests += case_count;
        failures += suite_failures;
        errors += suite_errors;
        suites += "  <testsuite name=\"" + xml_escape(full) + "\"" +
                  (r.id.empty() ? std::string() : " id=\"" + xml_escape(r.id) + "\"") + " timestamp=\"" + timestamp +
                  "\" tests=\"" + std::to_string(case_count) + "\" failures=\"" + std::to_string(suite_failures) +
                  "\" errors=\"" + std::to_string(suite_errors) + "\" skipped=\"" + std::to_string(skipped) +
                  "\" time=\"" + time + "\">\n" + cases + "  </testsuite>\n";
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"" + xml_escape(report.title) + "\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\" time=\"" + seconds(total_ms) + "\">\n";
    out += suites;
    out += "</testsuites>\n";
    return out;
}

}  // namespace runner
