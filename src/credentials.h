// What a request's credentials are, so that they stay with the origin the
// request was made for: the header names that carry them, and the libcurl
// credential options that authentication set, kept to be set again or
// cleared on each redirect hop.
#ifndef AC_CREDENTIALS_H
#define AC_CREDENTIALS_H

#include <string>
#include <vector>

#include "secret.h"

namespace ac {

struct Credentials {
    // True when the request carries any credential (auth of any kind but
    // noauth, or a credential header); such a request never follows a
    // redirect from https to http.
    bool present = false;
    // Lower-case names of header lines that are not sent to another origin:
    // those auth produced and those the request object lists.
    std::vector<std::string> header_names;
    // libcurl's own credentials: CURLOPT_HTTPAUTH, CURLOPT_USERPWD and
    // CURLOPT_AWS_SIGV4 (empty when not set).
    long httpauth = 0;
    Secret userpwd;
    std::string aws_sigv4;
    // The user information of the request's URL (CURLOPT_USERNAME and
    // CURLOPT_PASSWORD), empty when it has none.
    Secret url_user, url_password;

    void add_header_name(const char *name);
    // True for a header name that carries credentials: Authorization,
    // Proxy-Authorization, Cookie, an API-key name, or one listed above.
    bool is_credential_header(const char *name, size_t len) const;
};

}  // namespace ac

#endif
