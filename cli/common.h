// Shared pieces of the command-line host: exit statuses, the failure that
// ends a command, JSON holders, the library session with its storage, the
// environment options and the terminal.
#ifndef APICLIENT_CLI_COMMON_H
#define APICLIENT_CLI_COMMON_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <yyjson.h>

namespace cli {

// Exit statuses, the same for every subcommand.
enum Exit : int {
    kExitOk = 0,
    kExitFailed = 1,  // a request failed (transfer error; in `run`, also status >= 400), a query found nothing
    kExitUsage = 2,   // bad option or argument
    kExitInput = 3,   // a file or directory cannot be read, written or used
};

// Ends the current command: main() prints "apiclient: <message>" on standard
// error and exits with status.
class Failure : public std::runtime_error {
public:
    Failure(int status, const std::string &message) : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// ---- JSON ----------------------------------------------------------------

struct DocFree {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct MutDocFree {
    void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
using Doc = std::unique_ptr<yyjson_doc, DocFree>;
using MutDoc = std::unique_ptr<yyjson_mut_doc, MutDocFree>;

// Parses text with the library's strict rules (RFC 8259, nothing else);
// throws Failure(kExitInput, "invalid JSON in <what> at byte N: <reason>").
Doc parse_json(const std::string &text, const std::string &what);
// The same, returning null instead of throwing.
Doc try_parse_json(std::string_view text);

// Minified text of a mutable document or value; throws when it cannot be
// written (text that is not UTF-8).
std::string write_json(yyjson_mut_doc *doc);
std::string write_json(yyjson_mut_val *val);
std::string write_json(yyjson_val *val);

// String member of obj, or fallback when missing or not a string.
std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback = "");
// Number member (integer or real) of obj, or fallback.
double num_member(yyjson_val *obj, const char *key, double fallback = 0);

// A JSON value shown to a person: strings without quotes or escapes, every
// other value as its JSON text.
std::string display_value(const std::string &json_text);

// ---- files -----------------------------------------------------------------

// The whole file, or Failure(kExitInput, "could not read '<path>': <reason>").
std::string read_file(const std::string &path);
// The file, or nullopt when it does not exist (other read errors throw).
std::optional<std::string> read_file_if_present(const std::string &path);
// Standard input, whole.
std::string read_stdin();
// Text from an argument: "-" for standard input, "@FILE" for a file, else
// the argument itself.
std::string read_argument_text(const std::string &arg);
// mkdir -p; throws Failure(kExitInput, ...) naming the directory.
void make_dirs(const std::string &path);
bool is_directory(const std::string &path);

// ---- the library session ---------------------------------------------------

// Where history lives: --storage when given, else $XDG_DATA_HOME/apiclient
// (an absolute XDG_DATA_HOME only), else $HOME/.local/share/apiclient; ""
// when none of them can be formed.
std::string storage_dir(const std::string &option);

// One api_init() .. api_cleanup() span. With a storage directory (created
// with its parents) the history is loaded; a history file that exists but
// cannot be taken is protected: nothing is recorded over it.
class Session {
public:
    // storage "" means no storage directory (history in memory only).
    explicit Session(const std::string &storage, bool record_history);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Records one exchange in the history (status from the last response).
    void record(const std::string &method, const std::string &url);
    // From here on, records reach the history file in batches: every
    // kHistoryBatch records, at flush() and when the session ends, instead of
    // one durable rewrite of the whole file per record. For long runs.
    void batch_history_writes() { batch_ = true; }
    // Writes what a batch holds.
    void flush();
    // "" when the history file was taken, else why it was not.
    const std::string &history_problem() const { return history_problem_; }
    const std::string &storage() const { return storage_; }

private:
    static constexpr int kHistoryBatch = 100;
    void add_held(bool write_file);

    std::string storage_;
    bool record_ = false;
    bool warned_ = false;
    bool batch_ = false;
    std::string held_;  // the newest record of a batch, not yet in the history
    int since_write_ = 0;
    std::string history_problem_;
};

// Path of the history file in a storage directory.
std::string history_path(const std::string &storage);
// "" when the history file in storage is absent or a JSON array, else the
// reason it is not a history file.
std::string check_history_file(const std::string &storage);

// Loads --env (when given), then every --set NAME=VALUE, in order. Throws
// Failure with the library's message.
void apply_environment(const std::string &env_file, const std::vector<std::string> &sets);

// Splits "NAME=VALUE" (NAME non-empty); throws Failure(kExitUsage) naming option.
std::pair<std::string, std::string> split_assignment(const std::string &text, const char *option);

// The library's message for the last reported failure, or fallback when the
// library left none.
std::string library_error(const char *fallback);

// ---- the request object ---------------------------------------------------

// Request object text ready for api_request(): {{name}} placeholders in the
// string members of "auth" resolved (the library resolves URL, body and
// header values itself), plus "timeout_s" and "insecure" when given.
// Members api_request() does not read (name, folder) are passed on.
struct RequestOverrides {
    int timeout_s = 0;  // 0: keep the object's own (or the library default)
    bool insecure = false;
};
std::string prepare_request(yyjson_val *request, const RequestOverrides &overrides);

// The URL of a request object with its placeholders resolved, for display
// and the history.
std::string resolved_url(yyjson_val *request);

// ---- terminal --------------------------------------------------------------

bool stderr_is_terminal();
// Columns of the terminal on standard error (80 when unknown).
int terminal_columns();
// Whether the locale says UTF-8 (block characters in drawings).
bool utf8_locale();
// ANSI colour around text when standard error is a terminal.
std::string paint(const std::string &text, const char *sgr);

// Prints one line on standard error: "apiclient: <message>".
void print_error(const std::string &message);
void print_warning(const std::string &message);

}  // namespace cli

#endif
