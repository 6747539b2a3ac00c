// From a collection's request to the library's request object: variables
// substituted (URL raw and parts, headers, body, auth), the auth that
// applies, newman's body rules and protocolProfileBehavior, and the run's
// own request keys (cookies, keep-alive, timeouts, TLS files).
#ifndef APICLIENT_RUNNER_WIRE_H
#define APICLIENT_RUNNER_WIRE_H

#include <cstdint>
#include <string>
#include <vector>

#include "client_certs.h"
#include "json_doc.h"
#include "postman_request.h"
#include "variables.h"

namespace runner {

struct WireOptions {
    bool cookies = true;
    bool keep_alive = true;
    int64_t timeout_ms = 0;  // 0: the library's default
    bool insecure = false;
    std::string ca_file, ca_path, client_cert, client_key, client_key_password;
    // When given, the certificate of the entry that applies to the URL (an
    // entry's problems become warnings) in place of client_cert.
    const ClientCertList *client_certs = nullptr;
    // The files a request reads: relative paths against file_dir; with
    // file_root, only inside it; none when !local_files. These keys of the
    // run replace any a collection file's entry has.
    std::string file_dir, file_root;
    bool local_files = true;
    // Files that do not exist to be read are left out (with a warning in
    // WireRequest::warnings), as newman sends the request without them.
    bool skip_missing_files = false;
};

using Behavior = postman::Behavior;

struct WireRequest {
    std::string json;         // for api_request()
    std::string method;       // upper-cased as sent
    std::string written_url;  // as written (placeholders kept), a password in it shown as ***
    std::string sent_url;     // the request object's "url": resolved, as sent
    std::vector<std::string> warnings;  // files left out that could not be read
};

// A Postman request (an object or a URL string) with the auth that applies
// (null: none); url, when given, stands for the request's own "url".
WireRequest wire_postman(yyjson_val *request, yyjson_val *auth, const Behavior &behavior, Resolver &resolver,
                         const WireOptions &options, yyjson_val *url = nullptr);
// An entry of the library's own collection file.
WireRequest wire_native(yyjson_val *entry, Resolver &resolver, const WireOptions &options);

// The Postman request object that scripts see as pm.request: "url" as the
// collection writes it (a string, or an object of parts given "raw" when it
// has none), the auth that applies in "auth".
std::string script_request_json(yyjson_val *request, yyjson_val *auth);

// The URL a Postman "url" (string or object) stands for, placeholders kept.
std::string postman_url_text(yyjson_val *url);

}  // namespace runner

#endif
