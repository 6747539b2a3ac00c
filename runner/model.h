// The model of a collection run: a Postman v2.1 collection read straight
// from its file (folders and requests with their events, auth, variables and
// protocolProfileBehavior), or the library's own collection file.
#ifndef APICLIENT_RUNNER_MODEL_H
#define APICLIENT_RUNNER_MODEL_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "json_doc.h"
#include "packed_text.h"

namespace runner {

// One folder or request. What a request sends is kept as its minified JSON
// text, compressed, and parsed when it runs, so that a run holds neither the
// file nor its whole parse.
struct Node {
    std::string name;
    std::string id;
    bool folder = false;
    int parent = -1;  // index in Collection::nodes; -1 for the root
    std::vector<int> children;
    // Sources of the "prerequest" and "test" events, in file order, empty
    // ones too (each counts as a script run); requests with the same script
    // share one copy of it.
    std::vector<std::shared_ptr<const std::string>> prerequest;
    std::vector<std::shared_ptr<const std::string>> test;
    PackedText request;  // a request: the Postman request (object or URL string) or a native entry, as JSON text
    util::Doc auth;             // a folder or the collection: its own auth; none: the parent's applies
    util::Doc behavior;         // protocolProfileBehavior, when given
};

// Whether a script source has anything to run.
inline bool blank_script(const std::string &source) {
    return source.find_first_not_of(" \t\r\n") == std::string::npos;
}

struct Collection {
    bool postman = true;  // false: the library's own collection file, no scripts, judged by status
    std::string name;
    std::string id;
    std::vector<Node> nodes;  // nodes[0] is the collection itself
    std::vector<std::pair<std::string, std::string>> variables;  // collection variables, JSON text values
};

// The auth object a folder, collection or request gives for itself: null
// when it has none or says "inherit" (the parent's then applies).
yyjson_val *own_auth(yyjson_val *holder);

// Reads a Postman collection ("info" and/or "item") or a collection file
// ("version" / "requests" or a bare array). Throws RunError.
Collection load_collection(const std::string &path);

// The folder path of a node ("A/B"), "" for a top-level request.
std::string folder_path(const Collection &c, int node);

// Requests under the folders named (by name at any depth, or by a slash
// path from the top), in collection order; every request when none is named.
// Throws RunError naming a folder that matches nothing.
std::vector<int> select_requests(const Collection &c, const std::vector<std::string> &folders);

// Parsed variable list ([{"key","value","disabled"}]) as JSON text values.
std::vector<std::pair<std::string, std::string>> read_variable_list(yyjson_val *list);

}  // namespace runner

#endif
