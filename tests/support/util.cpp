// Small helpers for tests: JSON, the library's state, the Postman schema.
#include "util.h"

#include <cstdio>
#include <cstdlib>

#include "apiclient.h"

namespace testsupport {

// Returns "" when the validator accepts all files, otherwise its output, so a test can compare
// with an empty string.
std::string postman_schema_problems(const std::vector<std::string> &files) {
    std::string cmd = std::string("python3 '") + APICLIENT_SOURCE_DIR "/tests/validate_postman.py' '" +
                      APICLIENT_SHARED_DATA_DIR "/postman-collection-v2.1.0.schema.json'";
    for (const auto &f : files) cmd += " '" + f + "'";
    // popen captures standard output only, so error messages are sent there too.
    cmd += " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "could not run " + cmd;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    // A validator that fails silently still needs some text, because an empty result means
    // success.
    if (status != 0 && out.empty()) out = "validator failed with status " + std::to_string(status);
    return status == 0 ? std::string() : out;
}

Json::Json(const std::string &text) {
    yyjson_read_err err{};
    // Without the in-situ flag yyjson does not modify its input, so casting away const is
    // harmless.
    doc = yyjson_read_opts(const_cast<char *>(text.data()), text.size(), 0, nullptr, &err);
    // EXPECT_NE lets the test continue, so doc may stay null; the accessors check for that.
    EXPECT_NE(doc, nullptr) << "not JSON (" << (err.msg ? err.msg : "?") << " at " << err.pos << "): " << text;
}

Json::~Json() { yyjson_doc_free(doc); }

std::string Json::str(const char *pointer) const {
    yyjson_val *v = doc ? at(pointer) : nullptr;
    // A value of another type gives "<missing>" as well, just like an absent one.
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : "<missing>";
}

long long Json::integer(const char *pointer) const {
    yyjson_val *v = doc ? at(pointer) : nullptr;
    // A result of -1 can also be the actual value.
    return yyjson_is_int(v) ? yyjson_get_sint(v) : -1;
}

std::string Json::text(const char *pointer) const {
    yyjson_val *v = doc ? at(pointer) : nullptr;
    if (!v) return "<missing>";
    size_t len = 0;
    char *written = yyjson_val_write(v, YYJSON_WRITE_NOFLAG, &len);
    std::string out = written ? std::string(written, len) : "<unwritable>";
    // The writer allocates with malloc by default, so the text is released with free.
    std::free(written);
    return out;
}

void expect_empty_response() {
    EXPECT_STREQ(api_response_body(), "");
    EXPECT_STREQ(api_response_headers_json(), "{}");
    EXPECT_EQ(api_response_status(), 0);
    EXPECT_STREQ(api_response_time_json(), "{}");
}

// Cleaning up beforehand too removes state left by tests that do not use this fixture.
void LibraryTest::SetUp() { api_cleanup(); }
void LibraryTest::TearDown() { api_cleanup(); }

}  // namespace testsupport
