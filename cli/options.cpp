// The shared options of the subcommands and their checks.
#include "options.h"

#include <cmath>
#include <string>

#include <fmt/core.h>

#include "failure.h"
#include "terminal.h"

namespace cli {

// Adds the option groups whose bits are set in groups, so each subcommand offers only what it
// uses, and checks the values after parsing. CLI11 writes through references into o, which must
// therefore outlive the parse. The timeout option's handle is kept in o because
// check_common_options() needs it to tell a given value from the default and to name the option in
// its message.
void add_common_options(CLI::App *sub, CommonOptions &o, unsigned groups, const std::string &timeout_names) {
    if (groups & kEnvironmentOptions) {
        sub->add_option("--env", o.env_file, "environment file (a JSON object of variables)")->type_name("FILE");
        repeatable(sub->add_option("--set", o.sets, "variable NAME=VALUE (repeatable, after --env)")
                       ->type_name("NAME=VALUE"));
    }
    if (groups & kTimeoutOption)
        o.timeout_option = sub->add_option(timeout_names, o.request.timeout_s,
                        "give up a request after SECONDS (fractions allowed; default 30)")
            ->type_name("SECONDS");
    if (groups & kTlsOptions) {
        sub->add_flag("-k,--insecure", o.request.insecure, "do not verify the server's TLS certificate");
        sub->add_option("--cacert", o.request.ca_file, "verify the server with the CA certificates in FILE (PEM)")
            ->type_name("FILE");
        sub->add_option("--capath", o.request.ca_path, "verify the server with the CA certificates in DIR")
            ->type_name("DIR");
        sub->add_option("-E,--cert", o.request.client_cert, "client certificate FILE (PEM) for mutual TLS")
            ->type_name("FILE");
        sub->add_option("--key", o.request.client_key, "private key FILE (PEM) of the client certificate")
            ->type_name("FILE");
        sub->add_option("--pass", o.request.client_key_password, "pass phrase of the private key")
            ->type_name("PHRASE");
    }
    if (groups & kStorageOption)
        sub->add_option("--storage", o.storage,
                        "directory of history.json (default $XDG_DATA_HOME/apiclient); only its last folder "
                        "is created")
            ->type_name("DIR");
    if (groups & kHistoryOption) sub->add_flag("--no-history", o.no_history, "do not record requests in the history");
    if (groups & kColorOption)
        sub->add_option("--color", o.color, "colour: auto (on a terminal unless NO_COLOR is set), on, off")
            ->type_name("WHEN");
}

// Call this after parsing, when the values and the option counts are filled in. Besides checking,
// it sets the colour mode.
void check_common_options(const CommonOptions &o) {
    double t = o.request.timeout_s;
    // The handle is null when the subcommand has no timeout option, and the lower bound is tested
    // only for a value the user gave. Writing the test as !(t > 0 && ...) also rejects NaN, which
    // t <= 0 would let through.
    if (o.timeout_option && o.timeout_option->count() > 0 && !(t > 0 && std::isfinite(t)))
        throw Failure(kExitUsage, o.timeout_option->get_name() + " must be greater than 0");
    if (t > kMaxTimeoutSeconds)
        throw Failure(kExitUsage, fmt::format("{} must be at most {} seconds", o.timeout_option->get_name(),
                                              kMaxTimeoutSeconds));
    // Matched exactly, so "ON" is a usage error.
    if (o.color == "auto")
        set_color_mode(ColorMode::automatic);
    else if (o.color == "on")
        set_color_mode(ColorMode::on);
    else if (o.color == "off")
        set_color_mode(ColorMode::off);
    else
        throw Failure(kExitUsage, "--color must be auto, on or off");
}

}  // namespace cli
