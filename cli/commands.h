// The subcommands. Each adds itself to the application; when it is the one
// given on the command line, its callback stores in `selected` the function
// that runs it and returns the exit status.
#ifndef APICLIENT_CLI_COMMANDS_H
#define APICLIENT_CLI_COMMANDS_H

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace cli {

using Runner = std::function<int()>;

void add_request_command(CLI::App &app, Runner &selected);
void add_run_command(CLI::App &app, Runner &selected);
// A word of run's command line that newman hands to a reporter
// (--reporter-NAME-OPTION): never an unknown option.
bool passed_to_reporter(const std::string &word);
void add_import_postman_command(CLI::App &app, Runner &selected);
void add_export_postman_command(CLI::App &app, Runner &selected);
void add_history_command(CLI::App &app, Runner &selected);
// `apiclient completion bash|zsh` and `apiclient manual`: written from the
// option table of app itself.
void add_completion_command(CLI::App &app, Runner &selected);
void add_manual_command(CLI::App &app, Runner &selected);

}  // namespace cli

#endif
