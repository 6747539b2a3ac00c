// newman's list of client certificates (--ssl-client-cert-list): a JSON
// array of {name, matches: [URL match patterns], key: {src}, cert: {src},
// passphrase, pfx: {src}}; an https request is sent with the first entry one
// of whose patterns matches its URL, by postman-collection's rules.
#ifndef APICLIENT_RUNNER_CLIENT_CERTS_H
#define APICLIENT_RUNNER_CLIENT_CERTS_H

#include <string>
#include <vector>

namespace runner {

// Whether url matches a URL match pattern: "<all_urls>", or
// "SCHEMES://HOST[:PORT]/PATH" with SCHEMES "*" or http, https, file, ftp
// joined by "+", HOST "*", "*.suffix" (the suffix itself too) or a name,
// PORT "*" or digits (none: the scheme's default), and PATH a glob over the
// URL's path ("?" one character, the first "*" any run of them; a later "*"
// repeats the character before it, as in the regular expression
// postman-collection makes). An invalid pattern matches nothing.
bool url_matches_pattern(const std::string &pattern, const std::string &url);

struct ClientCert {
    std::string name;
    std::vector<std::string> matches;
    // The files as read from the working directory ("" when not given);
    // a file that is missing or refused is "" with a warning in problems.
    std::string cert, key, pfx, passphrase;
    std::vector<std::string> problems;
};

class ClientCertList {
public:
    ClientCertList() = default;
    // Reads the list file; relative file paths against file_dir, and with
    // file_root only files inside it. Throws RunError for a file that is not
    // a JSON array of objects.
    ClientCertList(const std::string &path, const std::string &file_dir, const std::string &file_root);
    // The first entry that applies to url (an https URL one of whose
    // patterns matches), nullptr when none does.
    const ClientCert *pick(const std::string &url) const;
    bool empty() const { return entries_.empty(); }

private:
    std::vector<ClientCert> entries_;
};

}  // namespace runner

#endif
