// Request objects of tests, built instead of glued from strings.
#include "request_builder.h"

#include <cstdio>

namespace testsupport {

// Iterating as unsigned char keeps UTF-8 bytes from 0x80 up positive; as signed values they would
// fall into the control-character branch.
std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string request_object(const std::string &url, const std::string &members) {
    return Request(url).raw(members).json();
}

// The object stays open here; json() adds the brace to a copy, so members may still follow.
Request::Request(const std::string &url) : members_("{\"url\":" + json_string(url)) {}

Request &Request::text(const std::string &name, const std::string &value) {
    return raw(json_string(name) + ":" + json_string(value));
}

Request &Request::number(const std::string &name, long long value) {
    return raw(json_string(name) + ":" + std::to_string(value));
}

Request &Request::raw(const std::string &members) {
    // Skipping empty text avoids a trailing comma, as when request_object gets no members.
    if (!members.empty()) members_ += "," + members;
    return *this;
}

}  // namespace testsupport
