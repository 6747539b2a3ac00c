#include "cli_fixture.h"

#include <regex>

namespace clitest {

int summary_count(const std::string &text, const std::string &label) {
    std::smatch m;
    std::regex row("\\|\\s*" + label + "\\s*\\|\\s*(\\d+)\\s*\\|");
    return std::regex_search(text, m, row) ? std::stoi(m[1]) : -1;
}

Outcome parse_xml(const std::string &path, const std::string &script) {
    // A real XML parser decides well-formedness: python3's ElementTree.
    std::string program = "import sys, xml.etree.ElementTree as ET\nroot = ET.parse(sys.argv[1]).getroot()\n" + script;
    return run_process("/usr/bin/env", {"python3", "-c", program, path});
}

}  // namespace clitest
