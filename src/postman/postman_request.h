// The Postman request model, one unit compiled into both the library (its
// Postman import) and the run engine: a Postman request, with the auth and
// protocolProfileBehavior that apply to it, becomes the library's request
// object; the URL is formed from its parts as Postman forms it; the values of
// an environment or globals file are read by one rule. Variables are the
// caller's: a substitution it gives is applied to every text, none keeps the
// {{placeholders}} for the library to fill when the request is sent.
//
// Plain C++ over yyjson: it throws std::bad_alloc when memory runs out, which
// the library's boundary turns into "out of memory".
#ifndef APICLIENT_POSTMAN_REQUEST_H
#define APICLIENT_POSTMAN_REQUEST_H

#include <functional>
#include <string>

#include <yyjson.h>

namespace postman {

// The caller's variables: the text with its {{placeholders}} resolved.
using Substitute = std::function<std::string(const std::string &)>;

// protocolProfileBehavior as it applies to one request (the request's own
// keys over its folders' and the collection's).
struct Behavior {
    int follow_redirects = -1;  // -1: not given
    int max_redirects = -1;
    int strict_ssl = -1;
    bool disable_body_pruning = false;
    bool disable_url_encoding = false;  // the URL goes as resolved, not encoded
    void merge(yyjson_val *ppb);  // keys of ppb override
};

// Postman sends no body with GET, HEAD, COPY, PURGE and UNLOCK unless
// disableBodyPruning says so.
bool body_pruned(const std::string &method, const Behavior &behavior);

// The method as sent: upper-cased, GET when missing or empty.
std::string method_of(yyjson_val *request);

// A value as text: a string as it is, null (or nothing) as "", any other
// value as its JSON text.
std::string value_text(yyjson_val *value);

// A variable's value as a placeholder gives it, JavaScript's String(value):
// a string as it is, null "null", true, numbers as JavaScript writes them
// (1.5, 1e+21, 0.30000000000000004), an array its elements joined by ","
// (null as nothing), an object "[object Object]".
std::string js_string(yyjson_val *value);

// The URL that a Postman "url" (a string, or an object of parts) stands for,
// placeholders kept: an object's parts joined as Postman joins them (its
// "raw" only when it has no parts), path segments ":name" filled from its
// variables, the "&", "#" (and "=" in a key) of its query texts encoded.
std::string url_text(yyjson_val *url);

// A URL as newman puts it on the wire: the scheme and host lower-cased, the
// path, query, user information and fragment percent-encoded by the WHATWG
// sets that newman uses (existing %XX escapes kept).
std::string encode_url(const std::string &url);

struct Translation {
    std::string method;       // as sent
    std::string written_url;  // the URL as written, placeholders kept
    std::string url;          // the request object's "url"
};

// Adds to root (an object of doc) the request object's members for a Postman
// request (an object or a URL string): "method", "url", "body" and
// "body_type" with the member the body type reads ("form", "parts",
// "body_file"), "headers", "auth" (auth: what applies, nullptr for none),
// "follow_redirects" and "max_redirects". url, when given, stands for the
// request's own. With substitute, every text is resolved and the URL encoded
// as sent (unless disableUrlEncoding says not); without, placeholders stay. complete: every member is written
// ("body" "", "body_type" "raw", "headers" {}, "auth" {} when there is
// none), as the collection file keeps its entries.
Translation translate(yyjson_mut_doc *doc, yyjson_mut_val *root, yyjson_val *request, yyjson_val *auth,
                      const Behavior &behavior, const Substitute *substitute, bool complete, yyjson_val *url = nullptr);

// Calls fn for each variable of an environment or globals file's "values"
// (or a collection's "variable") list that is switched on ("enabled" not
// false, "disabled" not true) and has a string key that is not empty (or,
// with empty_keys, any string key), with the entry itself. A key given
// twice is given twice.
void for_each_variable(yyjson_val *list,
                       const std::function<void(const std::string &, yyjson_val *, yyjson_val *)> &fn,
                       bool empty_keys = false);

}  // namespace postman

#endif
