// The options of `apiclient request` (curl's, httpie's shorthand items and
// the program's own) and the request object they describe.
#ifndef APICLIENT_CLI_REQUEST_OPTIONS_H
#define APICLIENT_CLI_REQUEST_OPTIONS_H

#include <string>
#include <vector>

#include "options.h"

namespace cli {

// One body piece, in command-line order.
struct DataPiece {
    enum Kind { ascii, binary, urlencode, json } kind;  // -d, --data-binary, --data-urlencode, --json
    std::string value;
};

struct RequestOptions {
    std::vector<std::string> args;  // [METHOD] URL [ITEM...], or a request object [ITEM...]
    std::string method;             // -X
    std::vector<std::string> headers;  // -H, in order
    std::vector<DataPiece> data;
    std::vector<std::string> forms;  // -F
    std::string upload_file;         // -T
    std::string user;                // -u user:password
    bool has_user = false;
    bool digest = false;
    std::string output;  // -o
    bool remote_name = false;  // -O
    std::string dump_header;   // -D FILE ("-": standard output)
    bool location = false;
    int max_redirs = 0;
    bool has_max_redirs = false;
    bool head = false;     // -I
    bool include = false;  // -i
    bool verbose = false;
    bool silent = false;
    bool show_error = false;
    std::string write_out;
    bool compressed = false;
    bool get = false;       // -G
    std::string referer;    // -e
    std::string proxy;      // -x
    bool has_proxy = false;
    std::vector<std::string> urls;  // --url, in order
    double connect_timeout = 0;
    bool has_connect_timeout = false;
    std::string user_agent;
    bool has_user_agent = false;
    std::vector<std::string> cookies;  // -b
    std::string cookie_jar;            // -c FILE ("-": standard output)
    bool fail = false;
    std::string pretty;  // "" (by the output), none, format, colors, all
    std::vector<std::string> queries;
    bool timing = false;
    int retry = 0;          // --retry
    long retry_delay = 0;   // --retry-delay, whole seconds as curl takes them
    bool has_retry_delay = false;
    std::string max_filesize;  // --max-filesize, as written
    CommonOptions common;
    std::string unknown_option;  // the message for the first unknown option, if any
};

// What the command sends: the request object, and what the output needs
// to know of it.
struct BuiltRequest {
    std::string object;  // request object text, before prepare_request()
    std::string method;  // as sent ("GET" when the object names none)
    std::string url;     // as written, placeholders and all
    std::vector<std::string> cookies;       // -b name=value pieces
    std::vector<std::string> cookie_files;  // -b FILE (Netscape format)
};

// The request object of the options; throws Failure(kExitUsage) for
// arguments that say no request ("missing URL after GET") and
// Failure(kExitInput) for files that cannot be read.
BuiltRequest build_request(const RequestOptions &o);

// -d's text: a leading @ reads a file (@- standard input) with its carriage
// returns and line feeds removed, as curl does.
std::string data_text(const DataPiece &piece);

}  // namespace cli

#endif
