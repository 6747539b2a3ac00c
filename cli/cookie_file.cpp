// Selecting the cookies of a Netscape cookie file for one URL.
#include "cookie_file.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include <fmt/core.h>

#include "json_input.h"

namespace cli {

namespace {

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> split_tabs(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

struct UrlParts {
    bool https = false;
    std::string host;
    std::string path = "/";
};

UrlParts parts_of(const std::string &url) {
    UrlParts p;
    size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    p.https = scheme != std::string::npos && lower(url.substr(0, scheme)) == "https";
    size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    if (!authority.empty() && authority[0] == '[') {
        p.host = authority.substr(0, authority.find(']') + 1);
    } else {
        p.host = authority.substr(0, authority.find(':'));
    }
    p.host = lower(p.host);
    if (end != std::string::npos && url[end] == '/') {
        size_t path_end = url.find_first_of("?#", end);
        p.path = url.substr(end, path_end == std::string::npos ? std::string::npos : path_end - end);
    }
    return p;
}

}  // namespace

std::string cookies_for_url(const std::string &text, const std::string &url, int64_t now) {
    UrlParts target = parts_of(url);
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string http_only = "#HttpOnly_";
        if (line.compare(0, http_only.size(), http_only) == 0)
            line = line.substr(http_only.size());
        else if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f = split_tabs(line);
        if (f.size() < 7) continue;
        std::string domain = lower(f[0]);
        bool subdomains = f[1] == "TRUE";
        if (!domain.empty() && domain[0] == '.') {
            domain = domain.substr(1);
            subdomains = true;
        }
        // An address matches only itself (RFC 6265 5.1.3).
        bool address = target.host.find_first_not_of("0123456789.") == std::string::npos || target.host[0] == '[';
        bool host_ok = target.host == domain ||
                       (subdomains && !address && target.host.size() > domain.size() &&
                        target.host.compare(target.host.size() - domain.size(), domain.size(), domain) == 0 &&
                        target.host[target.host.size() - domain.size() - 1] == '.');
        bool path_ok = target.path.compare(0, f[2].size(), f[2]) == 0 &&
                       (target.path.size() == f[2].size() || f[2].back() == '/' || target.path[f[2].size()] == '/');
        bool secure_ok = f[3] != "TRUE" || target.https;
        long long expires = std::atoll(f[4].c_str());
        bool fresh = expires == 0 || expires > now;
        if (host_ok && path_ok && secure_ok && fresh) out += (out.empty() ? "" : "; ") + f[5] + "=" + f[6];
    }
    return out;
}

std::string cookie_jar_text(const std::string &cookies_json) {
    util::Doc doc = parse_json(cookies_json, "the cookie store");
    std::vector<std::string> lines;
    yyjson_arr_iter iter = yyjson_arr_iter_with(yyjson_doc_get_root(doc.get()));
    yyjson_val *c;
    auto flag = [](yyjson_val *obj, const char *key) { return util::num_member(obj, key) != 0 || yyjson_get_bool(yyjson_obj_get(obj, key)); };
    while ((c = yyjson_arr_iter_next(&iter))) {
        std::string domain = util::str_member(c, "domain");
        bool subdomains = flag(c, "include_subdomains");
        if (subdomains && !domain.empty() && domain[0] != '.') domain = "." + domain;
        lines.push_back(fmt::format("{}{}\t{}\t{}\t{}\t{}\t{}\t{}\n", flag(c, "http_only") ? "#HttpOnly_" : "", domain,
                                    subdomains ? "TRUE" : "FALSE", util::str_member(c, "path"),
                                    flag(c, "secure") ? "TRUE" : "FALSE",
                                    static_cast<long long>(util::num_member(c, "expires")), util::str_member(c, "name"),
                                    util::str_member(c, "value")));
    }
    std::string text =
        "# Netscape HTTP Cookie File\n# https://curl.se/docs/http-cookies.html\n"
        "# This file was generated by libcurl! Edit at your own risk.\n\n";
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) text += *line;
    return text;
}

}  // namespace cli
