// Request objects of tests, built instead of glued from strings.
#ifndef TESTSUPPORT_REQUEST_BUILDER_H
#define TESTSUPPORT_REQUEST_BUILDER_H

#include <string>

namespace testsupport {

// Text as a JSON string literal, quotes included: '"' and '\' escaped, other
// bytes below 0x20 as \u00XX, everything else as it is.
std::string json_string(const std::string &text);

// The request object {"url": url, <members>} as JSON text; members is JSON
// text of further members ("\"timeout_s\":1,\"method\":\"PUT\""), taken as
// it is so that a test can give any value of any type.
std::string request_object(const std::string &url, const std::string &members = "");

// A request object member by member, in the order given:
//   Request(url).number("timeout_s", 2).text("method", "PUT").json()
class Request {
public:
    explicit Request(const std::string &url);
    Request &text(const std::string &name, const std::string &value);
    Request &number(const std::string &name, long long value);
    // JSON text of one or more members, taken as it is.
    Request &raw(const std::string &members);
    std::string json() const { return members_ + "}"; }
    operator std::string() const { return json(); }

private:
    std::string members_;
};

}  // namespace testsupport

#endif
