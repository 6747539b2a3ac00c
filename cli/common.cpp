/*
 * Holds what the subcommands share: JSON and file helpers, the library session, the request
 * preparation and the terminal output. Problems that should end a command are thrown as Failure
 * with an exit status and a message. A Session surrounds the use of the library: its constructor
 * starts it, record() adds history entries at once or in batches, and its destructor writes the
 * held entry before cleaning up. apply_environment() sets the variables that resolved_url() and
 * prepare_request() then put in, so it has to come before them.
 */
#include "common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <sstream>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>

#include "apiclient.h"

namespace cli {

// ---- JSON ----------------------------------------------------------------

Doc try_parse_json(std::string_view text) {
    // The cast is allowed because yyjson changes its input only with the in-situ flag. The length
    // is passed, so no NUL is needed at the end. Invalid text gives an empty Doc.
    return Doc(yyjson_read_opts(const_cast<char *>(text.data()), text.size(), YYJSON_READ_NOFLAG, nullptr, nullptr));
}

Doc parse_json(const std::string &text, const std::string &what) {
    yyjson_read_err err{};
    Doc doc(yyjson_read_opts(const_cast<char *>(text.data()), text.size(), YYJSON_READ_NOFLAG, nullptr, &err));
    if (!doc)
        throw Failure(kExitInput, fmt::format("invalid JSON in {} at byte {}: {}", what, err.pos,
                                              err.msg ? err.msg : "unreadable"));
    return doc;
}

namespace {
// Takes over the buffer from yyjson's writer, which comes from malloc() when no allocator is
// given, hence std::free().
std::string take_written(char *text, size_t len) {
    if (!text) throw Failure(kExitInput, "cannot write JSON (text that is not UTF-8?)");
    std::string out(text, len);
    std::free(text);
    return out;
}
}  // namespace

std::string write_json(yyjson_mut_doc *doc) {
    size_t len = 0;
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_NOFLAG, &len);
    return take_written(text, len);
}

std::string write_json(yyjson_mut_val *val) {
    size_t len = 0;
    char *text = yyjson_mut_val_write(val, YYJSON_WRITE_NOFLAG, &len);
    return take_written(text, len);
}

std::string write_json(yyjson_val *val) {
    size_t len = 0;
    char *text = yyjson_val_write(val, YYJSON_WRITE_NOFLAG, &len);
    return take_written(text, len);
}

// yyjson accepts a null value in these calls, so a missing obj, a missing key and a member of
// another type all give the fallback.
std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : fallback;
}

double num_member(yyjson_val *obj, const char *key, double fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_num(v) ? yyjson_get_num(v) : fallback;
}

// Turns "Oslo" with quotes into Oslo; 42, {"a":1} and text that is not JSON come back as they are.
std::string display_value(const std::string &json_text) {
    Doc doc = try_parse_json(json_text);
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    if (yyjson_is_str(root)) return std::string(yyjson_get_str(root), yyjson_get_len(root));
    return json_text;
}

// ---- files -----------------------------------------------------------------

std::optional<std::string> read_file_if_present(const std::string &path) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // Only a file that does not exist gives nullopt. An empty file gives an empty string, and
        // other errors, such as missing permission, are thrown.
        if (errno == ENOENT) return std::nullopt;
        throw Failure(kExitInput, fmt::format("could not read '{}': {}", path, std::strerror(errno)));
    }
    std::string text;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
    bool failed = std::ferror(f) != 0;
    // Saved before fclose(), which may overwrite errno.
    int err = errno;
    std::fclose(f);
    if (failed) throw Failure(kExitInput, fmt::format("could not read '{}': {}", path, std::strerror(err)));
    return text;
}

std::string read_file(const std::string &path) {
    std::optional<std::string> text = read_file_if_present(path);
    // ENOENT is named outright because it is the one case in which nullopt is returned.
    if (!text) throw Failure(kExitInput, fmt::format("could not read '{}': {}", path, std::strerror(ENOENT)));
    return *text;
}

std::string read_stdin() {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    return ss.str();
}

// A lone - reads standard input, @body.json reads that file, and other text stands for itself.
std::string read_argument_text(const std::string &arg) {
    if (arg == "-") return read_stdin();
    if (!arg.empty() && arg[0] == '@') return read_file(arg.substr(1));
    return arg;
}

bool is_directory(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates each missing parent in turn: for /a/b it makes /a when it meets the second slash and
// /a/b at the end. Starting at 1 keeps the leading slash from giving an empty prefix.
void make_dirs(const std::string &path) {
    if (path.empty() || is_directory(path)) return;
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string prefix = path.substr(0, pos);
        // EEXIST is accepted for parents already there or just made by another process. It is also
        // what a plain file of that name gives, which is why the result is checked after the loop.
        if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
            throw Failure(kExitInput, fmt::format("cannot create directory '{}': {}", prefix, std::strerror(errno)));
    }
    if (!is_directory(path)) throw Failure(kExitInput, fmt::format("'{}' is not a directory", path));
}

// ---- the library session ---------------------------------------------------

std::string storage_dir(const std::string &option) {
    if (!option.empty()) return option;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is passed over, as the XDG specification asks, and HOME is tried
    // next.
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/apiclient";
    const char *home = std::getenv("HOME");
    if (home && home[0] != '\0') return std::string(home) + "/.local/share/apiclient";
    // An empty result means no storage: the Session then starts the library without a directory.
    return "";
}

std::string history_path(const std::string &storage) { return storage + "/history.json"; }

// Returns the problem as text, or an empty string when there is none; a missing file counts as
// none. A file of zero bytes is not valid JSON and is reported.
std::string check_history_file(const std::string &storage) {
    std::string path = history_path(storage);
    std::optional<std::string> text;
    try {
        text = read_file_if_present(path);
    } catch (const Failure &f) {
        return f.what();
    }
    if (!text) return "";
    Doc doc = try_parse_json(*text);
    if (!doc || !yyjson_is_arr(yyjson_doc_get_root(doc.get())))
        return fmt::format("'{}' is not a history file (a JSON array)", path);
    return "";
}

Session::Session(const std::string &storage, bool record_history) : storage_(storage), record_(record_history) {
    if (!storage_.empty()) {
        make_dirs(storage_);
        // The problem is only kept here, so commands that record nothing still work; record() acts
        // on it.
        history_problem_ = check_history_file(storage_);
    }
    if (!api_init(storage_.empty() ? nullptr : storage_.c_str())) {
        std::string message = library_error("api_init failed");
        // The destructor does not run when a constructor throws, so the library is cleaned up
        // here, after its message has been copied.
        api_cleanup();
        throw Failure(kExitInput, message);
    }
}

Session::~Session() {
    try {
        // The held entry must be written while the library is still up. An exception leaving a
        // destructor would end the program, so a failure is swallowed.
        flush();
    } catch (...) {
    }
    api_cleanup();
}

// Has to follow its request directly, because the status is read from the library's latest
// response.
void Session::record(const std::string &method, const std::string &url) {
    if (!record_) return;
    if (!history_problem_.empty()) {
        // Rewriting would replace the user's file with a one-entry history.
        if (!warned_) print_warning(history_problem_ + "; not recording history (move it away to start anew)");
        warned_ = true;
        return;
    }
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    MutDoc holder(doc);
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_mut_doc_set_root(doc, root);
    yyjson_mut_obj_add_strncpy(doc, root, "method", method.data(), method.size());
    yyjson_mut_obj_add_strncpy(doc, root, "url", url.data(), url.size());
    // Status and time are fixed now: a batched record is added later.
    yyjson_mut_obj_add_int(doc, root, "status", api_response_status());
    yyjson_mut_obj_add_int(doc, root, "ts", static_cast<int64_t>(ac_now_secs()));
    std::string entry;
    try {
        entry = write_json(doc);
    } catch (const Failure &) {
        // a URL that is not UTF-8 cannot be kept
        entry = fmt::format("{{\"method\":\"GET\",\"status\":{}}}", api_response_status());
    }
    if (!batch_) {
        api_history_add(entry.c_str());
        return;
    }
    // The held record goes into the history in memory only; the newest one is
    // held back so that the write at the end of a batch always has a record
    // to add, and the library then rewrites the whole file once.
    if (!held_.empty()) add_held(false);
    held_ = std::move(entry);
    // Writing after every kHistoryBatch records limits how many are lost if the process is killed.
    if (++since_write_ >= kHistoryBatch) flush();
}

void Session::add_held(bool write_file) {
    if (write_file || g_storage_dir[0] == '\0') {
        api_history_add(held_.c_str());
    } else {
        // With no storage directory the library records in memory only.
        std::string storage = g_storage_dir;
        g_storage_dir[0] = '\0';
        api_history_add(held_.c_str());
        std::snprintf(g_storage_dir, sizeof g_storage_dir, "%s", storage.c_str());
    }
    held_.clear();
}

void Session::flush() {
    // held_ is empty exactly when since_write_ is 0, so there is no counter to reset on this
    // return.
    if (held_.empty()) return;
    add_held(true);
    since_write_ = 0;
}

std::pair<std::string, std::string> split_assignment(const std::string &text, const char *option) {
    // Splits at the first equals sign: A=b=c gives A and b=c, and A= gives an empty value, while
    // =x is refused.
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        throw Failure(kExitUsage, fmt::format("{} expects NAME=VALUE, got '{}'", option, text));
    return {text.substr(0, eq), text.substr(eq + 1)};
}

std::string library_error(const char *fallback) {
    const char *message = api_last_error();
    return message && message[0] ? message : fallback;
}

void apply_environment(const std::string &env_file, const std::vector<std::string> &sets) {
    // The file is loaded first and the --set values follow in the order given, so they are applied
    // on top of it.
    if (!env_file.empty() && !api_env_load(env_file.c_str()))
        throw Failure(kExitInput, library_error("cannot load the environment file"));
    for (const std::string &assignment : sets) {
        auto [name, value] = split_assignment(assignment, "--set");
        if (!api_env_set(name.c_str(), value.c_str())) throw Failure(kExitUsage, library_error("--set refused"));
    }
}

// ---- the request object ---------------------------------------------------

namespace {
std::string substitute(const char *text) {
    char *out = ac_env_substitute(text);
    // A null result is treated as lack of memory; otherwise the text belongs to the caller and is
    // freed after copying.
    if (!out) throw std::bad_alloc();
    std::string result(out);
    std::free(out);
    return result;
}
}  // namespace

std::string resolved_url(yyjson_val *request) {
    return substitute(str_member(request, "url").c_str());
}

// Works on a mutable copy, so the caller's request stays as it was. Placeholders are filled in
// here only for the auth strings; the url and other members keep theirs in the returned JSON.
std::string prepare_request(yyjson_val *request, const RequestOverrides &overrides) {
    MutDoc doc(yyjson_mut_doc_new(nullptr));
    if (!doc) throw std::bad_alloc();
    yyjson_mut_val *root = yyjson_val_mut_copy(doc.get(), request);
    if (!root) throw std::bad_alloc();
    yyjson_mut_doc_set_root(doc.get(), root);

    yyjson_mut_val *auth = yyjson_mut_obj_get(root, "auth");
    if (yyjson_mut_is_obj(auth)) {
        yyjson_mut_obj_iter iter = yyjson_mut_obj_iter_with(auth);
        yyjson_mut_val *key;
        while ((key = yyjson_mut_obj_iter_next(&iter))) {
            yyjson_mut_val *val = yyjson_mut_obj_iter_get_val(key);
            // Only strings directly inside auth are resolved; numbers and nested values are left
            // alone.
            if (!yyjson_mut_is_str(val)) continue;
            std::string resolved = substitute(yyjson_mut_get_str(val));
            yyjson_mut_val *copy = yyjson_mut_strncpy(doc.get(), resolved.data(), resolved.size());
            if (!copy) throw std::bad_alloc();
            // The value is changed in place, which keeps the iterator valid. It stores just a
            // pointer, so it must not point into resolved, which ends with this round.
            yyjson_mut_set_strn(val, yyjson_mut_get_str(copy), resolved.size());  // the doc owns the copy
        }
    }
    if (overrides.timeout_s > 0) {
        // Adding does not look for an existing key, so without the removal the object would hold
        // timeout_s twice. An override of 0 or less keeps the request's own value.
        yyjson_mut_obj_remove_key(root, "timeout_s");
        yyjson_mut_obj_add_int(doc.get(), root, "timeout_s", overrides.timeout_s);
    }
    if (overrides.insecure) {
        yyjson_mut_obj_remove_key(root, "insecure");
        yyjson_mut_obj_add_int(doc.get(), root, "insecure", 1);
    }
    return write_json(doc.get());
}

// ---- terminal --------------------------------------------------------------

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

// Falls back to 80 when stderr is no terminal or reports a width of 0.
int terminal_columns() {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

bool utf8_locale() {
    for (const char *name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char *value = std::getenv(name);
        // The first variable that is not empty decides, in the order of precedence for locales:
        // LC_ALL=C gives false even with LANG=en_US.UTF-8.
        if (value && value[0]) {
            std::string v(value);
            return v.find("UTF-8") != std::string::npos || v.find("utf8") != std::string::npos ||
                   v.find("utf-8") != std::string::npos;
        }
    }
    return false;
}

std::string paint(const std::string &text, const char *sgr) {
    // Decided once, at the first call. NO_COLOR counts by being present, whatever its value.
    static const bool color = stderr_is_terminal() && !std::getenv("NO_COLOR");
    if (!color) return text;
    return fmt::format("\033[{}m{}\033[0m", sgr, text);
}

void print_error(const std::string &message) { fmt::print(stderr, "apiclient: {}\n", message); }

void print_warning(const std::string &message) { fmt::print(stderr, "apiclient: warning: {}\n", message); }

}  // namespace cli
