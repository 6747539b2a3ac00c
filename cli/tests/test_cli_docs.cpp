// The manual page and the shell completion, written by the program from its
// option table: every option of every subcommand is in them, and the shells
// take them.
#include <regex>
#include <set>
#include <string>

#include "cli_fixture.h"

using clitest::CliTest;
using clitest::Outcome;

namespace {

// These tests run the program and check the documents it prints about itself: the manual page, and
// the completion scripts for bash and zsh. The manual is compared with the program's own --help
// output, so an option added to one but not the other fails. Each document is then written to a
// file and given to the real tool: groff formats the page, bash runs its script and zsh parses the
// other. The array below drives the manual and zsh checks, so a new subcommand is covered there
// once it is added.
const char *const kSubcommands[] = {"request", "run", "import-postman", "export-postman", "history", "completion",
                                    "manual"};

// Long option names in the --help text of a subcommand.
std::set<std::string> long_options(const std::string &help) {
    // A set, because help text may mention an option more than once. The pattern needs two dashes,
    // a lower-case letter and at least one more character, so "-o, --output FILE" gives just
    // "--output".
    std::set<std::string> names;
    std::regex re("(--[a-z][a-z0-9-]+)");
    for (std::sregex_iterator it(help.begin(), help.end(), re), end; it != end; ++it) names.insert((*it)[1]);
    return names;
}

// In roff a bare "-" may print as a hyphen, while "\-" is a minus sign. "--max-time" becomes
// "\-\-max\-time", the spelling searched for between the bold marks \fB and \fR.
std::string roff_name(const std::string &option) { return std::regex_replace(option, std::regex("-"), "\\-"); }

class DocsCli : public CliTest {};

TEST_F(DocsCli, ManualPageListsEveryOptionAndFormatsCleanly) {
    Outcome man = cli({"manual"});
    ASSERT_EQ(man.status, 0) << man.err;
    EXPECT_EQ(man.out.rfind(".TH APICLIENT 1 ", 0), 0u);
    for (const char *sub : kSubcommands) {
        EXPECT_NE(man.out.find(std::string(".SS \"apiclient ") + sub), std::string::npos) << sub;
        Outcome help = cli({sub, "--help"});
        for (const std::string &option : long_options(help.out))
            EXPECT_NE(man.out.find("\\fB" + roff_name(option) + "\\fR"), std::string::npos) << sub << " " << option;
    }
    // groff reads it without a warning.
    std::string page = write("apiclient.1", man.out);
    // -ww turns on groff's warnings and -z drops the formatted output. Warnings need not change
    // the exit status, so stderr must be empty as well.
    Outcome groff = clitest::run_process("/usr/bin/env", {"groff", "-man", "-ww", "-z", page});
    EXPECT_EQ(groff.status, 0) << groff.err;
    EXPECT_EQ(groff.err, "");
}

TEST_F(DocsCli, BashCompletesSubcommandsAndTheirOptions) {
    Outcome script = cli({"completion", "bash"});
    ASSERT_EQ(script.status, 0) << script.err;
    std::string file = write("apiclient.bash", script.out);
    struct Case {
        std::string words;  // COMP_WORDS, the last one being completed
        std::string reply;  // COMPREPLY, sorted
    } cases[] = {
        {"apiclient re", "request"},
        {"apiclient h", "history"},
        {"apiclient request --hea", "--head --header"},
        {"apiclient request --max-", "--max-filesize --max-redirs --max-time"},
        {"apiclient run --ba", "--bail"},
        {"apiclient history --li", "--limit"},
    };
    for (const Case &c : cases) {
        // Calls the completion function directly with the variables bash would set. For "apiclient
        // re" there are two words, so COMP_CWORD is 1 and "re" is being completed.
        std::string program = "source '" + file + "'; COMP_WORDS=(" + c.words +
                              "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _apiclient; "
                              "printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' '";
        Outcome o = clitest::run_process("/usr/bin/env", {"bash", "-c", program});
        ASSERT_EQ(o.status, 0) << o.err;
        // tr turns the newline after the last reply into a space too, hence the one added to the
        // expected text.
        EXPECT_EQ(o.out, c.reply + " ") << c.words;
    }
    EXPECT_TRUE(clitest::FailsWith(cli({"completion", "fish"}), 2, "no completion for 'fish': give bash or zsh"));
}

TEST_F(DocsCli, ZshScriptNamesEverySubcommandAndOption) {
    Outcome script = cli({"completion", "zsh"});
    ASSERT_EQ(script.status, 0) << script.err;
    EXPECT_EQ(script.out.rfind("#compdef apiclient\n", 0), 0u);
    for (const char *sub : kSubcommands) {
        EXPECT_NE(script.out.find(std::string("        '") + sub + ":"), std::string::npos) << sub;
        EXPECT_NE(script.out.find(std::string("        ") + sub + ")\n"), std::string::npos) << sub;
    }
    EXPECT_NE(script.out.find("'--max-time[give up a request after SECONDS {fractions allowed"), std::string::npos);
    EXPECT_NE(script.out.find("'--output[write the body to FILE instead of standard output]:FILE:_files'"),
              std::string::npos);
    // Each _arguments option word is one quoted word on its line: no quote, bracket
    // or colon inside a description.
    std::regex option_word("\\s*'-[^'\\[\\]:]+\\[[^'\\[\\]:]*\\](:[^':]+:_files)?'( \\\\)?");
    size_t option_words = 0;
    for (const std::string &line : clitest::lines(script.out)) {
        // Lines without a quoted dash are subcommand names and shell code, which the pattern does
        // not describe.
        if (line.find("'-") == std::string::npos) continue;
        EXPECT_TRUE(std::regex_match(line, option_word)) << line;
        ++option_words;
    }
    // Without this floor the loop would pass on a script that lists no options at all.
    EXPECT_GT(option_words, 60u);
    // zsh reads it.
    std::string file = write("_apiclient", script.out);
    Outcome zsh = clitest::run_process("/usr/bin/env", {"zsh", "-n", file});
    EXPECT_EQ(zsh.status, 0) << zsh.err;
    EXPECT_EQ(zsh.err, "");
}

}  // namespace
