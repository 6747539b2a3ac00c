// newman's list of client certificates, matched per request by URL.
#include "client_certs.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "error.h"
#include "json_doc.h"
#include "run_files.h"

namespace runner {
namespace {

bool is_digits(const std::string &s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

const char *default_port(const std::string &scheme) {
    return scheme == "http" ? "80" : scheme == "https" ? "443" : scheme == "ftp" ? "21" : "";
}

bool allowed_scheme(const std::string &s) { return s == "http" || s == "https" || s == "file" || s == "ftp"; }

// The parts of a URL that a pattern is tested on.
struct UrlParts {
    std::string scheme, host, port, path;
};

bool split_url(const std::string &url, UrlParts &out) {
    size_t sep = url.find("://");
    if (sep == std::string::npos || sep == 0) return false;
    out.scheme = url.substr(0, sep);
    size_t start = sep + 3;
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    size_t colon = authority[0] == '[' ? authority.find(':', authority.find(']')) : authority.rfind(':');
    out.host = authority.substr(0, colon);
    out.port = colon == std::string::npos ? "" : authority.substr(colon + 1);
    out.path = "/";
    if (end != std::string::npos && url[end] == '/') {
        size_t stop = url.find_first_of("?#", end);
        out.path = url.substr(end, stop == std::string::npos ? std::string::npos : stop - end);
    }
    return true;
}

// One piece of a path glob: a character or any character, once or repeated.
struct Piece {
    bool any = false;
    char c = 0;
    bool repeated = false;
};

// The glob as postman-collection's regular expression reads it; false for
// one that is no valid expression (a "*" with nothing to repeat).
bool path_pieces(const std::string &glob, std::vector<Piece> &out) {
    bool first_star = true;
    for (char c : glob) {
        if (c == '*') {
            if (first_star) {
                first_star = false;
                out.push_back(Piece{true, 0, true});
            } else {
                if (out.empty() || out.back().repeated) return false;
                out.back().repeated = true;
            }
        } else {
            out.push_back(Piece{c == '?', c, false});
        }
    }
    return true;
}

// Whether text matches the pieces whole: the set of places reached in the
// pieces, character by character (no backtracking, memory of the pattern's
// length).
bool glob_match(const std::vector<Piece> &pieces, const std::string &text) {
    size_t n = pieces.size();
    std::vector<char> at(n + 1, 0), next(n + 1, 0);
    auto close = [&](std::vector<char> &set) {  // repeated pieces may be passed over
        for (size_t i = 0; i < n; ++i)
            if (set[i] && pieces[i].repeated) set[i + 1] = 1;
    };
    at[0] = 1;
    close(at);
    for (char c : text) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t i = 0; i < n; ++i) {
            if (!at[i] || !(pieces[i].any || pieces[i].c == c)) continue;
            any = true;
            next[pieces[i].repeated ? i : i + 1] = 1;
        }
        if (!any) return false;
        close(next);
        at.swap(next);
    }
    return at[n] != 0;
}

bool split_pattern(const std::string &pattern, std::vector<std::string> &schemes, std::string &host,
                   std::string &port, std::string &path) {
    size_t sep = pattern.find("://");
    if (sep == std::string::npos) return false;
    std::string list = pattern.substr(0, sep);
    for (size_t start = 0;;) {
        size_t plus = list.find('+', start);
        std::string s = list.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        // "*" only first, as the pattern's expression has it.
        if (!(allowed_scheme(s) || (s == "*" && start == 0))) return false;
        schemes.push_back(s);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    size_t slash = pattern.find('/', sep + 3);
    if (slash == std::string::npos) return false;
    std::string authority = pattern.substr(sep + 3, slash - sep - 3);
    path = pattern.substr(slash);
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) {
        port = authority.substr(colon + 1);
        if (port != "*" && !is_digits(port)) return false;
    }
    if (host.empty() || host.find_first_of("/:") != std::string::npos) return false;
    if (host != "*" && host.find('*') != std::string::npos) {
        if (host.compare(0, 2, "*.") != 0 || host.size() == 2 || host.find('*', 1) != std::string::npos) return false;
    }
    return true;
}

// The real path of a list's file, "" with a problem when it cannot be read
// or lies outside file_root.
std::string resolve_file(const std::string &src, const char *what, const std::string &name,
                         const std::string &file_dir, const std::string &file_root, std::vector<std::string> &problems) {
    std::string full = src[0] == '/' || file_dir.empty() ? src : file_dir + "/" + src;
    std::string prefix = std::string("certificate \"") + what + "\" of '" + name + "' load error: ";
    char *real = ::realpath(full.c_str(), nullptr);
    if (!real || ::access(real, R_OK) != 0) {
        problems.push_back(prefix + "cannot read '" + src + "': " + std::strerror(errno));
        std::free(real);
        return "";
    }
    std::string path(real);
    std::free(real);
    if (!file_root.empty() && path != file_root && path.compare(0, file_root.size() + 1, file_root + "/") != 0) {
        problems.push_back(prefix + "'" + src + "' is outside the working directory '" + file_root +
                           "'; --insecure-file-read allows it");
        return "";
    }
    return path;
}

}  // namespace

bool url_matches_pattern(const std::string &pattern, const std::string &url) {
    if (pattern == "<all_urls>") return true;
    std::vector<std::string> schemes;
    std::string host, port, path;
    std::vector<Piece> pieces;
    if (!split_pattern(pattern, schemes, host, port, path) || !path_pieces(path, pieces)) return false;
    UrlParts u;
    if (!split_url(url, u) || !allowed_scheme(u.scheme)) return false;
    bool scheme_ok = false;
    for (const std::string &s : schemes) scheme_ok = scheme_ok || s == "*" || s == u.scheme;
    if (!scheme_ok) return false;
    std::string suffix = host.size() > 2 ? host.substr(2) : "";
    bool host_ok = host == "*" || host == u.host ||
                   (host[0] == '*' && (u.host == suffix || (u.host.size() > suffix.size() &&
                                                            u.host.compare(u.host.size() - suffix.size() - 1,
                                                                           std::string::npos, "." + suffix) == 0)));
    if (!host_ok) return false;
    if (!(u.port.empty() && port.empty())) {
        std::string have = u.port.empty() ? default_port(u.scheme) : u.port;
        std::string want = port.empty() ? default_port(u.scheme) : port;
        if (want != "*" && want != have) return false;
    }
    return glob_match(pieces, u.path);
}

ClientCertList::ClientCertList(const std::string &path, const std::string &file_dir, const std::string &file_root) {
    std::string text = read_whole_file(path);
    std::string error;
    util::Doc doc = util::parse_json(std::string(strip_bom(text)), &error);
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    if (!doc) throw RunError("the client certificate list '" + path + "' is not valid JSON " + error);
    if (!yyjson_is_arr(root)) throw RunError("the client certificate list '" + path + "' is not an array");
    yyjson_arr_iter it = yyjson_arr_iter_with(root);
    for (yyjson_val *e; (e = yyjson_arr_iter_next(&it));) {
        if (!yyjson_is_obj(e)) throw RunError("the client certificate list '" + path + "' holds an entry that is not an object");
        ClientCert c;
        c.name = util::str_member(e, "name");
        yyjson_val *matches = yyjson_obj_get(e, "matches");
        yyjson_arr_iter m = yyjson_arr_iter_with(matches);
        for (yyjson_val *p; (p = yyjson_arr_iter_next(&m));)
            if (yyjson_is_str(p)) c.matches.emplace_back(yyjson_get_str(p), yyjson_get_len(p));
        c.passphrase = util::str_member(e, "passphrase");
        for (const char *what : {"cert", "key", "pfx"}) {
            std::string src = util::str_member(yyjson_obj_get(e, what), "src");
            if (src.empty()) continue;
            if (std::strcmp(what, "pfx") == 0) {
                c.problems.push_back("certificate \"pfx\" of '" + c.name +
                                     "' is not read: give the certificate and its key as PEM files (cert, key)");
                continue;
            }
            (std::strcmp(what, "cert") == 0 ? c.cert : c.key) = resolve_file(src, what, c.name, file_dir, file_root, c.problems);
        }
        entries_.push_back(std::move(c));
    }
}

const ClientCert *ClientCertList::pick(const std::string &url) const {
    if (url.compare(0, 8, "https://") != 0) return nullptr;
    for (const ClientCert &c : entries_)
        for (const std::string &pattern : c.matches)
            if (url_matches_pattern(pattern, url)) return &c;
    return nullptr;
}

}  // namespace runner
