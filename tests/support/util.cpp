#include "util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "apiclient.h"

namespace testsupport {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "apiclient-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may leave a read-only directory behind; make it removable.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> TempDir::entries() const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::string &path, const std::string &text) {
    // Created owner-only whatever the umask, as the library's own files are:
    // the library refuses a history file that group or others may write.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

std::string postman_schema_problems(const std::vector<std::string> &files) {
    std::string cmd = std::string("python3 '") + APICLIENT_SOURCE_DIR "/tests/validate_postman.py' '" +
                      APICLIENT_SHARED_DATA_DIR "/postman-collection-v2.1.0.schema.json'";
    for (const auto &f : files) cmd += " '" + f + "'";
    cmd += " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "could not run " + cmd;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (status != 0 && out.empty()) out = "validator failed with status " + std::to_string(status);
    return status == 0 ? std::string() : out;
}

Json::Json(const std::string &text) {
    yyjson_read_err err{};
    doc = yyjson_read_opts(const_cast<char *>(text.data()), text.size(), 0, nullptr, &err);
    EXPECT_NE(doc, nullptr) << "not JSON (" << (err.msg ? err.msg : "?") << " at " << err.pos << "): " << text;
}

Json::~Json() { yyjson_doc_free(doc); }

std::string Json::str(const char *pointer) const {
    yyjson_val *v = doc ? at(pointer) : nullptr;
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : "<missing>";
}

void expect_empty_response() {
    EXPECT_STREQ(api_response_body(), "");
    EXPECT_STREQ(api_response_headers_json(), "{}");
    EXPECT_EQ(api_response_status(), 0);
    EXPECT_STREQ(api_response_time_json(), "{}");
}

void LibraryTest::SetUp() { api_cleanup(); }
void LibraryTest::TearDown() { api_cleanup(); }

}  // namespace testsupport
