// From a collection's request to the library's request object.
#include "wire.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <strings.h>
#include <unistd.h>

#include "http_text.h"

namespace runner {
namespace {

// Turns collection requests into JSON texts, each built in a yyjson document of its own and
// returned as a string. For the two wire paths, the request is first translated or copied into the
// root object with its placeholders substituted through the caller's Resolver, and the run's
// options are added last, just before serializing. Postman requests leave the translation to the
// postman namespace, while native entries are copied here member by member. The script path takes
// neither a Resolver nor run options, so placeholders in its output stay as written.
std::string upper(std::string s) {
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Copies by length, so a NUL inside the JSON string is kept; a null or non-string value gives an
// empty string.
std::string str_of(yyjson_val *v) { return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : ""; }

// An option that is off, zero or empty writes no key; local_files is the reverse and is written
// only when off, as 0.
void add_run_keys(yyjson_mut_doc *doc, yyjson_mut_val *root, const WireOptions &o) {
    if (o.cookies) yyjson_mut_obj_add_int(doc, root, "cookies", 1);
    if (o.keep_alive) yyjson_mut_obj_add_int(doc, root, "keep_alive", 1);
    if (o.timeout_ms > 0) {
        // Whole seconds go out as timeout_s and anything else as timeout_ms: 3000 gives timeout_s
        // 3, 2500 gives timeout_ms 2500. Only one of the two is written.
        if (o.timeout_ms % 1000 == 0)
            yyjson_mut_obj_add_int(doc, root, "timeout_s", o.timeout_ms / 1000);
        else
            yyjson_mut_obj_add_int(doc, root, "timeout_ms", o.timeout_ms);
    }
    if (o.insecure) yyjson_mut_obj_add_int(doc, root, "insecure", 1);
    if (!o.ca_file.empty()) util::add_string(doc, root, "ca_file", o.ca_file);
    if (!o.client_cert.empty()) util::add_string(doc, root, "client_cert", o.client_cert);
    if (!o.client_key.empty()) util::add_string(doc, root, "client_key", o.client_key);
    if (!o.ca_path.empty()) util::add_string(doc, root, "ca_path", o.ca_path);
    if (!o.client_key_password.empty()) util::add_string(doc, root, "client_key_password", o.client_key_password);
    // yyjson's add functions append without looking for an equal key, so an entry's own values
    // have to go first. They are removed even when the run sets none, so an entry cannot choose
    // its own file directory.
    for (const char *key : {"file_dir", "file_root", "local_files"}) yyjson_mut_obj_remove_str(root, key);
    if (!o.file_dir.empty()) util::add_string(doc, root, "file_dir", o.file_dir);
    if (!o.file_root.empty()) util::add_string(doc, root, "file_root", o.file_root);
    if (!o.local_files) yyjson_mut_obj_add_int(doc, root, "local_files", 0);
}

std::string finish(yyjson_mut_doc *doc, yyjson_mut_val *root) {
    yyjson_mut_doc_set_root(doc, root);
    return util::write_json(root);
}

// The caller owns the document and hands it straight to a util::MutDoc; a failed allocation
// throws, so no caller tests for null.
yyjson_mut_doc *new_doc() {
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (!doc) throw std::bad_alloc();
    return doc;
}

// Whether the file exists to be read, a relative path taken from dir as the
// library takes it; whether the library may read it is the library's say.
bool readable(const char *path, const std::string &dir) {
    if (!path || !*path) return false;
    // With dir "/data", "a.txt" is tested as "/data/a.txt" and "/tmp/a.txt" as it is; with an
    // empty dir, a relative path is tested against the process's working directory.
    std::string full = path[0] == '/' || dir.empty() ? std::string(path) : dir + "/" + path;
    return access(full.c_str(), R_OK) == 0;
}

// A body file or form-data file that cannot be read is left out with a
// warning, as newman sends the request without it: the part goes, and a body
// with no part left (or a missing body file) is no body.
void drop_missing_files(yyjson_mut_val *root, const std::string &dir, std::vector<std::string> &warnings) {
    yyjson_mut_val *file = yyjson_mut_obj_get(root, "body_file");
    if (file && !readable(yyjson_mut_get_str(file), dir)) {
        warnings.push_back(std::string("body file load error: cannot read '") + yyjson_mut_get_str(file) +
                           "'; the request goes without a body");
        yyjson_mut_obj_remove_key(root, "body_file");
        yyjson_mut_obj_remove_key(root, "body_type");
    }
    yyjson_mut_val *parts = yyjson_mut_obj_get(root, "parts");
    if (!yyjson_mut_is_arr(parts)) return;
    // Runs from the last part to the first, because a removal shifts the parts behind it: dropping
    // part 1 of 3 moves part 2, already checked, and leaves part 0 in place. Warnings therefore
    // come in reverse order of the parts.
    for (size_t i = yyjson_mut_arr_size(parts); i-- > 0;) {
        yyjson_mut_val *part = yyjson_mut_arr_get(parts, i);
        yyjson_mut_val *path = yyjson_mut_obj_get(part, "file");
        // A part without "file" is a plain field and stays.
        if (!path || readable(yyjson_mut_get_str(path), dir)) continue;
        yyjson_mut_val *name = yyjson_mut_obj_get(part, "name");
        warnings.push_back(std::string("form param '") + (name ? yyjson_mut_get_str(name) : "") +
                           "', file load error: cannot read '" + yyjson_mut_get_str(path) +
                           "'; the request goes without it");
        yyjson_mut_arr_remove(parts, i);
    }
    // Also true for an array that was empty from the start.
    if (yyjson_mut_arr_size(parts) == 0) {
        yyjson_mut_obj_remove_key(root, "parts");
        yyjson_mut_obj_remove_key(root, "body_type");
    }
}

}  // namespace

std::string postman_url_text(yyjson_val *url) { return postman::url_text(url); }

WireRequest wire_postman(yyjson_val *request, yyjson_val *auth, const Behavior &behavior, Resolver &r,
                         const WireOptions &options, yyjson_val *url_source) {
    util::MutDoc holder(new_doc());
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    if (!root) throw std::bad_alloc();
    // Holds the caller's Resolver by reference, so names left unresolved here show up in its
    // unresolved() and repeated().
    postman::Substitute substitute = [&r](const std::string &text) { return r.substitute(text); };
    postman::Translation t = postman::translate(doc, root, request, auth, behavior, &substitute, false, url_source);
    WireRequest out;
    out.method = t.method;
    out.written_url = mask_url_password(t.written_url);
    out.sent_url = t.url;
    // Works on what translate() has put in root, so it must come after it. Relative paths are
    // tried against file_dir, or against file_root when that is empty; with local files off, the
    // disk is not looked at.
    if (options.local_files && options.skip_missing_files)
        drop_missing_files(root, options.file_dir.empty() ? options.file_root : options.file_dir, out.warnings);
    // Changes for this one request go into a copy, so they do not carry over to the next request
    // of the run.
    WireOptions o = options;
    // Only 0 has an effect: another value does not switch checking back on when the run itself is
    // insecure.
    if (behavior.strict_ssl == 0) o.insecure = true;
    // Picked by the resolved URL, so a host that came from a placeholder can match. Certificate,
    // key and passphrase are replaced together, even by empty texts, so the run's key is never
    // paired with an entry's certificate.
    if (const ClientCert *c = o.client_certs ? o.client_certs->pick(t.url) : nullptr) {
        o.client_cert = c->cert;
        o.client_key = c->key;
        o.client_key_password = c->passphrase;
        for (const std::string &p : c->problems) out.warnings.push_back(p);
    }
    add_run_keys(doc, root, o);
    out.json = finish(doc, root);
    return out;
}

WireRequest wire_native(yyjson_val *entry, Resolver &r, const WireOptions &options) {
    util::MutDoc holder(new_doc());
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    WireRequest out;
    out.written_url = mask_url_password(util::str_member(entry, "url"));
    out.method = upper(util::str_member(entry, "method", "GET"));
    if (out.method.empty()) out.method = "GET";
    yyjson_obj_iter it = yyjson_obj_iter_with(entry);
    for (yyjson_val *k; (k = yyjson_obj_iter_next(&it));) {
        std::string key = yyjson_get_str(k);
        yyjson_val *v = yyjson_obj_iter_get_val(k);
        if (key == "folder" || key == "name") continue;
        // A body that is not a string, such as a JSON object, falls to the last branch and is
        // copied with its placeholders unsubstituted.
        if ((key == "url" || key == "body") && yyjson_is_str(v)) {
            std::string text = r.substitute(str_of(v));
            if (key == "url") out.sent_url = text;
            util::add_string(doc, root, key, text);
        } else if ((key == "headers" || key == "auth") && yyjson_is_obj(v)) {
            yyjson_mut_val *obj = yyjson_mut_obj(doc);
            yyjson_obj_iter members = yyjson_obj_iter_with(v);
            for (yyjson_val *mk; (mk = yyjson_obj_iter_next(&members));) {
                yyjson_val *mv = yyjson_obj_iter_get_val(mk);
                // Substitutes only strings directly inside the object; numbers, nested values and
                // the auth "type" are copied as written, and so are member names.
                yyjson_mut_val *value = yyjson_is_str(mv) && !(key == "auth" && std::string(yyjson_get_str(mk)) == "type")
                                            ? yyjson_mut_strcpy(doc, r.substitute(str_of(mv)).c_str())
                                            : yyjson_val_mut_copy(doc, mv);
                yyjson_mut_obj_add(obj, yyjson_mut_strcpy(doc, yyjson_get_str(mk)), value);
            }
            // The key is copied: key is the loop's own text.
            yyjson_mut_obj_add(root, yyjson_mut_strncpy(doc, key.data(), key.size()), obj);
        } else {
            yyjson_mut_obj_add(root, yyjson_mut_strcpy(doc, key.c_str()), yyjson_val_mut_copy(doc, v));
        }
    }
    // Has to follow the loop, since the file keys it removes may be ones the loop has just copied.
    add_run_keys(doc, root, options);
    out.json = finish(doc, root);
    return out;
}

std::string script_request_json(yyjson_val *request, yyjson_val *auth) {
    util::MutDoc holder(new_doc());
    yyjson_mut_doc *doc = holder.get();
    yyjson_mut_val *root = yyjson_mut_obj(doc);
    // For a request that is only a URL string, the member lookups below find nothing: the result
    // has method GET, an empty header array and no body.
    yyjson_val *url = yyjson_is_str(request) ? request : yyjson_obj_get(request, "url");
    if (yyjson_is_obj(url)) {
        yyjson_mut_val *copy = yyjson_val_mut_copy(doc, url);
        // A "raw" that the collection wrote is kept, even where the parts say something else.
        if (!yyjson_obj_get(url, "raw")) {
            std::string raw = postman::url_text(url);
            yyjson_mut_obj_add(copy, yyjson_mut_str(doc, "raw"), yyjson_mut_strncpy(doc, raw.data(), raw.size()));
        }
        yyjson_mut_obj_add_val(doc, root, "url", copy);
    } else {
        // A URL string stays one: the sandbox reads it into its parts.
        util::add_string(doc, root, "url", str_of(url));
    }
    std::string method = upper(util::str_member(request, "method", "GET"));
    util::add_string(doc, root, "method", method.empty() ? "GET" : method);
    yyjson_val *header = yyjson_obj_get(request, "header");
    // Scripts get an array in every case; a missing header, or one written as a string, becomes an
    // empty one.
    yyjson_mut_obj_add_val(doc, root, "header",
                           yyjson_is_arr(header) ? yyjson_val_mut_copy(doc, header) : yyjson_mut_arr(doc));
    if (yyjson_val *body = yyjson_obj_get(request, "body")) yyjson_mut_obj_add_val(doc, root, "body", yyjson_val_mut_copy(doc, body));
    // Taken from the argument alone: with a null auth the key is left out, even if the request has
    // an "auth" member of its own.
    if (auth) yyjson_mut_obj_add_val(doc, root, "auth", yyjson_val_mut_copy(doc, auth));
    if (yyjson_val *d = yyjson_obj_get(request, "description")) yyjson_mut_obj_add_val(doc, root, "description", yyjson_val_mut_copy(doc, d));
    return finish(doc, root);
}

}  // namespace runner
