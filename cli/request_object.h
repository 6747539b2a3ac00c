// The request object as the command-line host hands it to api_request():
// the settings that options lay over it, and placeholders the host resolves.
#ifndef APICLIENT_CLI_REQUEST_OBJECT_H
#define APICLIENT_CLI_REQUEST_OBJECT_H

#include <string>

#include <yyjson.h>

namespace cli {

// Settings given by options, each replacing the object's own member when set.
struct RequestSettings {
    double timeout_s = 0;  // 0: keep the object's own (or the library default)
    double connect_timeout_s = 0;  // 0: the library's default
    bool insecure = false;
    std::string ca_file, ca_path, client_cert, client_key, client_key_password;
    std::string cookie;  // a Cookie header added after the object's headers, when not ""
    long long max_response_bytes = -1;  // -1: the object's own (or the library's 1 GiB)
};

// Request object text ready for api_request(): {{name}} placeholders in the
// string members of "auth" resolved, plus the settings ("timeout_s", or
// "timeout_ms" for a fraction of a second; "connect_timeout_ms"; "insecure"; "ca_file", "ca_path",
// "client_cert", "client_key", "client_key_password"; "max_response_bytes"). Members api_request()
// does not read (name, folder) are passed on.
std::string prepare_request(yyjson_val *request, const RequestSettings &settings);

// The URL of a request object with its placeholders resolved.
std::string resolved_url(yyjson_val *request);

// text with the library's environment substituted.
std::string substitute(const std::string &text);

}  // namespace cli

#endif
