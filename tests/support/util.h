// Small helpers for tests: JSON, the library's state, the Postman schema
// (with the framework-free helpers they are used with).
#ifndef TESTSUPPORT_UTIL_H
#define TESTSUPPORT_UTIL_H

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <yyjson.h>

#include "file_fixtures.h"
#include "request_builder.h"
#include "temp_dir.h"

namespace testsupport {

// Checks files against the published Postman v2.1.0 collection schema (with
// python3 and jsonschema); empty when every one is valid, else what the
// validator printed.
std::string postman_schema_problems(const std::vector<std::string> &files);

// Parses JSON text strictly; fails the current test when it does not parse.
// The document is freed with the holder.
struct Json {
    explicit Json(const std::string &text);
    ~Json();
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
    yyjson_val *root() const { return yyjson_doc_get_root(doc); }
    // Value at a JSON Pointer, or nullptr.
    yyjson_val *at(const char *pointer) const { return yyjson_doc_ptr_get(doc, pointer); }
    // String at a JSON Pointer, or "<missing>".
    std::string str(const char *pointer) const;
    // Integer at a JSON Pointer, or -1 when there is none.
    long long integer(const char *pointer) const;
    // Minified JSON text of the value at a JSON Pointer, or "<missing>".
    std::string text(const char *pointer) const;
    yyjson_doc *doc = nullptr;
};

// Expects the response state of no request: body "", headers "{}", status 0,
// timing "{}".
void expect_empty_response();

// Calls api_cleanup() before and after each test, so each starts from the
// library's state at load.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace testsupport

#endif
