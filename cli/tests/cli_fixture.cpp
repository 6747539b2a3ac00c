#include "cli_fixture.h"

#include <regex>

namespace clitest {

int summary_count(const std::string &text, const std::string &label, int column) {
    std::smatch m;
    std::string bar = "(?:\\||\u2502)";
    std::regex row(bar + "\\s*" + label + "\\s*" + bar + "\\s*(\\d+)\\s*" + bar + "\\s*(\\d+)\\s*" + bar);
    return std::regex_search(text, m, row) ? std::stoi(m[column]) : -1;
}

int failure_count(const std::string &text) {
    size_t list = text.find("  #  failure");
    if (list == std::string::npos) return 0;
    std::regex entry("\n ?\\d+\\.  \\S");
    std::string rest = text.substr(list);
    return static_cast<int>(std::distance(std::sregex_iterator(rest.begin(), rest.end(), entry), std::sregex_iterator()));
}

std::string request_outcome(const std::string &text, const std::string &name) {
    std::vector<std::string> all = lines(text);
    std::regex failed("^ +\\d+(\\.|\u2804) |\\[errored\\]$");
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] != "\u2192 " + name && all[i] != "\u21b3 " + name) continue;
        std::string block;
        bool bad = false;
        for (size_t j = i + 1; j < all.size() && !all[j].empty(); ++j) {
            block += all[j] + "\n";
            bad = bad || std::regex_search(all[j], failed);
        }
        return bad ? "FAIL " + block : "PASS";
    }
    return "none";
}

int not_run_count(const std::string &text) {
    std::smatch m;
    std::regex line("(?:interrupted|stopped): (\\d+) requests? not run");
    return std::regex_search(text, m, line) ? std::stoi(m[1]) : -1;
}

Outcome parse_xml(const std::string &path, const std::string &script) {
    // A real XML parser decides well-formedness: python3's ElementTree.
    std::string program = "import sys, xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\n" + script;
    return run_process("/usr/bin/env", {"python3", "-c", program, path});
}

}  // namespace clitest
