// From a collection's request to the library's request object.
#include "wire.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <strings.h>

#include "http_text.h"

namespace runner {
namespace {

// Turns a stored request, either a Postman one or an entry of the native format, into the JSON
// text of a request object, and also builds the object that scripts see. The two wire builders run
// placeholders through the Resolver, while the script view takes none and so keeps them as
// written. Postman URLs given in parts go through one text builder, which serves sending, display
// and the script view's raw text. Each builder fills a yyjson document of its own and writes the
// text out before that document goes away.
bool iequals(const std::string &a, const char *b) { return strcasecmp(a.c_str(), b) == 0; }

std::string upper(std::string s) {
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string str_of(yyjson_val *v) { return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : ""; }

// Key and value are both copied into the document, since callers pass literals, local strings and
// temporaries alike. Taking the value by length keeps a NUL inside it.
void add_str(yyjson_mut_doc *doc, yyjson_mut_val *obj, const char *key, const std::string &value) {
    yyjson_mut_obj_add(obj, yyjson_mut_strcpy(doc, key), yyjson_mut_strncpy(doc, value.data(), value.size()));
}

// Query parameters: [{"key","value","disabled"}] (or a string).
std::string query_text(yyjson_val *query) {
    if (yyjson_is_str(query)) return yyjson_get_str(query);
    std::string out;
    // Tracks whether a parameter was written instead of testing out for emptiness: one enabled
    // parameter with an empty key and no value gives empty text, yet still calls for a bare "?".
    bool any_enabled = false;
    yyjson_arr_iter it = yyjson_arr_iter_with(query);
    for (yyjson_val *p; (p = yyjson_arr_iter_next(&it));) {
        if (yyjson_is_true(yyjson_obj_get(p, "disabled"))) continue;
        if (any_enabled) out += '&';
        any_enabled = true;
        out += str_of(yyjson_obj_get(p, "key"));
        yyjson_val *value = yyjson_obj_get(p, "value");
        // A missing or null value leaves the bare key, so x with 1 and y with null become x=1&y.
        if (value && !yyjson_is_null(value)) out += "=" + text_of(value);
    }
    return any_enabled ? out : std::string("\x01");  // \x01: no query at all
}

// A path segment ":name" with its value from url.variable.
std::string path_segment(const std::string &segment, yyjson_val *variables) {
    if (segment.size() < 2 || segment[0] != ':') return segment;
    yyjson_arr_iter it = yyjson_arr_iter_with(variables);
    for (yyjson_val *v; (v = yyjson_arr_iter_next(&it));) {
        std::string key = str_member(v, "key", str_member(v, "id"));
        if (key.empty() || segment.compare(1, key.size(), key) != 0) continue;
        std::string value = text_of(yyjson_obj_get(v, "value"));
        // Text after the name is kept: for the segment ":id.json" and a variable id of 7, the key
        // size is 2, so substr(3) appends ".json" and gives "7.json". A variable with an empty
        // value is passed over, and the segment stays as written if no later one fits.
        if (!value.empty()) return value + segment.substr(key.size() + 1);
    }
    return segment;
}

// Parts given as one string come back unchanged, with no separator added and no variable looked
// up. Only the path call passes variables, so host labels are never replaced.
std::string join(yyjson_val *parts, char sep, yyjson_val *variables = nullptr) {
    if (yyjson_is_str(parts)) return yyjson_get_str(parts);
    std::string out;
    bool first = true;
    yyjson_arr_iter it = yyjson_arr_iter_with(parts);
    for (yyjson_val *p; (p = yyjson_arr_iter_next(&it));) {
        if (!first) out += sep;
        first = false;
        std::string segment = text_of(p);
        out += variables ? path_segment(segment, variables) : segment;
    }
    return out;
}

// A URL object to text as Postman forms it from its parts; "raw" when it
// has no host.
std::string url_from_parts(yyjson_val *url) {
    yyjson_val *host = yyjson_obj_get(url, "host");
    if (!host || yyjson_is_null(host)) return str_member(url, "raw");
    std::string out;
    std::string protocol = str_member(url, "protocol");
    if (!protocol.empty()) {
        out += protocol;
        // The protocol may be stored with or without its separator: https gains "://", while text
        // already ending in it is left alone. The size test comes first because size() - 3 would
        // wrap round for shorter text and make compare throw.
        if (out.size() < 3 || out.compare(out.size() - 3, 3, "://") != 0) out += "://";
    }
    yyjson_val *auth = yyjson_obj_get(url, "auth");
    if (yyjson_is_obj(auth)) {
        yyjson_val *user = yyjson_obj_get(auth, "user");
        yyjson_val *pass = yyjson_obj_get(auth, "password");
        // Either part is enough: a user alone gives u@, a password alone gives :p@, and both give
        // u:p@.
        if (yyjson_is_str(user) || yyjson_is_str(pass)) {
            out += str_of(user);
            if (yyjson_is_str(pass)) out += ":" + str_of(pass);
            out += "@";
        }
    }
    out += join(host, '.');
    yyjson_val *port = yyjson_obj_get(url, "port");
    if (port && !yyjson_is_null(port)) out += ":" + text_of(port);
    yyjson_val *path = yyjson_obj_get(url, "path");
    // An array path gets a leading slash, so ["a","b"] becomes /a/b and an empty array becomes /.
    // A string path gains the slash only if it lacks one, and an empty string adds nothing.
    if (yyjson_is_arr(path))
        out += "/" + join(path, '/', yyjson_obj_get(url, "variable"));
    else if (yyjson_is_str(path) && yyjson_get_len(path))
        out += (yyjson_get_str(path)[0] == '/' ? "" : "/") + str_of(path);
    yyjson_val *query = yyjson_obj_get(url, "query");
    if (query && (yyjson_is_str(query) || yyjson_arr_size(query) > 0)) {
        std::string q = query_text(query);
        // The marker means that every listed parameter is disabled, so the question mark is left
        // out as well.
        if (q != "\x01") out += "?" + q;
    }
    yyjson_val *hash = yyjson_obj_get(url, "hash");
    if (yyjson_is_str(hash)) out += "#" + str_of(hash);
    return out;
}

// Flattens Postman's auth object ({"type": T, T: [{"key","value"}]}, or
// T: {key: value} in older files) into the library's {"type": T, key:
// value...}, string values substituted.
yyjson_mut_val *flat_auth(yyjson_mut_doc *doc, yyjson_val *auth, Resolver &resolver, std::string &type_out) {
    std::string type = str_member(auth, "type");
    // Set before the early return, so the caller's type_out is filled even when no object is
    // built.
    type_out = type;
    if (type.empty()) return nullptr;
    yyjson_mut_val *out = yyjson_mut_obj(doc);
    add_str(doc, out, "type", type);
    yyjson_val *params = yyjson_obj_get(auth, type.c_str());
    auto add_param = [&](const std::string &key, yyjson_val *value) {
        // A parameter called type would repeat the member already added from the auth's own type.
        if (key.empty() || key == "type") return;
        // Only strings go through substitution; numbers, booleans and nested values are copied and
        // keep their JSON type.
        if (yyjson_is_str(value))
            add_str(doc, out, key.c_str(), resolver.substitute(str_of(value)));
        else if (value)
            yyjson_mut_obj_add(out, yyjson_mut_strncpy(doc, key.data(), key.size()), yyjson_val_mut_copy(doc, value));
    };
    if (yyjson_is_arr(params)) {
        yyjson_arr_iter it = yyjson_arr_iter_with(params);
        for (yyjson_val *p; (p = yyjson_arr_iter_next(&it));) add_param(str_member(p, "key"), yyjson_obj_get(p, "value"));
    } else if (yyjson_is_obj(params)) {
        yyjson_obj_iter it = yyjson_obj_iter_with(params);
        for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) add_param(yyjson_get_str(k), yyjson_obj_iter_get_val(k));
    }
    return out;
}

void add_run_keys(yyjson_mut_doc *doc, yyjson_mut_val *root, const WireOptions &o) {
    if (o.cookies) yyjson_mut_obj_add_int(doc, root, "cookies", 1);
    if (o.keep_alive) yyjson_mut_obj_add_int(doc, root, "keep_alive", 1);
    if (o.timeout_ms > 0) {
        // Whole seconds go out as timeout_s, anything else as timeout_ms: 5000 becomes timeout_s
        // 5, while 1500 stays timeout_ms 1500. Exactly one of the two keys is written.
        if (o.timeout_ms % 1000 == 0)
            yyjson_mut_obj_add_int(doc, root, "timeout_s", o.timeout_ms / 1000);
        else
            yyjson_mut_obj_add_int(doc, root, "timeout_ms", o.timeout_ms);
    }
    if (o.insecure) yyjson_mut_obj_add_int(doc, root, "insecure", 1);
    if (!o.ca_file.empty()) add_str(doc, root, "ca_file", o.ca_file);
    if (!o.client_cert.empty()) add_str(doc, root, "client_cert", o.client_cert);
    if (!o.client_key.empty()) add_str(doc, root, "client_key", o.client_key);
    if (!o.ca_path.empty()) add_str(doc, root, "ca_path", o.ca_path);
    if (!o.client_key_password.empty()) add_str(doc, root, "client_key_password", o.client_key_password);
}

// The comparison is case-sensitive, so the method must be upper-cased beforehand, as wire_postman
// does.
bool prunes_body(const std::string &method) {
    for (const char *m : {"GET", "HEAD", "COPY", "PURGE", "UNLOCK"})
        if (method == m) return true;
    return false;
}

// Adds body_type together with the member that holds the content. Neither is added for a missing
// or disabled body, an empty raw text, a file without src or string content, or an unknown mode.
void postman_body(yyjson_mut_doc *doc, yyjson_mut_val *root, yyjson_val *body, Resolver &r) {
    if (!yyjson_is_obj(body) || yyjson_is_true(yyjson_obj_get(body, "disabled"))) return;
    std::string mode = str_member(body, "mode");
    if (mode == "raw") {
        std::string raw = r.substitute(str_member(body, "raw"));
        // Tested after substitution, so a raw body made of a single placeholder whose value is
        // empty counts as no body.
        if (raw.empty()) return;
        std::string language = str_member(yyjson_obj_get(yyjson_obj_get(body, "options"), "raw"), "language");
        const char *type = "text";
        // A language outside this list, or none at all, leaves the type at text.
        for (const char *known : {"json", "xml", "html", "javascript"})
            if (language == known) type = known;
        add_str(doc, root, "body_type", type);
        add_str(doc, root, "body", raw);
    } else if (mode == "urlencoded" || mode == "formdata") {
        bool multipart = mode == "formdata";
        yyjson_mut_val *list = yyjson_mut_arr(doc);
        // Postman stores the list under a member named after the mode, so the mode doubles as the
        // key here.
        yyjson_arr_iter it = yyjson_arr_iter_with(yyjson_obj_get(body, mode.c_str()));
        for (yyjson_val *p; (p = yyjson_arr_iter_next(&it));) {
            if (yyjson_is_true(yyjson_obj_get(p, "disabled"))) continue;
            yyjson_mut_val *item = yyjson_mut_arr_add_obj(doc, list);
            std::string key = r.substitute(str_member(p, "key"));
            add_str(doc, item, multipart ? "name" : "key", key);
            // A file part carries a path in "file" where other parts carry "value". Its src may be
            // a string or an array, and the first entry is taken from an array.
            if (multipart && str_member(p, "type") == "file") {
                yyjson_val *src = yyjson_obj_get(p, "src");
                if (yyjson_is_arr(src)) src = yyjson_arr_get_first(src);
                add_str(doc, item, "file", r.substitute(str_of(src)));
            } else {
                add_str(doc, item, "value", r.substitute(text_of(yyjson_obj_get(p, "value"))));
            }
            std::string content_type = str_member(p, "contentType");
            if (multipart && !content_type.empty()) add_str(doc, item, "content_type", r.substitute(content_type));
        }
        add_str(doc, root, "body_type", multipart ? "multipart" : "urlencoded");
        yyjson_mut_obj_add_val(doc, root, multipart ? "parts" : "form", list);
    } else if (mode == "file") {
        yyjson_val *file = yyjson_obj_get(body, "file");
        std::string src = str_member(file, "src");
        // A path takes precedence; inline content is used only when src is empty, and then goes
        // out as a text body.
        if (!src.empty()) {
            add_str(doc, root, "body_type", "file");
            add_str(doc, root, "body_file", r.substitute(src));
        } else if (yyjson_is_str(yyjson_obj_get(file, "content"))) {
            add_str(doc, root, "body_type", "text");
            add_str(doc, root, "body", r.substitute(str_member(file, "content")));
        }
    } else if (mode == "graphql") {
        yyjson_val *gql = yyjson_obj_get(body, "graphql");
        yyjson_mut_val *payload = yyjson_mut_obj(doc);
        add_str(doc, payload, "query", r.substitute(str_member(gql, "query")));
        yyjson_val *vars = yyjson_obj_get(gql, "variables");
        yyjson_mut_val *vars_value = nullptr;
        if (yyjson_is_str(vars)) {
            // Substitution has to come before parsing, because {"n": {{count}}} is JSON only once
            // the placeholder is replaced; with count at 3 it parses as {"n": 3}. Text that does
            // not parse leaves "variables" out of the payload.
            std::string text = r.substitute(str_of(vars));
            if (Doc parsed = parse_json(text)) vars_value = yyjson_val_mut_copy(doc, yyjson_doc_get_root(parsed.get()));
        } else if (yyjson_is_obj(vars)) {
            vars_value = yyjson_val_mut_copy(doc, vars);
        }
        if (vars_value) yyjson_mut_obj_add_val(doc, payload, "variables", vars_value);
        add_str(doc, root, "body_type", "json");
        // The payload is never attached to root. It is serialised here and stored as a string, so
        // the body is the JSON text itself.
        add_str(doc, root, "body", write_json(payload));
    }
}

std::string finish(yyjson_mut_doc *doc, yyjson_mut_val *root) {
    yyjson_mut_doc_set_root(doc, root);
    return write_json(root);
}

// Throws on failure, so callers use the document without a null check. The caller owns the result
// and hands it to a MutDoc at once.
yyjson_mut_doc *new_doc() {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) throw std::bad_alloc();
    return doc;
}

}  // namespace

// A key that is absent or of the wrong type leaves the field as it was. Merging must therefore run
// from the outermost level to the request itself: with maxRedirects 5 on the collection and 2 on
// the request, the later merge leaves 2.
void Behavior::merge(yyjson_val *ppb) {
    if (!yyjson_is_obj(ppb)) return;
    yyjson_val *v;
    if (yyjson_is_bool(v = yyjson_obj_get(ppb, "followRedirects"))) follow_redirects = yyjson_get_bool(v);
    if (yyjson_is_int(v = yyjson_obj_get(ppb, "maxRedirects"))) max_redirects = static_cast<int>(yyjson_get_sint(v));
    if (yyjson_is_bool(v = yyjson_obj_get(ppb, "strictSSL"))) strict_ssl = yyjson_get_bool(v);
    if (yyjson_is_bool(v = yyjson_obj_get(ppb, "disableBodyPruning"))) disable_body_pruning = yyjson_get_bool(v);
}

// A missing url, or one that is neither string nor object, gives empty text.
std::string postman_url_text(yyjson_val *url) {
    if (yyjson_is_str(url)) return yyjson_get_str(url);
    if (yyjson_is_obj(url)) return url_from_parts(url);
    return "";
}


// The order of steps matters: the method is settled before the body, which depends on it, and the
// auth is flattened before the headers, because its type decides which listed headers are dropped.
WireRequest wire_postman(yyjson_val *request, yyjson_val *auth, const Behavior &behavior, Resolver &r,
                         const WireOptions &options, yyjson_val *url_source) {
    MutDoc holder(new_doc());
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    WireRequest out;

    yyjson_val *url = url_source ? url_source : yyjson_is_str(request) ? request : yyjson_obj_get(request, "url");
    // Taken from the text before substitution, so values of variables do not show up in it.
    out.written_url = mask_url_password(postman_url_text(url));
    add_str(doc, root, "url", r.substitute(postman_url_text(url)));
    out.method = upper(str_member(request, "method", "GET"));
    if (out.method.empty()) out.method = "GET";
    add_str(doc, root, "method", out.method);

    std::string auth_type;
    yyjson_mut_val *flat = auth ? flat_auth(doc, auth, r, auth_type) : nullptr;
    // These auth types take the place of a listed Authorization header, which is skipped below.
    // With noauth the listed header stays, and an apikey competes only with the header it names.
    bool replaces_authorization = flat && !iequals(auth_type, "noauth") && !iequals(auth_type, "apikey");
    std::string apikey_header;
    if (flat && iequals(auth_type, "apikey")) {
        yyjson_mut_val *in = yyjson_mut_obj_get(flat, "in");
        bool in_query = in && yyjson_mut_is_str(in) && strcasecmp(yyjson_mut_get_str(in), "query") == 0;
        yyjson_mut_val *key = yyjson_mut_obj_get(flat, "key");
        // An apikey goes into a header unless "in" says query. The name is remembered so that a
        // listed header of the same name can be dropped; without a string key, X-Api-Key is
        // assumed.
        if (!in_query) apikey_header = key && yyjson_mut_is_str(key) ? yyjson_mut_get_str(key) : "X-Api-Key";
    }

    yyjson_mut_val *headers = yyjson_mut_obj(doc);
    yyjson_val *header_list = yyjson_obj_get(request, "header");
    yyjson_arr_iter it = yyjson_arr_iter_with(header_list);
    for (yyjson_val *h; (h = yyjson_arr_iter_next(&it));) {
        if (yyjson_is_true(yyjson_obj_get(h, "disabled"))) continue;
        // Names are substituted before the tests below, so a placeholder that resolves to
        // Authorization is caught too.
        std::string name = r.substitute(str_member(h, "key"));
        if (name.empty()) continue;
        if (replaces_authorization && iequals(name, "Authorization")) continue;
        if (!apikey_header.empty() && iequals(name, apikey_header.c_str())) continue;
        std::string value = r.substitute(text_of(yyjson_obj_get(h, "value")));
        // This call appends without looking for an existing key, so headers repeated in the list
        // all stay, in their order.
        yyjson_mut_obj_add(headers, yyjson_mut_strncpy(doc, name.data(), name.size()),
                           yyjson_mut_strncpy(doc, value.data(), value.size()));
    }
    if (yyjson_mut_obj_size(headers)) yyjson_mut_obj_add_val(doc, root, "headers", headers);

    if (!prunes_body(out.method) || behavior.disable_body_pruning)
        postman_body(doc, root, yyjson_obj_get(request, "body"), r);
    // A noauth object served only the tests above and is not sent.
    if (flat && !iequals(auth_type, "noauth")) yyjson_mut_obj_add_val(doc, root, "auth", flat);

    // Minus one means not given and writes no key, whereas 0 is a real setting: no redirects
    // followed, or a maximum of none.
    if (behavior.follow_redirects >= 0) yyjson_mut_obj_add_int(doc, root, "follow_redirects", behavior.follow_redirects);
    if (behavior.max_redirects >= 0) yyjson_mut_obj_add_int(doc, root, "max_redirects", behavior.max_redirects);
    WireOptions o = options;
    // Applied to a copy, because the options belong to the whole run and this setting to one
    // request. A strictSSL of true, or none, leaves the run's own choice in place.
    if (behavior.strict_ssl == 0) o.insecure = true;
    add_run_keys(doc, root, o);
    out.json = finish(doc, root);
    return out;
}

WireRequest wire_native(yyjson_val *entry, Resolver &r, const WireOptions &options) {
    MutDoc holder(new_doc());
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    WireRequest out;
    out.written_url = mask_url_password(str_member(entry, "url"));
    out.method = upper(str_member(entry, "method", "GET"));
    if (out.method.empty()) out.method = "GET";
    yyjson_obj_iter it = yyjson_obj_iter_with(entry);
    for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
        std::string key = yyjson_get_str(k);
        yyjson_val *v = yyjson_obj_iter_get_val(k);
        // These two members only describe the entry within its collection and are not part of the
        // request.
        if (key == "folder" || key == "name") continue;
        if ((key == "url" || key == "body") && yyjson_is_str(v)) {
            add_str(doc, root, key.c_str(), r.substitute(str_of(v)));
        } else if ((key == "headers" || key == "auth") && yyjson_is_obj(v)) {
            yyjson_mut_val *obj = yyjson_mut_obj(doc);
            yyjson_obj_iter members = yyjson_obj_iter_with(v);
            for (yyjson_val *mk; (mk = yyjson_obj_iter_next(&members));) {
                yyjson_val *mv = yyjson_obj_iter_get_val(mk);
                // The auth's "type" selects the scheme and is copied literally, while other string
                // members are substituted. Values that are not strings are copied as they are.
                yyjson_mut_val *value = yyjson_is_str(mv) && !(key == "auth" && std::string(yyjson_get_str(mk)) == "type")
                                            ? yyjson_mut_strcpy(doc, r.substitute(str_of(mv)).c_str())
                                            : yyjson_val_mut_copy(doc, mv);
                yyjson_mut_obj_add(obj, yyjson_mut_strcpy(doc, yyjson_get_str(mk)), value);
            }
            yyjson_mut_obj_add_val(doc, root, key.c_str(), obj);
        } else {
            // A url, body, headers or auth of an unexpected type also ends up here and is copied
            // unchanged.
            yyjson_mut_obj_add(root, yyjson_mut_strcpy(doc, key.c_str()), yyjson_val_mut_copy(doc, v));
        }
    }
    add_run_keys(doc, root, options);
    out.json = finish(doc, root);
    return out;
}

std::string script_request_json(yyjson_val *request, yyjson_val *auth) {
    MutDoc holder(new_doc());
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    yyjson_val *url = yyjson_is_str(request) ? request : yyjson_obj_get(request, "url");
    if (yyjson_is_obj(url)) {
        yyjson_mut_val *copy = yyjson_val_mut_copy(doc, url);
        // An object without "raw" gets one built from its parts, so scripts find the text form in
        // either case. The addition goes to the copy, and the source stays untouched.
        if (!yyjson_obj_get(url, "raw")) {
            std::string raw = url_from_parts(url);
            yyjson_mut_obj_add(copy, yyjson_mut_str(doc, "raw"), yyjson_mut_strncpy(doc, raw.data(), raw.size()));
        }
        yyjson_mut_obj_add_val(doc, root, "url", copy);
    } else {
        // A URL string becomes its parts, as the Postman SDK reads it.
        std::string raw = str_of(url);
        yyjson_mut_val *u = yyjson_mut_obj(doc);
        add_str(doc, u, "raw", raw);
        // The pieces are cut off in a fixed order: fragment, query, scheme, then authority and
        // path. A "?" after "#" belongs to the fragment, and a "/" or "://" in the query must not
        // be taken for path or scheme. For u:p@host:8080/a/b?x=1&y#top this gives hash top, query
        // x=1&y, authority u:p@host:8080 and path a/b.
        std::string rest = raw;
        size_t hash_at = rest.find('#');
        std::string hash;
        bool has_hash = hash_at != std::string::npos;
        if (has_hash) {
            hash = rest.substr(hash_at + 1);
            rest.erase(hash_at);
        }
        std::string query;
        size_t q = rest.find('?');
        bool has_query = q != std::string::npos;
        if (has_query) {
            query = rest.substr(q + 1);
            rest.erase(q);
        }
        size_t scheme = rest.find("://");
        if (scheme != std::string::npos) {
            add_str(doc, u, "protocol", rest.substr(0, scheme));
            rest.erase(0, scheme + 3);
        }
        size_t slash = rest.find('/');
        // With no slash, the count is npos and the whole rest is the authority.
        std::string authority = rest.substr(0, slash);
        // Searching for the last "@" keeps an earlier one inside the user info, and the first
        // colon there ends the user, so a password may contain both characters.
        size_t at = authority.rfind('@');
        if (at != std::string::npos) {
            std::string info = authority.substr(0, at);
            authority.erase(0, at + 1);
            yyjson_mut_val *a = yyjson_mut_obj_add_obj(doc, u, "auth");
            size_t colon = info.find(':');
            add_str(doc, a, "user", info.substr(0, colon));
            if (colon != std::string::npos) add_str(doc, a, "password", info.substr(colon + 1));
        }
        size_t colon = authority.rfind(':');
        // The last colon starts a port only if no "]" or "}}" follows it. In [::1] it lies inside
        // the IPv6 brackets and in {{a:b}} inside a placeholder, so the host stays whole;
        // [::1]:8080 still yields port 8080.
        if (colon != std::string::npos && authority.find(']', colon) == std::string::npos &&
            authority.find("}}", colon) == std::string::npos) {
            add_str(doc, u, "port", authority.substr(colon + 1));
            authority.erase(colon);
        }
        yyjson_mut_val *host = yyjson_mut_obj_add_arr(doc, u, "host");
        // The host becomes an array with one item, not split at its dots; joining it with dots
        // gives back the same text.
        yyjson_mut_arr_add_strncpy(doc, host, authority.data(), authority.size());
        if (slash != std::string::npos) {
            yyjson_mut_val *path = yyjson_mut_obj_add_arr(doc, u, "path");
            std::string p = rest.substr(slash + 1);
            size_t start = 0;
            for (;;) {
                size_t next = p.find('/', start);
                // Empty segments are kept, so a/ splits into "a" and "", and joining them restores
                // the trailing slash.
                std::string seg = p.substr(start, next == std::string::npos ? std::string::npos : next - start);
                yyjson_mut_arr_add_strncpy(doc, path, seg.data(), seg.size());
                if (next == std::string::npos) break;
                start = next + 1;
            }
        }
        if (has_query) {
            yyjson_mut_val *list = yyjson_mut_obj_add_arr(doc, u, "query");
            size_t start = 0;
            // The test includes equality so that an empty last pair is kept: x=1& yields a second
            // item with an empty key, and a bare "?" yields one such item.
            while (start <= query.size()) {
                size_t amp = query.find('&', start);
                std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
                yyjson_mut_val *p = yyjson_mut_arr_add_obj(doc, list);
                size_t eq = pair.find('=');
                add_str(doc, p, "key", pair.substr(0, eq));
                // Null marks a key without an equals sign, as query_text expects: y gets null and
                // y= gets an empty string, so the two forms stay distinct.
                if (eq == std::string::npos)
                    yyjson_mut_obj_add_null(doc, p, "value");
                else
                    add_str(doc, p, "value", pair.substr(eq + 1));
                if (amp == std::string::npos) break;
                start = amp + 1;
            }
        }
        if (has_hash) add_str(doc, u, "hash", hash);
        yyjson_mut_obj_add_val(doc, root, "url", u);
    }
    std::string method = upper(str_member(request, "method", "GET"));
    add_str(doc, root, "method", method.empty() ? "GET" : method);
    yyjson_val *header = yyjson_obj_get(request, "header");
    // Scripts get an array here in any case; a header member that is missing or not an array
    // becomes an empty one.
    yyjson_mut_obj_add_val(doc, root, "header",
                           yyjson_is_arr(header) ? yyjson_val_mut_copy(doc, header) : yyjson_mut_arr(doc));
    if (yyjson_val *body = yyjson_obj_get(request, "body")) yyjson_mut_obj_add_val(doc, root, "body", yyjson_val_mut_copy(doc, body));
    if (auth) yyjson_mut_obj_add_val(doc, root, "auth", yyjson_val_mut_copy(doc, auth));
    if (yyjson_val *d = yyjson_obj_get(request, "description")) yyjson_mut_obj_add_val(doc, root, "description", yyjson_val_mut_copy(doc, d));
    return finish(doc, root);
}

}  // namespace runner
