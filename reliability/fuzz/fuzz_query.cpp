// The response query, over the body and the path together. The input's first
// line is the path, the rest is the response body, placed in the response
// state as a transfer would leave it. The result is compared with a model of
// the three path forms written from their description.
#include <cstdlib>
#include <cstring>
#include <string>

#include "apiclient.h"
#include "fuzz_util.h"
#include "text.h"

namespace {

// Dotted path from its first "." to a JSON Pointer of at most 510 characters.
std::string pointer_of(const std::string &dotted) {
    // Turns ".a[0].b" into "/a/0/b": a dot or an opening bracket each start a new segment, and the
    // closing bracket is dropped. Text inside brackets is copied as it stands, so a dot there does
    // not split it. Nothing is escaped, so a "~1" in the path keeps its JSON Pointer meaning.
    std::string ptr;
    size_t i = 0;
    while (i < dotted.size() && ptr.size() < 510) {
        char c = dotted[i];
        if (c == '.') {
            ptr += '/';
            ++i;
        } else if (c == '[') {
            ptr += '/';
            ++i;
            while (i < dotted.size() && dotted[i] != ']' && ptr.size() < 510) ptr += dotted[i++];
            // The inner loop also stops at the end of the path or at the length limit, so the
            // bracket may not be there to skip.
            if (i < dotted.size() && dotted[i] == ']') ++i;
        } else {
            ptr += c;
            ++i;
        }
    }
    return ptr;
}

// Lengths are compared before bytes, so a key holding a NUL is not mistaken for its shorter
// prefix. With duplicate keys the first one wins.
yyjson_val *member_named(yyjson_val *root, const std::string &name) {
    if (!yyjson_is_obj(root)) return nullptr;
    yyjson_obj_iter it = yyjson_obj_iter_with(root);
    while (yyjson_val *key = yyjson_obj_iter_next(&it))
        if (yyjson_get_len(key) == name.size() && std::memcmp(yyjson_get_str(key), name.data(), name.size()) == 0)
            return yyjson_obj_iter_get_val(key);
    return nullptr;
}

void set_body(const std::string &body) {
    std::free(g_response_body);
    // The extra byte holds the terminator, which the capacity counts and the length does not; an
    // empty body still gets a one-byte buffer.
    g_response_body = static_cast<char *>(std::malloc(body.size() + 1));
    std::memcpy(g_response_body, body.data(), body.size());
    g_response_body[body.size()] = '\0';
    g_response_body_len = body.size();
    g_response_body_cap = body.size() + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Split parts = fuzz::split(data, size, "\n");
    std::string path = fuzz::c_text(parts.head);
    set_body(parts.tail);

    // A marker: a successful query must leave this message in place, which the last check
    // confirms.
    ac_set_error("earlier");
    std::string got = api_json_query(path.c_str());
    std::string err = api_last_error();

    std::string want_err;
    std::string want;
    yyjson_doc *doc = nullptr;
    // The order of these cases matters: with both path and body empty, the path message is the one
    // expected.
    if (path.empty()) {
        want_err = "api_json_query: empty path";
    } else if (parts.tail.empty() || parts.tail[0] == '\0') {
        want_err = "api_json_query: no response body to query";
    } else if (!(doc = fuzz::read_json(parts.tail))) {
        want_err = "api_json_query: response body is not valid JSON";
    } else {
        yyjson_val *root = yyjson_doc_get_root(doc);
        yyjson_val *found = nullptr;
        if (path[0] == '.' || path.compare(0, 2, "$.") == 0) {
            // For "$.a" the "$" is dropped first, leaving ".a" and so "/a".
            std::string ptr = pointer_of(path[0] == '.' ? path : path.substr(1));
            found = yyjson_ptr_getn(root, ptr.data(), ptr.size());
        } else if (path[0] == '/') {
            found = yyjson_ptr_getn(root, path.data(), path.size());
        }
        // Also the fallback when a pointer finds nothing: a plain "a.b" is never split, but looked
        // up whole as a root member.
        if (!found) found = member_named(root, path);
        if (!found) {
            want_err = "api_json_query: path '" + path + "' not found";
            want_err = want_err.substr(0, ac::utf8_cut_len(want_err.data(), want_err.size(), 2047));
        } else {
            want = fuzz::write_json(found);
            want = want.substr(0, ac::utf8_cut_len(want.data(), want.size(), 65535));
        }
    }
    // Freed only now because found points into the document; doc is still null on the early
    // failures, which yyjson_doc_free accepts.
    yyjson_doc_free(doc);

    if (!want_err.empty()) {
        FUZZ_CHECK(got.empty(), "result on failure: " + got);
        FUZZ_CHECK(err == want_err, "message '" + err + "', expected '" + want_err + "'");
    } else {
        FUZZ_CHECK(got == want, "path '" + path + "'\n got " + got + "\nwant " + want);
        FUZZ_CHECK(err == "earlier", "message on success: " + err);
    }
    return 0;
}
