#include "util.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool file_exists(const std::string &path) { return std::filesystem::exists(path); }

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

void LibraryTest::SetUp() { api_cleanup(); }
void LibraryTest::TearDown() { api_cleanup(); }

}  // namespace testsupport
