// Variables captured from responses during `apiclient run`.
//
// A capture names a variable and a path into the JSON response body; after a
// request whose response has a value at that path, the variable is set to it
// (a string without its quotes, any other value as its JSON text), so later
// requests can use it as {{name}}. Captures come from two places:
//
// - the option --capture NAME=PATH, applied after every request;
// - in a Postman collection, the post-response ("test") scripts of the
//   request, of its folders and of the collection: every statement of the form
//       pm.environment.set("NAME", pm.response.json().a.b[0]);
//   (also pm.collectionVariables / pm.globals / pm.variables, either quote
//   style, .member, ["member"] and [index] steps). Nothing else of a script
//   is run, so such a collection behaves the same here and in Postman.
#ifndef APICLIENT_CLI_CAPTURES_H
#define APICLIENT_CLI_CAPTURES_H

#include <string>
#include <vector>

#include <yyjson.h>

namespace cli {

struct Capture {
    std::string name;
    std::string path;  // a path for api_json_query()
};

// The captures that one script line (or several) declares.
std::vector<Capture> scan_script(const std::string &script);

// Captures for each request of a Postman collection, in the order in which
// the library imports its requests (depth first, folders in place), with the
// display name the import gives each (for a cross-check).
struct PostmanRequestScripts {
    std::string name;
    std::vector<Capture> captures;
};
std::vector<PostmanRequestScripts> postman_captures(yyjson_val *collection_root);

// Applies the captures to the last response; returns the names set.
std::vector<std::string> apply_captures(const std::vector<Capture> &captures);

}  // namespace cli

#endif
