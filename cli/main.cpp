// apiclient: the command-line host of libapiclient.
#include <cstdio>
#include <exception>
#include <new>

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include "commands.h"
#include "failure.h"

int main(int argc, char **argv) {
    CLI::App app("apiclient: HTTP requests, collections and history on the command line", "apiclient");
    app.set_version_flag("--version", "apiclient " APICLIENT_VERSION);
    app.require_subcommand(1, 1);
    app.footer("Exit status: 0 success, 1 a request failed, 2 bad usage, 3 a file or input is unusable.\n"
               "Run 'apiclient SUBCOMMAND --help' for the options of one subcommand.");

    cli::Runner selected;
    cli::add_request_command(app, selected);
    cli::add_run_command(app, selected);
    cli::add_import_postman_command(app, selected);
    cli::add_export_postman_command(app, selected);
    cli::add_history_command(app, selected);

    // A first word that names no subcommand would otherwise be reported as
    // a missing subcommand.
    if (argc > 1 && argv[1][0] != '-') {
        try {
            app.get_subcommand(argv[1]);
        } catch (const CLI::OptionNotFound &) {
            cli::print_error(fmt::format("unknown subcommand '{}' (see 'apiclient --help')", argv[1]));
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
        cli::print_error(fmt::format("{} (see --help)", e.what()));
        return cli::kExitUsage;
    }

    try {
        return selected ? selected() : cli::kExitUsage;
    } catch (const cli::Failure &f) {
        cli::print_error(f.what());
        return f.status();
    } catch (const std::bad_alloc &) {
        cli::print_error("out of memory");
        return cli::kExitFailed;
    } catch (const std::exception &e) {
        cli::print_error(e.what());
        return cli::kExitFailed;
    }
}
