// The request object of `apiclient request`: the positional arguments
// (a request object, METHOD URL or URL, then httpie's items) with curl's
// options laid over them.
#include <cctype>
#include <cstring>
#include <new>

#include <strings.h>

#include <fmt/core.h>

#include "failure.h"
#include "host_files.h"
#include "json_input.h"
#include "request_options.h"
#include "shorthand.h"

namespace cli {

namespace {

// Turns the parsed command line into the JSON request object that is sent. parse_request_line()
// first sorts the words into either a request object or a method and URLs, plus the items;
// build_request() then runs a fresh Builder for one URL index. The Builder starts from the given
// object or an empty one and edits it in a fixed order: arguments, method, headers, body,
// authentication, redirects. Later steps read what earlier ones left in root_, headers_ and
// items_. Combinations that contradict each other end in a Failure with a usage message.
bool looks_like_object_argument(const std::string &arg) {
    if (arg == "-" || (!arg.empty() && arg[0] == '@')) return true;
    size_t first = arg.find_first_not_of(" \t\r\n");
    // Must come before the test for '{', or a URL starting with a template variable would be
    // parsed as JSON.
    if (arg.compare(first == std::string::npos ? 0 : first, 2, "{{") == 0) return false;  // a URL such as {{base}}/x
    return first != std::string::npos && (arg[first] == '{' || arg[first] == '[');
}

// The URL with its path's dot segments resolved as curl resolves them
// (RFC 3986's remove_dot_segments): "/a/./b/../c" is "/a/c"; the query and
// fragment stay as written.
std::string without_dot_segments(const std::string &url) {
    size_t scheme = url.find("://");
    size_t start = url.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
    // A host followed directly by a query, a fragment or nothing has no path to resolve.
    if (start == std::string::npos || url[start] != '/') return url;
    size_t end = url.find_first_of("?#", start);
    std::string in = url.substr(start, end == std::string::npos ? std::string::npos : end - start), out;
    // A dot segment begins with "/.", so without one the URL is returned as it is. A name such as
    // "/.config" passes this test but is kept whole by the last branch of the loop.
    if (in.find("/.") == std::string::npos) return url;
    // With nothing left to drop, out stays empty, so ".." cannot climb above the root: "/../a"
    // gives "/a".
    auto drop_last_segment = [&out] {
        size_t slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    // For "/a/./b/../c", out grows to "/a", the "/." goes, out becomes "/a/b", "/.." takes it back
    // to "/a", and the rest makes "/a/c". Every turn shortens the input, so the loop ends.
    while (!in.empty()) {
        if (in.compare(0, 3, "/./") == 0) {
            // Two characters, not three: the second slash stays as the start of the next segment.
            in.erase(0, 2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.compare(0, 4, "/../") == 0) {
            in.erase(0, 3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else {
            // The search starts at 1 to pass the segment's own leading slash; without a further
            // slash the whole rest is moved.
            size_t next = in.find('/', 1);
            out += in.substr(0, next);
            in.erase(0, next == std::string::npos ? in.size() : next);
        }
    }
    return url.substr(0, start) + out + (end == std::string::npos ? "" : url.substr(end));
}

// A word that can only be a method: letters, upper case (GET, PROPFIND).
bool is_upper_method(const std::string &arg) {
    // A digit or hyphen also disqualifies the word, so "M-SEARCH" is not recognised here. The
    // characters are read as unsigned char because isupper() is undefined for negative values.
    if (arg.empty()) return false;
    for (unsigned char c : arg)
        if (!std::isupper(c)) return false;
    return true;
}

bool is_letters(const std::string &arg) {
    if (arg.empty()) return false;
    for (unsigned char c : arg)
        if (!std::isalpha(c)) return false;
    return true;
}

// The file's text for @FILE (@- standard input). Standard input is read
// once: every URL of the call sends the same text.
std::string at_file(const std::string &name) {
    if (name != "-") return read_file(name);
    static const std::string input = read_stdin();
    return input;
}

// Used for plain -d @FILE text: a file holding "a=1", a line break and "b=2" is sent as "a=1b=2".
std::string strip_line_breaks(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// curl's --data-urlencode encoding: percent-encoded, a space as '+'.
std::string form_encode(const std::string &text) {
    std::string out;
    for (const std::string &piece : {percent_encode(text)}) {
        for (size_t i = 0; i < piece.size(); ++i) {
            // A literal percent sign arrives here as "%25", so "%20" can only come from a space:
            // "a b+c" becomes "a+b%2Bc". The loop's own step passes the third character.
            if (piece.compare(i, 3, "%20") == 0) {
                out += '+';
                i += 2;
            } else {
                out += piece[i];
            }
        }
    }
    return out;
}

// --data-urlencode: "content", "=content", "name=content", "@file",
// "name@file"; the content encoded as curl does, the name as given.
std::string urlencoded_piece(const std::string &arg) {
    size_t eq = arg.find('=');
    size_t at = arg.find('@');
    // Whichever of '=' and '@' comes first decides. "mail=a@b" is the name "mail" with the text
    // "a@b", while "x@f=1" reads the file "f=1".
    if (eq != std::string::npos && (at == std::string::npos || eq < at)) {
        std::string name = arg.substr(0, eq);
        std::string encoded = form_encode(arg.substr(eq + 1));
        return name.empty() ? encoded : name + "=" + encoded;
    }
    if (at != std::string::npos) {
        std::string name = arg.substr(0, at);
        std::string encoded = form_encode(at_file(arg.substr(at + 1)));
        return name.empty() ? encoded : name + "=" + encoded;
    }
    return form_encode(arg);
}

// Serves one build() call, since items_ and the cookie lists are appended to and not cleared. It
// keeps references to the options and the line, which must outlive it.
class Builder {
public:
    // The upload files are matched to the URLs by position; a URL beyond the last file gets "" and
    // is sent without an upload.
    Builder(const RequestOptions &o, const RequestLine &line, size_t url_index)
        : o_(o), line_(line), url_index_(url_index), upload_file_(url_index < o.upload_files.size() ? o.upload_files[url_index] : ""),
          doc_(yyjson_mut_doc_new(nullptr)) {
        if (!doc_) throw std::bad_alloc();
        d_ = doc_.get();
    }

    // The order matters. The method depends on the parsed items, the body steps ask has_header()
    // before adding defaults, so the user's headers must be in place, and the dot segments are
    // resolved after the body step may have extended the URL.
    BuiltRequest build() {
        take_arguments();
        apply_method();
        apply_headers();
        apply_body();
        apply_auth();
        apply_redirects();
        // curl squashes the path's dot segments unless told --path-as-is; a
        // request object goes as it is written.
        if (!from_object_ && !o_.path_as_is) set("url", str(without_dot_segments(mut_str(root_, "url", ""))));
        // apply_headers() creates the object whether or not a header follows; an empty one is
        // taken out again.
        if (yyjson_mut_obj_size(headers_) == 0) yyjson_mut_obj_remove_key(root_, "headers");
        // -v shows the request head as libcurl sent it.
        if (o_.verbose) set("request_head", yyjson_mut_int(d_, 1));
        // Tested by its flag rather than its text, so an explicitly empty proxy still reaches the
        // request object as "".
        if (o_.has_proxy) set("proxy", str(o_.proxy));
        // -c: the cookie store keeps what the responses set (and sends it on
        // after redirects, as curl's cookie engine does).
        if (!o_.cookie_jar.empty()) set("cookies", yyjson_mut_int(d_, 1));
        // Several URLs share connections, as curl's transfers do.
        if (line_.urls.size() > 1 && !yyjson_mut_obj_get(root_, "keep_alive")) set("keep_alive", yyjson_mut_int(d_, 1));
        BuiltRequest built;
        // Read back from the document because a request object may have supplied them; a missing
        // method is reported as GET.
        built.method = mut_str(root_, "method", "GET");
        built.url = mut_str(root_, "url", "");
        built.object = write_json(d_);
        built.cookies = cookie_text_;
        built.cookie_files = cookie_files_;
        return built;
    }

private:
    // A value of another type counts as missing. The stored length is used, so a NUL inside the
    // text does not cut it short.
    static std::string mut_str(yyjson_mut_val *obj, const char *key, const char *fallback) {
        yyjson_mut_val *v = yyjson_mut_obj_get(obj, key);
        return yyjson_mut_is_str(v) ? std::string(yyjson_mut_get_str(v), yyjson_mut_get_len(v)) : fallback;
    }

    // Copies the bytes into the document's memory, so passing a temporary string is fine.
    yyjson_mut_val *str(const std::string &s) {
        yyjson_mut_val *v = yyjson_mut_strncpy(d_, s.data(), s.size());
        if (!v) throw std::bad_alloc();
        return v;
    }

    // yyjson's add appends without looking for the key, so the old member is removed first;
    // otherwise the object would hold the key twice.
    void set(const char *key, yyjson_mut_val *value) {
        yyjson_mut_obj_remove_key(root_, key);
        if (!yyjson_mut_obj_add(root_, yyjson_mut_strcpy(d_, key), value)) throw std::bad_alloc();
    }

    void take_arguments() {
        if (!line_.object.empty()) {
            const std::string &arg = line_.object;
            std::string where = arg == "-" ? " on standard input" : arg[0] == '@' ? " in '" + arg.substr(1) + "'" : "";
            util::Doc source = parse_json(read_argument_text(arg), "the request object" + where);
            yyjson_val *src = yyjson_doc_get_root(source.get());
            if (!yyjson_is_obj(src))
                throw Failure(kExitInput, fmt::format("the request object{} must be a JSON object", where));
            // The source document is freed at the end of this block, so its tree is copied into
            // the document being built.
            root_ = yyjson_val_mut_copy(d_, src);
            if (!root_) throw std::bad_alloc();
            yyjson_mut_doc_set_root(d_, root_);
            // From here on the object's own choices hold: no default GET is written and its URL
            // keeps its dot segments.
            from_object_ = true;
        } else {
            root_ = yyjson_mut_obj(d_);
            if (!root_) throw std::bad_alloc();
            yyjson_mut_doc_set_root(d_, root_);
            positional_method_ = line_.method;
            set("url", str(line_.urls.at(url_index_)));
        }
        // Items are taken in both cases, so they can add headers, members or query values to a
        // given request object too.
        for (const std::string &item : line_.items) items_.push_back(parse_shorthand_item(item));
    }

    // Header and query items do not count, so a URL with just "q==1" stays a GET. Uploads are
    // missing here because apply_method() deals with them earlier.
    bool sends_data() const {
        if (!o_.data.empty() || !o_.forms.empty()) return true;
        for (const ShorthandItem &item : items_)
            if (item.kind == ShorthandItem::string_member || item.kind == ShorthandItem::json_member) return true;
        return false;
    }

    // The first source that applies wins, and a method from the request object is kept when none
    // of the options or words names one. An explicit POST with -G stays POST although its data
    // goes onto the URL.
    void apply_method() {
        std::string method;
        if (!o_.method.empty())
            method = o_.method;
        else if (!upload_file_.empty())
            method = "PUT";
        else if (o_.head)
            method = "HEAD";
        else if (!positional_method_.empty())
            method = positional_method_;
        else if (o_.get)
            method = "GET";
        else if (!yyjson_mut_obj_get(root_, "method"))
            method = sends_data() ? "POST" : from_object_ ? "" : "GET";
        if (!method.empty()) set("method", str(method));
    }

    // Header list in order: the object's, then -A and -b, then -H and the
    // header items. "Name:" with no value removes the headers of that name
    // given so far and asks libcurl to leave out its own.
    void apply_headers() {
        yyjson_mut_val *headers = yyjson_mut_obj_get(root_, "headers");
        // A "headers" value that is missing or not an object is replaced by an empty one, so the
        // steps below can rely on headers_.
        if (!yyjson_mut_is_obj(headers)) {
            yyjson_mut_obj_remove_key(root_, "headers");
            headers = yyjson_mut_obj(d_);
            if (!headers) throw std::bad_alloc();
            yyjson_mut_obj_add(root_, yyjson_mut_str(d_, "headers"), headers);
        }
        headers_ = headers;
        // An empty -A still counts as given: add_header() turns the empty value into a request to
        // leave the header out.
        if (o_.has_user_agent) add_header("User-Agent", o_.user_agent, "-A");
        if (!o_.referer.empty()) add_header("Referer", o_.referer, "-e");
        // -b name=value pieces; -b FILE is read once the URL is resolved.
        for (const std::string &c : o_.cookies)
            (c.find('=') == std::string::npos ? cookie_files_ : cookie_text_).push_back(c);
        for (const std::string &line : o_.headers) {
            if (line.size() > 1 && line[0] == '@') {
                std::string text = at_file(line.substr(1));
                size_t start = 0;
                // Goes through the file line by line, dropping a trailing '\r' and skipping empty
                // lines. A last line without a line break ends at the text's size, which also ends
                // the loop.
                while (start < text.size()) {
                    size_t end = text.find('\n', start);
                    if (end == std::string::npos) end = text.size();
                    std::string one = text.substr(start, end - start);
                    if (!one.empty() && one.back() == '\r') one.pop_back();
                    if (!one.empty()) header_line(one);
                    start = end + 1;
                }
                continue;
            }
            header_line(line);
        }
        for (const ShorthandItem &item : items_)
            if (item.kind == ShorthandItem::header) add_header(item.name, item.value, "a header item");
    }

    // curl's forms: "Name: value", "Name:" (leave the header out) and
    // "Name;" (send it with an empty value).
    void header_line(const std::string &line) {
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            // "X-Empty;" is sent with an empty value. A lone ";" and a line starting with a colon
            // have no name and are refused.
            if (colon == std::string::npos && line.size() > 1 && line.back() == ';') {
                add_header(line.substr(0, line.size() - 1), "", "-H", true);
                return;
            }
            throw Failure(kExitUsage, fmt::format("-H expects 'Name: value', got '{}'", line));
        }
        // Blanks before the value are skipped, so "X-A:  b" gives "b". If nothing but blanks
        // follow, the value is empty and the header is left out.
        size_t value_start = line.find_first_not_of(" \t", colon + 1);
        add_header(line.substr(0, colon), value_start == std::string::npos ? "" : line.substr(value_start), "-H");
    }

    // Names are compared without regard to case. A null entry counts as present, so after -H
    // 'Accept:' the default Accept of --json is not put back.
    bool has_header(const char *name) const {
        yyjson_mut_obj_iter iter = yyjson_mut_obj_iter_with(headers_);
        yyjson_mut_val *key;
        while ((key = yyjson_mut_obj_iter_next(&iter)))
            if (strcasecmp(yyjson_mut_get_str(key), name) == 0) return true;
        return false;
    }

    // An empty value, unless sent_empty, removes the headers of that name
    // given so far and stands for "leave it out" (a null in the request
    // object).
    void add_header(const std::string &name, const std::string &value, const char *, bool sent_empty = false) {
        if (value.empty() && !sent_empty) {
            yyjson_mut_obj_iter iter = yyjson_mut_obj_iter_with(headers_);
            yyjson_mut_val *key;
            // Removal goes through the iterator, which allows it during the walk; a removal by key
            // would miss names in another case.
            while ((key = yyjson_mut_obj_iter_next(&iter)))
                if (strcasecmp(yyjson_mut_get_str(key), name.c_str()) == 0) yyjson_mut_obj_iter_remove(&iter);
            if (!yyjson_mut_obj_add(headers_, str(name), yyjson_mut_null(d_))) throw std::bad_alloc();
            return;
        }
        // Added without replacing anything, so repeated headers of one name all stay, in the order
        // given.
        if (!yyjson_mut_obj_add(headers_, str(name), str(value))) throw std::bad_alloc();
    }

    void apply_body() {
        bool items = false;
        for (const ShorthandItem &item : items_)
            items = items || item.kind == ShorthandItem::string_member || item.kind == ShorthandItem::json_member;
        // Counts ways of giving a body, not pieces: three -d options are one way, while one -d and
        // one -F are two and are refused.
        int kinds = (o_.data.empty() ? 0 : 1) + (o_.forms.empty() ? 0 : 1) + (items ? 1 : 0) +
                    (upload_file_.empty() ? 0 : 1);
        if (kinds > 1)
            throw Failure(kExitUsage, "give the body one way: -d/--json, -F, -T, or name=value items");
        if (!upload_file_.empty()) upload_body();
        // -I together with -G passes, because the data then goes onto the URL and no body is sent.
        if (kinds > 0 && o_.head && !o_.get) throw Failure(kExitUsage, "-I sends no body; leave out -d, -F and body items");
        if (o_.get && !o_.forms.empty()) throw Failure(kExitUsage, "-G sends no body; -F cannot be used with it");
        // Runs before the query items are added below, so the -d pieces come first in the query.
        if (o_.get && !o_.data.empty()) {
            data_query();
        } else if (!o_.data.empty()) {
            data_body();
        }
        if (!o_.forms.empty()) multipart_body();
        if (items) items_body();
        // Query items go onto the URL.
        std::string query;
        for (const ShorthandItem &item : items_)
            if (item.kind == ShorthandItem::query)
                query += (query.empty() ? "" : "&") + percent_encode(item.name) + "=" + percent_encode(item.value);
        if (!query.empty()) {
            std::string url = mut_str(root_, "url", "");
            size_t hash = url.find('#');
            std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
            url = url.substr(0, hash);
            url += (url.find('?') == std::string::npos ? "?" : url.back() == '?' || url.back() == '&' ? "" : "&") + query;
            set("url", str(url + fragment));
        }
    }

    // -G: the -d pieces, joined with '&', go onto the URL's query.
    void data_query() {
        std::string query;
        for (const DataPiece &piece : o_.data) query += (query.empty() ? "" : "&") + data_text(piece);
        std::string url = mut_str(root_, "url", "");
        size_t hash = url.find('#');
        std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
        url = url.substr(0, hash);
        url += (url.find('?') == std::string::npos ? "?" : "&") + query;
        set("url", str(url + fragment));
    }

    void data_body() {
        // One --data-binary or --json @FILE: the library streams the file,
        // NUL bytes and all.
        const DataPiece &first = o_.data[0];
        // The other kinds need their text in memory: plain -d loses its line breaks,
        // --data-urlencode is encoded, and "@-" has no path to stream from.
        if (o_.data.size() == 1 && first.kind != DataPiece::ascii && first.kind != DataPiece::urlencode &&
            first.value.size() > 1 && first.value[0] == '@' && first.value != "@-") {
            // A body from the given request object would otherwise stand beside the file.
            yyjson_mut_obj_remove_key(root_, "body");
            set("body_type", str("file"));
            set("body_file", str(first.value.substr(1)));
            bool json = first.kind == DataPiece::json;
            // A default only: a Content-Type the user has set, or asked to leave out, stays as it
            // is.
            if (!has_header("Content-Type"))
                add_header("Content-Type", json ? "application/json" : "application/x-www-form-urlencoded", "");
            if (json && !has_header("Accept")) add_header("Accept", "application/json", "--json");
            return;
        }
        std::string body;
        bool json = false, other = false;
        for (size_t i = 0; i < o_.data.size(); ++i) {
            const DataPiece &piece = o_.data[i];
            // curl joins pieces with '&', --json pieces with nothing.
            if (i > 0 && piece.kind != DataPiece::json) body += '&';
            // The separator depends on the piece being added: -d a=1 -d b=2 gives "a=1&b=2", while
            // two --json pieces {"a":1 and } join into {"a":1}.
            body += data_text(piece);
            (piece.kind == DataPiece::json ? json : other) = true;
        }
        if (json && other) throw Failure(kExitUsage, "--json cannot be mixed with -d, --data-binary or --data-urlencode");
        set("body", str(body));
        set("body_type", str(json ? "json" : "form"));
        if (json && !has_header("Accept")) add_header("Accept", "application/json", "--json");
    }

    // -T: the file streamed as the body (PUT unless -X says otherwise); a
    // URL whose path ends in '/' (or that has none) gets the file's name,
    // percent-encoded, as curl appends it.
    void upload_body() {
        const std::string &file = upload_file_;
        // The body is recorded as a file path, so standard input has nothing to name here.
        if (file == "-" || file == ".")
            throw Failure(kExitUsage, "-T reads a file: standard input ('-', '.') is not supported");
        if (o_.head || o_.get) throw Failure(kExitUsage, "-T sends the file as the body: leave out -I and -G");
        set("body_type", str("file"));
        set("body_file", str(file));
        std::string url = mut_str(root_, "url", "");
        size_t end = url.find_first_of("?#");
        std::string base = url.substr(0, end);
        size_t scheme = base.find("://");
        size_t path = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        // A path that does not end in a slash already names the target and is left alone.
        if (path != std::string::npos && base.back() != '/') return;
        // Without a separator find_last_of() returns npos, and adding 1 wraps it to 0, so the
        // whole name is taken.
        std::string name = file.substr(file.find_last_of("/\\") + 1);
        base += (path == std::string::npos ? "/" : "") + percent_encode(name);
        set("url", str(base + (end == std::string::npos ? "" : url.substr(end))));
    }

    void multipart_body() {
        yyjson_mut_val *parts = yyjson_mut_arr(d_);
        if (!parts) throw std::bad_alloc();
        for (const std::string &form : o_.forms) {
            // Only the first '=' separates, so a value may contain more of them; an empty name is
            // refused.
            size_t eq = form.find('=');
            if (eq == std::string::npos || eq == 0)
                throw Failure(kExitUsage, fmt::format("-F expects name=value or name=@file, got '{}'", form));
            yyjson_mut_val *part = yyjson_mut_arr_add_obj(d_, parts);
            if (!part) throw std::bad_alloc();
            yyjson_mut_obj_add(part, yyjson_mut_str(d_, "name"), str(form.substr(0, eq)));
            std::string value = form.substr(eq + 1);
            // With '@' the part records the file's path; with '<' the file is read here and its
            // text becomes an ordinary value.
            if (!value.empty() && (value[0] == '@' || value[0] == '<')) {
                // name=@file;type=text/plain;filename=x  (curl's attributes)
                bool upload = value[0] == '@';
                std::vector<std::string> fields;
                size_t start = 1;
                // Every ';' separates, and quotes have no special meaning. "@a.png;type=image/png"
                // gives "a.png" and "type=image/png"; the first field is the file, the others are
                // attributes.
                while (true) {
                    size_t semi = value.find(';', start);
                    fields.push_back(value.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
                    if (semi == std::string::npos) break;
                    start = semi + 1;
                }
                std::string file = fields[0];
                if (file.empty()) throw Failure(kExitUsage, fmt::format("-F '{}': no file after {}", form, value[0]));
                std::string type, filename;
                for (size_t i = 1; i < fields.size(); ++i) {
                    if (fields[i].rfind("type=", 0) == 0)
                        type = fields[i].substr(5);
                    else if (fields[i].rfind("filename=", 0) == 0)
                        filename = fields[i].substr(9);
                    else
                        throw Failure(kExitUsage, fmt::format("-F '{}': unknown attribute '{}'", form, fields[i]));
                }
                if (upload) {
                    yyjson_mut_obj_add(part, yyjson_mut_str(d_, "file"), str(file));
                    if (!filename.empty()) yyjson_mut_obj_add(part, yyjson_mut_str(d_, "filename"), str(filename));
                } else {
                    yyjson_mut_obj_add(part, yyjson_mut_str(d_, "value"), str(at_file(file)));
                }
                if (!type.empty()) yyjson_mut_obj_add(part, yyjson_mut_str(d_, "content_type"), str(type));
            } else {
                // Attributes are not looked for here: "a=x;type=y" sends the value "x;type=y".
                yyjson_mut_obj_add(part, yyjson_mut_str(d_, "value"), str(value));
            }
        }
        set("parts", parts);
        set("body_type", str("multipart"));
        // Drops a body that came with the request object, since the parts take its place.
        yyjson_mut_obj_remove_key(root_, "body");
    }

    void items_body() {
        // Built apart from root_ and stored below as text, so "body" ends up a string holding JSON
        // rather than a nested object.
        yyjson_mut_val *body = yyjson_mut_obj(d_);
        if (!body) throw std::bad_alloc();
        std::vector<util::Doc> raw;  // documents of the := values, alive until written
        for (const ShorthandItem &item : items_) {
            if (item.kind == ShorthandItem::string_member) {
                yyjson_mut_obj_add(body, str(item.name), str(item.value));
            } else if (item.kind == ShorthandItem::json_member) {
                // The text after := keeps its JSON type: n:=5 gives the number 5, where n=5 gives
                // the string "5".
                util::Doc value = util::parse_json(item.value);
                if (!value)
                    throw Failure(kExitUsage, fmt::format("'{}:={}': the value after := is not JSON", item.name,
                                                          item.value));
                // The parsed value is freed at the end of this turn, so the body needs its own
                // copy.
                yyjson_mut_val *copy = yyjson_val_mut_copy(d_, yyjson_doc_get_root(value.get()));
                if (!copy) throw std::bad_alloc();
                yyjson_mut_obj_add(body, str(item.name), copy);
            }
        }
        set("body", str(write_json(body)));
        set("body_type", str("json"));
        if (!has_header("Accept")) add_header("Accept", "application/json, */*;q=0.5", "items");
    }

    void apply_auth() {
        if (!o_.has_user) return;
        // Splits at the first colon, so a password may contain colons: "ann:a:b" gives "ann" and
        // "a:b". Without a colon the password is empty.
        size_t colon = o_.user.find(':');
        std::string name = o_.user.substr(0, colon);
        std::string password = colon == std::string::npos ? "" : o_.user.substr(colon + 1);
        yyjson_mut_val *auth = yyjson_mut_obj(d_);
        if (!auth) throw std::bad_alloc();
        // The two types use different member names, "username" and "password" against "user" and
        // "pass". yyjson_mut_str() stores the pointer without copying, which suits literals; the
        // user's text goes through str().
        yyjson_mut_obj_add(auth, yyjson_mut_str(d_, "type"), yyjson_mut_str(d_, o_.digest ? "digest" : "basic"));
        yyjson_mut_obj_add(auth, yyjson_mut_str(d_, o_.digest ? "username" : "user"), str(name));
        yyjson_mut_obj_add(auth, yyjson_mut_str(d_, o_.digest ? "password" : "pass"), str(password));
        set("auth", auth);
    }

    // As curl, a request follows no redirect unless -L is given; a request
    // object's own "follow_redirects" still holds.
    void apply_redirects() {
        if (o_.location)
            set("follow_redirects", yyjson_mut_int(d_, 1));
        else if (!yyjson_mut_obj_get(root_, "follow_redirects"))
            set("follow_redirects", yyjson_mut_int(d_, 0));
        // The flag is separate from the number, so a limit of 0 can be passed on as well.
        if (o_.has_max_redirs) set("max_redirects", yyjson_mut_int(d_, o_.max_redirs));
    }

    const RequestOptions &o_;
    const RequestLine &line_;
    size_t url_index_ = 0;
    std::string upload_file_;  // this URL's -T, or ""
    // Owns every value that d_, root_ and headers_ point to, so none of them may be used after it
    // is gone.
    util::MutDoc doc_;
    yyjson_mut_doc *d_ = nullptr;
    yyjson_mut_val *root_ = nullptr;
    // Null until apply_headers() has run; has_header() and add_header() must not be called before
    // that.
    yyjson_mut_val *headers_ = nullptr;
    bool from_object_ = false;
    // Stays empty when a request object was given, as the words after it are all items.
    std::string positional_method_;
    std::vector<ShorthandItem> items_;
    std::vector<std::string> cookie_text_, cookie_files_;
};

}  // namespace

std::string data_text(const DataPiece &piece) {
    const std::string &v = piece.value;
    switch (piece.kind) {
    case DataPiece::ascii:
        // A bare "@" names no file and is sent as it stands. The line breaks are removed for this
        // kind alone; the two kinds below keep the file's text unchanged.
        return v.size() > 1 && v[0] == '@' ? strip_line_breaks(at_file(v.substr(1))) : v;
    case DataPiece::binary:
    case DataPiece::json:
        return v.size() > 1 && v[0] == '@' ? at_file(v.substr(1)) : v;
    case DataPiece::urlencode:
        return urlencoded_piece(v);
    }
    return v;
}

RequestLine parse_request_line(const RequestOptions &o) {
    // The words in command-line order, each --url marked as a URL.
    struct Word {
        std::string text;
        bool url_option;
    };
    std::vector<Word> words;
    size_t u = 0;
    // Runs one step past the last word so that a --url given after it is still placed. A --url
    // with position 1 after the single word GET is added at i = 1, behind the method.
    for (size_t i = 0; i <= o.args.size(); ++i) {
        while (u < o.urls.size() && o.urls[u].position <= i) words.push_back({o.urls[u++].url, true});
        if (i < o.args.size()) words.push_back({o.args[i], false});
    }
    if (words.empty()) throw Failure(kExitUsage, "missing URL (see 'apiclient request --help')");
    RequestLine line;
    // A --url value is exempt from this test, so it is not taken for an object whatever it starts
    // with.
    if (!words[0].url_option && looks_like_object_argument(words[0].text)) {
        line.object = words[0].text;
        for (size_t next = 1; next < words.size(); ++next) {
            if (words[next].url_option)
                throw Failure(kExitUsage, "--url and a request object: the object gives the URL (its \"url\")");
            line.items.push_back(words[next].text);
        }
        return line;
    }
    // METHOD URL, or URL alone. A word of capitals is a method; a word of
    // letters is one when a URL, not an item, follows.
    const std::string &first = words[0].text;
    // "get example.com" has a method, since no item follows, whereas in "localhost a=1" the first
    // word is the URL. Capitals count as a method even before an item, which leads to the error
    // below. is_schemeless_url() overrides the item test for words that fit both.
    bool method = words.size() >= 2 && !words[0].url_option &&
                  (is_upper_method(first) ||
                   (is_letters(first) &&
                    (words[1].url_option || !is_shorthand_item(words[1].text) || is_schemeless_url(words[1].text))));
    // A lone word of three or more capitals is reported as a method without its URL; one or two
    // capitals are taken as a host name.
    if (words.size() == 1 && !words[0].url_option && is_upper_method(first) && first.size() >= 3)
        throw Failure(kExitUsage, fmt::format("missing URL after {}", first));
    if (method && !words[1].url_option && is_shorthand_item(words[1].text) && !is_schemeless_url(words[1].text) &&
        is_upper_method(first))
        throw Failure(kExitUsage, fmt::format("missing URL after {} (before '{}')", first, words[1].text));
    // Counts the words used so far: after the optional method and the first URL it points at the
    // first item or further URL.
    size_t next = 0;
    if (method) line.method = words[next++].text;
    line.urls.push_back(localhost_shorthand(words[next++].text));
    std::string further;  // the first word after the URL that is no item
    for (; next < words.size(); ++next) {
        const Word &w = words[next];
        if (!w.url_option && is_shorthand_item(w.text)) {
            line.items.push_back(w.text);
            continue;
        }
        if (further.empty()) further = w.text;
        line.urls.push_back(localhost_shorthand(w.text));
    }
    if (line.urls.size() > 1 && !line.items.empty())
        throw Failure(kExitUsage, fmt::format("'{}' after the URL is no item (name=value, name:=json, Header:value or "
                                              "name==value), and several URLs take no items",
                                              further));
    return line;
}

// A new Builder for every call keeps headers and items of one URL out of the next. With a request
// object line.urls is empty, and the index then merely selects the upload file.
BuiltRequest build_request(const RequestOptions &o, const RequestLine &line, size_t url_index) {
    return Builder(o, line, url_index).build();
}

}  // namespace cli
