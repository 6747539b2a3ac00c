// apiclient: the command-line host of libapiclient; parses the command line
// and turns what went wrong into one line and an exit status.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <new>
#include <regex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include "commands.h"
#include "failure.h"
#include "suggest.h"
#include "terminal.h"

namespace {

// The first word CLI11 left over that has the form of an option and names
// none of app's, cut at '=': "" when there is none.
std::string first_unknown_option(const CLI::App &app) {
    std::vector<std::string> names = cli::option_names(app);
    for (const std::string &word : app.remaining()) {
        if (word == "--") break;
        if (word.size() < 2 || word[0] != '-' || std::isdigit(static_cast<unsigned char>(word[1])) ||
            cli::passed_to_reporter(word))
            continue;
        std::string name = word.substr(0, word.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end()) return name;
    }
    return "";
}

// "--delay": 0 or more (no upper bound but the largest double); "--jobs": 1
// to 256 (CLI11 writes bounds with %f).
std::string range_text(const std::string &low, const std::string &high) {
    auto number = [](const std::string &text) {
        std::string n = text;
        if (n.find('.') != std::string::npos) {
            n.erase(n.find_last_not_of('0') + 1);
            if (n.back() == '.') n.pop_back();
        }
        return n;
    };
    if (std::stod(high) > 1e300) return number(low) + " or more";
    return number(low) + " to " + number(high);
}

// One short sentence for a parse error of CLI11, naming what to fix.
std::string parse_message(const CLI::ParseError &e, const CLI::App &app, const CLI::App *sub) {
    const CLI::App &where = sub ? *sub : app;
    std::string help = sub ? fmt::format("see 'apiclient {} --help'", sub->get_name()) : "see 'apiclient --help'";
    std::string what = e.what();
    std::smatch m;
    // A mistyped option comes first, whatever CLI11 tripped over after it
    // (its value taken for an argument, a required argument missing).
    std::string unknown = first_unknown_option(where);
    if (!unknown.empty()) return cli::unknown_option_message(unknown, where, help);
    if (dynamic_cast<const CLI::ExtrasError *>(&e)) {
        // "...not expected: a b": the first unknown word is the one to fix.
        std::string rest = what.substr(what.rfind(": ") + 2);
        std::string word = rest.substr(0, rest.find(' '));
        if (word.size() > 1 && word[0] == '-')
            return cli::unknown_option_message(word.substr(0, word.find('=')), where, help);
        return fmt::format("unexpected argument '{}' ({})", word, help);
    }
    if (std::regex_search(what, m, std::regex("^(\\S+): Value (.*) not in range (\\S+) to (\\S+)")))
        return fmt::format("{} must be {}", m[1].str(), range_text(m[3].str(), m[4].str()));
    if (std::regex_search(what, m, std::regex("^Could not convert: (\\S+) = (.*)$")))
        return fmt::format("{} expects a number, got '{}'", m[1].str(), m[2].str());
    if (std::regex_search(what, m, std::regex("^(\\S+): \\d+ required \\S* ?missing")))
        return fmt::format("missing value after {} ({})", m[1].str(), help);
    if (std::regex_search(what, m, std::regex("^(\\S+) is required")))
        return fmt::format("missing {} ({})", m[1].str(), help);
    return fmt::format("{} ({})", what, help);
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app("apiclient: HTTP requests, collections and history on the command line", "apiclient");
    app.set_version_flag("--version", "apiclient " APICLIENT_VERSION);
    app.require_subcommand(1, 1);
    app.footer("Exit status: 0 success, 1 a request failed, 2 bad usage, 3 a file or input is unusable,\n"
               "22 a status of 400 or more with 'request --fail'.\n"
               "Run 'apiclient SUBCOMMAND --help' for the options of one subcommand.");

    cli::Runner selected;
    cli::add_request_command(app, selected);
    cli::add_run_command(app, selected);
    cli::add_import_postman_command(app, selected);
    cli::add_export_postman_command(app, selected);
    cli::add_history_command(app, selected);
    cli::add_completion_command(app, selected);
    cli::add_manual_command(app, selected);

    // A first word that names no subcommand would otherwise be reported as
    // a missing subcommand.
    const CLI::App *sub = nullptr;
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0') {
        std::string first = std::string(argv[1]).substr(0, std::string(argv[1]).find('='));
        std::vector<std::string> names = cli::option_names(app);
        if (std::find(names.begin(), names.end(), first) == names.end()) {
            cli::print_error(cli::unknown_option_message(first, app, "see 'apiclient --help'"));
            return cli::kExitUsage;
        }
    }
    if (argc > 1 && argv[1][0] != '-') {
        try {
            sub = app.get_subcommand(argv[1]);
        } catch (const CLI::OptionNotFound &) {
            std::vector<std::string> names;
            for (const CLI::App *s : app.get_subcommands({})) names.push_back(s->get_name());
            std::string near = cli::nearest(argv[1], names);
            cli::print_error(fmt::format("unknown subcommand '{}' ({})", argv[1],
                                         near.empty() ? "see 'apiclient --help'" : "did you mean '" + near + "'?"));
            return cli::kExitUsage;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        cli::print_error(parse_message(e, app, sub));
        return cli::kExitUsage;
    }

    try {
        return selected ? selected() : cli::kExitUsage;
    } catch (const cli::Failure &f) {
        // -s keeps quiet about failures, not about usage.
        if (f.status() == cli::kExitUsage || !cli::messages_silenced())
            std::fprintf(stderr, "apiclient: %s\n", cli::for_stderr(f.what()).c_str());
        return f.status();
    } catch (const std::bad_alloc &) {
        cli::print_error("out of memory");
        return cli::kExitFailed;
    } catch (const std::exception &e) {
        cli::print_error(e.what());
        return cli::kExitFailed;
    }
}
