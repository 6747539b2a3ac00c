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

// One -o FILE or -O, in command-line order: the first goes with the first
// URL, the second with the second, as curl pairs them.
struct OutputName {
    bool remote = false;  // -O: the file named by the URL
    std::string path;     // -o FILE
};

// One --url: position is the number of words of args before it, so that
// the URLs keep their command-line order.
struct UrlOption {
    size_t position = 0;
    std::string url;
};

struct RequestOptions {
    std::vector<std::string> args;  // [METHOD] URL [ITEM...], [METHOD] URL URL..., or a request object [ITEM...]
    std::string method;             // -X
    std::vector<std::string> headers;  // -H, in order
    std::vector<DataPiece> data;
    std::vector<std::string> forms;  // -F
    std::vector<std::string> upload_files;  // -T, in order: the first for the first URL...
    std::string user;                // -u user:password
    bool has_user = false;
    bool digest = false;
    std::vector<OutputName> outputs;  // -o and -O, in order
    std::string output;        // this transfer's -o FILE ("" for standard output)
    bool remote_name = false;  // this transfer's -O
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
    bool path_as_is = false;  // --path-as-is
    std::string referer;    // -e
    std::string proxy;      // -x
    bool has_proxy = false;
    std::vector<UrlOption> urls;  // --url, in order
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

// The words of the call, told apart once for all its transfers: a request
// object and its items; httpie's [METHOD] URL [ITEM...]; or curl's several
// URLs ([METHOD] URL URL..., --url among them in command-line order). After
// the first URL a word is an item when httpie reads it as one (a separator
// =, :=, : or == after its first character, and no scheme://), else a
// further URL; items and several URLs do not go together. Throws
// Failure(kExitUsage) for a line that says no request ("missing URL after
// GET").
struct RequestLine {
    std::string object;  // the request object's argument (JSON text, @FILE, -), or ""
    std::string method;  // the METHOD word, or ""
    std::vector<std::string> urls;
    std::vector<std::string> items;
};
RequestLine parse_request_line(const RequestOptions &o);

// The request object of one transfer: the object of the line, or its URL
// number url_index (with the -T of the same number, as curl pairs them);
// throws Failure(kExitUsage) for options that do not go
// together and Failure(kExitInput) for files that cannot be read.
BuiltRequest build_request(const RequestOptions &o, const RequestLine &line, size_t url_index = 0);

// -d's text: a leading @ reads a file (@- standard input) with its carriage
// returns and line feeds removed, as curl does.
std::string data_text(const DataPiece &piece);

}  // namespace cli

#endif
