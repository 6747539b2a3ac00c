// The Postman request translator of a run. The input is a Postman request
// (an object or a URL string, its own auth applying) translated with
// variables set; the request object it gives must be JSON the library
// reads (an object with a string "url", the method upper-cased as the
// translator reports it), hold no placeholder of a variable that is set
// (the method, the auth type and its parameters' names stay as written), and
// be the same on a second translation.
#include <cctype>
#include <string>

#include "fuzz_util.h"
#include "model.h"
#include "variables.h"
#include "wire.h"

namespace {

// Every text under v (names and values) has its set variables resolved.
void no_placeholder_left(yyjson_val *v, const std::string &json) {
    size_t i, n;
    yyjson_val *key, *val;
    if (yyjson_is_str(v)) {
        std::string text(yyjson_get_str(v), yyjson_get_len(v));
        for (const char *set : {"{{_1}}", "{{_2}}"})
            FUZZ_CHECK(text.find(set) == std::string::npos, std::string(set) + " left in " + json);
    } else if (yyjson_is_arr(v)) {
        yyjson_arr_foreach(v, i, n, val) no_placeholder_left(val, json);
    } else if (yyjson_is_obj(v)) {
        yyjson_obj_foreach(v, i, n, key, val) {
            no_placeholder_left(key, json);
            no_placeholder_left(val, json);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string content(reinterpret_cast<const char *>(data), size);
    yyjson_doc *doc = fuzz::read_json(content);
    if (!doc) return 0;
    yyjson_val *request = yyjson_doc_get_root(doc);
    if (!yyjson_is_obj(request) && !yyjson_is_str(request)) {
        yyjson_doc_free(doc);
        return 0;
    }
    runner::Scopes scopes;
    // Names that no case folding makes: a host is lower-cased after its
    // placeholders resolve, so "{{hosT}}" left unresolved may become "{{host}}".
    scopes.environment.set("_1", "\"h.test\"");
    scopes.collection.set("_2", "\"t0k3n\"");
    scopes.globals.set("self", "\"a{{self}}\"");
    runner::Resolver resolver(scopes, false);
    yyjson_val *auth = yyjson_is_obj(request) ? runner::own_auth(request) : nullptr;
    runner::WireRequest first = runner::wire_postman(request, auth, runner::Behavior{}, resolver, runner::WireOptions{});
    runner::WireRequest second = runner::wire_postman(request, auth, runner::Behavior{}, resolver, runner::WireOptions{});
    yyjson_val *in_body = yyjson_obj_get(request, "body");
    const char *in_mode = yyjson_is_obj(in_body) ? yyjson_get_str(yyjson_obj_get(in_body, "mode")) : nullptr;
    const bool graphql = in_mode && std::string(in_mode) == "graphql";
    yyjson_doc_free(doc);
    FUZZ_CHECK(first.json == second.json && first.method == second.method, "two translations differ");

    yyjson_doc *wire = fuzz::read_json(first.json);
    FUZZ_CHECK(wire && yyjson_is_obj(yyjson_doc_get_root(wire)), "not a JSON object: " + first.json);
    yyjson_val *root = yyjson_doc_get_root(wire);
    FUZZ_CHECK(yyjson_is_str(yyjson_obj_get(root, "url")), "no string url: " + first.json);
    yyjson_val *method = yyjson_obj_get(root, "method");
    FUZZ_CHECK(!method || (yyjson_is_str(method) &&
                           first.method == std::string(yyjson_get_str(method), yyjson_get_len(method))),
               "method: " + first.json);
    for (char ch : first.method) FUZZ_CHECK(!std::islower(static_cast<unsigned char>(ch)), "method not upper-cased");
    // The method, the auth type and the names of the auth's parameters are
    // sent as written, as newman sends them; everything else is resolved.
    size_t i, n;
    yyjson_val *key, *val, *param, *value;
    // A GraphQL body joins its variables text after resolving it, as newman
    // does: a text cut inside a placeholder can form one with the "}" that
    // closes the body, and it is sent so.
    yyjson_obj_foreach(root, i, n, key, val) {
        no_placeholder_left(key, first.json);
        if (val == method) continue;
        if (graphql && std::string(yyjson_get_str(key)) == "body") continue;
        if (std::string(yyjson_get_str(key)) != "auth" || !yyjson_is_obj(val)) {
            no_placeholder_left(val, first.json);
            continue;
        }
        // An auth parameter's value that is no string (a number, a list) is
        // carried as its JSON, as written: the library reads strings there.
        size_t k, m;
        yyjson_obj_foreach(val, k, m, param, value) if (std::string(yyjson_get_str(param)) != "type" &&
                                                          yyjson_is_str(value))
            no_placeholder_left(value, first.json);
    }
    yyjson_doc_free(wire);
    return 0;
}
