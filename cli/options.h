// The options that several subcommands share, declared once: environment
// and variables, timeout, TLS, storage, history and colour.
#ifndef APICLIENT_CLI_OPTIONS_H
#define APICLIENT_CLI_OPTIONS_H

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "request_object.h"

namespace cli {

struct CommonOptions {
    std::string env_file;
    std::vector<std::string> sets;
    RequestSettings request;  // timeout and TLS
    std::string storage;
    bool no_history = false;
    std::string color = "auto";
    CLI::Option *timeout_option = nullptr;  // set by add_common_options()
};

// The longest limit libcurl takes (INT_MAX milliseconds).
constexpr double kMaxTimeoutSeconds = 2147483;

// Which groups add_common_options() declares.
enum OptionGroup : unsigned {
    kEnvironmentOptions = 1u << 0,  // --env FILE, --set NAME=VALUE
    kTimeoutOption = 1u << 1,       // --timeout SECONDS
    kTlsOptions = 1u << 2,          // -k, --cacert, --capath, --cert, --key, --pass
    kStorageOption = 1u << 3,       // --storage DIR
    kHistoryOption = 1u << 4,       // --no-history
    kColorOption = 1u << 5,         // --color auto|on|off
    kRequestOptionGroups = kEnvironmentOptions | kTimeoutOption | kTlsOptions | kStorageOption | kHistoryOption |
                           kColorOption,
};

// Declares the chosen groups on sub, storing into o. timeout_names are the
// names of the timeout option ("--timeout", or "-m,--timeout,--max-time"; the first long name is
// the one messages use).
// Values are checked after parsing by check_common_options().
void add_common_options(CLI::App *sub, CommonOptions &o, unsigned groups,
                        const std::string &timeout_names = "--timeout");

// Checks what CLI11 cannot say in one short sentence ("--timeout must be
// greater than 0") and applies --color; throws Failure(kExitUsage).
void check_common_options(const CommonOptions &o);

// Makes a vector option take one value per occurrence, taken literally: no
// run of following words, no "[a,b]" splitting.
inline CLI::Option *repeatable(CLI::Option *option) { return option->allow_extra_args(false); }

}  // namespace cli

#endif
