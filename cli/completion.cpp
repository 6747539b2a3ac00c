// Shell completion for bash and zsh and the manual page, both written from
// the CLI11 definitions of the subcommands, so that they list exactly the
// options the program takes.
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "commands.h"
#include "failure.h"

namespace cli {
namespace {

struct OptionInfo {
    std::vector<std::string> names;  // "-X", "--request"
    std::string value;               // METHOD, or "" for a flag
    std::string help;
};

struct CommandInfo {
    std::string name, help, positionals;
    std::vector<OptionInfo> options;
};

std::vector<CommandInfo> commands_of(const CLI::App &app) {
    std::vector<CommandInfo> out;
    for (const CLI::App *sub : app.get_subcommands({})) {
        CommandInfo c{sub->get_name(), sub->get_description(), "", {}};
        for (const CLI::Option *opt : sub->get_options()) {
            if (opt->get_positional() && opt->get_lnames().empty() && opt->get_snames().empty()) {
                c.positionals += (c.positionals.empty() ? "" : " ") + opt->get_name(true);
                continue;
            }
            OptionInfo info;
            for (const std::string &s : opt->get_snames()) info.names.push_back("-" + s);
            for (const std::string &l : opt->get_lnames()) info.names.push_back("--" + l);
            if (info.names.empty()) continue;
            bool flag = opt->get_items_expected_max() == 0;
            info.value = flag ? "" : opt->get_type_name();
            if (!flag && info.value.empty()) info.value = "VALUE";
            info.help = opt->get_description();
            c.options.push_back(std::move(info));
        }
        out.push_back(std::move(c));
    }
    return out;
}

std::string join(const std::vector<std::string> &words, const char *sep) {
    std::string out;
    for (const std::string &w : words) out += (out.empty() ? "" : sep) + w;
    return out;
}

std::string bash_script(const CLI::App &app) {
    std::vector<CommandInfo> commands = commands_of(app);
    std::vector<std::string> names;
    for (const CommandInfo &c : commands) names.push_back(c.name);
    std::string cases;
    for (const CommandInfo &c : commands) {
        std::vector<std::string> all, valued;
        for (const OptionInfo &o : c.options)
            for (const std::string &n : o.names) {
                all.push_back(n);
                if (!o.value.empty()) valued.push_back(n);
            }
        cases += fmt::format("        {})\n            opts='{}'\n            valued=' {} '\n            ;;\n", c.name,
                             join(all, " "), join(valued, " "));
    }
    return fmt::format(
        "# bash completion for apiclient (apiclient completion bash)\n"
        "_apiclient() {{\n"
        "    local cur=\"${{COMP_WORDS[COMP_CWORD]}}\" prev=\"${{COMP_WORDS[COMP_CWORD-1]}}\" opts='' valued=''\n"
        "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
        "        COMPREPLY=($(compgen -W '{} --help --version' -- \"$cur\"))\n"
        "        return\n"
        "    fi\n"
        "    case \"${{COMP_WORDS[1]}}\" in\n"
        "{}"
        "    esac\n"
        "    if [[ \"$valued\" == *\" $prev \"* ]]; then\n"
        "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "    elif [[ \"$cur\" == -* ]]; then\n"
        "        COMPREPLY=($(compgen -W \"$opts --help\" -- \"$cur\"))\n"
        "    else\n"
        "        COMPREPLY=($(compgen -f -- \"$cur\"))\n"
        "    fi\n"
        "}}\n"
        "complete -o default -F _apiclient apiclient\n",
        join(names, " "), cases);
}

// Text for a zsh _arguments description: no brackets, colons or quotes.
std::string zsh_text(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '[' || c == '(') out += '{';
        else if (c == ']' || c == ')') out += '}';
        else if (c == ':') out += ' ';
        else if (c == '\'') out += '"';
        else if (c == '\\') out += '/';
        else if (c == '\n') out += ' ';
        else out += c;
    }
    return out;
}

std::string zsh_script(const CLI::App &app) {
    std::vector<CommandInfo> commands = commands_of(app);
    std::string described, cases;
    for (const CommandInfo &c : commands) {
        described += fmt::format("        '{}:{}'\n", c.name, zsh_text(c.help));
        std::string specs;
        for (const OptionInfo &o : c.options)
            for (const std::string &n : o.names) {
                std::string help = zsh_text(o.help.substr(0, o.help.find(';')));
                if (help.size() > 60) help = help.substr(0, 57) + "...";
                specs += fmt::format(" \\\n                '{}[{}]{}'", n, help,
                                     o.value.empty() ? "" : ":" + zsh_text(o.value) + ":_files");
            }
        cases += fmt::format("        {})\n            _arguments -S{} \\\n                '*:argument:_files'\n"
                             "            ;;\n",
                             c.name, specs);
    }
    return fmt::format(
        "#compdef apiclient\n"
        "# zsh completion for apiclient (apiclient completion zsh)\n"
        "_apiclient() {{\n"
        "    local -a commands\n"
        "    commands=(\n"
        "{}"
        "    )\n"
        "    if (( CURRENT == 2 )); then\n"
        "        _describe 'subcommand' commands\n"
        "        return\n"
        "    fi\n"
        "    shift words\n"
        "    (( CURRENT-- ))\n"
        "    case $words[1] in\n"
        "{}"
        "    esac\n"
        "}}\n"
        "_apiclient \"$@\"\n",
        described, cases);
}

// Text for roff: backslashes and dashes escaped, no line starting with a dot
// or quote.
std::string roff(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        if (c == '\n') out += "\\&";
    }
    return (!out.empty() && (out[0] == '.' || out[0] == '\'')) ? "\\&" + out : out;
}

std::string manual_page(const CLI::App &app) {
    std::string out = fmt::format(
        ".TH APICLIENT 1 \"\" \"apiclient {}\" \"User Commands\"\n"
        ".SH NAME\napiclient \\- HTTP requests, collections and history on the command line\n"
        ".SH SYNOPSIS\n.B apiclient\n.I subcommand\n[\\fIoptions\\fR] [\\fIarguments\\fR]\n"
        ".br\n.B apiclient \\-\\-version\n"
        ".SH DESCRIPTION\n"
        "apiclient performs HTTP requests described by curl's options, httpie's request items or a "
        "request object (JSON), runs collection files and Postman collections, converts between them and "
        "lists the request history. Response bodies and reports go to standard output; errors, headers, "
        "progress and summaries to standard error.\n"
        ".SH SUBCOMMANDS\n",
        APICLIENT_VERSION);
    for (const CommandInfo &c : commands_of(app)) {
        out += fmt::format(".SS \"apiclient {}{}\"\n{}\n", c.name, c.positionals.empty() ? "" : " " + roff(c.positionals),
                           roff(c.help));
        for (const OptionInfo &o : c.options) {
            std::vector<std::string> names;
            for (const std::string &n : o.names) names.push_back("\\fB" + roff(n) + "\\fR");
            out += fmt::format(".TP\n{}{}\n{}\n", join(names, ", "), o.value.empty() ? "" : " \\fI" + roff(o.value) + "\\fR",
                               roff(o.help));
        }
    }
    out += ".SH ENVIRONMENT\n"
           ".TP\n.B XDG_DATA_HOME\nthe history lives in $XDG_DATA_HOME/apiclient (else ~/.local/share/apiclient) "
           "unless \\-\\-storage names a directory.\n"
           ".TP\n.B NO_COLOR\nno colour, also on a terminal.\n"
           ".SH EXIT STATUS\n"
           "0 success; 1 a request failed (a transfer error; for run also a status of 400 or more) or a query "
           "found nothing; 2 bad usage; 3 a file or input that cannot be used; 22 a status of 400 or more with "
           "request \\-\\-fail.\n"
           ".SH SEE ALSO\n.BR curl (1)\n";
    return out;
}

}  // namespace

void add_completion_command(CLI::App &app, Runner &selected) {
    auto shell = std::make_shared<std::string>();
    CLI::App *sub = app.add_subcommand("completion", "Write the shell completion script for bash or zsh");
    sub->footer("Examples:\n  source <(apiclient completion bash)\n"
                "  apiclient completion zsh > ~/.zfunc/_apiclient   # a folder on $fpath\n");
    sub->add_option("SHELL", *shell, "bash or zsh")->required()->type_name("");
    CLI::App *root = &app;
    sub->callback([shell, root, &selected] {
        selected = [shell, root] {
            if (*shell == "bash")
                fmt::print("{}", bash_script(*root));
            else if (*shell == "zsh")
                fmt::print("{}", zsh_script(*root));
            else
                throw Failure(kExitUsage, fmt::format("no completion for '{}': give bash or zsh", *shell));
            return static_cast<int>(kExitOk);
        };
    });
}

void add_manual_command(CLI::App &app, Runner &selected) {
    CLI::App *sub = app.add_subcommand("manual", "Write the manual page (roff) to standard output");
    sub->footer("Example:\n  apiclient manual | man -l -\n");
    CLI::App *root = &app;
    sub->callback([root, &selected] {
        selected = [root] {
            fmt::print("{}", manual_page(*root));
            return static_cast<int>(kExitOk);
        };
    });
}

}  // namespace cli
