/*
 * Backs the fuzz targets with one way to fail, a per-process directory and thin wrappers over
 * yyjson. Paths come from scratch_file, which creates the directory on first use, and put_file
 * ends the run through FUZZ_CHECK when a write fails. Documents from read_json belong to the
 * caller, while write_json returns its own copy.
 */
#include "fuzz_util.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "file_fixtures.h"
#include "rel_util.h"
#include "temp_dir.h"

namespace fuzz {

void fail(const char *file, int line, const char *what, const std::string &detail) {
    std::fprintf(stderr, "\n==fuzz check failed== %s:%d: %s\n%s\n", file, line, what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

const std::string &scratch_dir() {
    // Leaked on purpose: it must outlive every target's own static state.
    static testsupport::TempDir *dir = [] {
        auto *d = new testsupport::TempDir(true);
        // This copy is constructed before the handler is registered, so at exit the handler runs
        // before the copy is destroyed.
        static std::string path = d->path();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        });
        return d;
    }();
    return dir->path();
}

std::string scratch_file(const std::string &name) { return scratch_dir() + "/" + name; }

void put_file(const std::string &path, const std::string &bytes) {
    FUZZ_CHECK(testsupport::write_text(path, bytes), "cannot write " + path);
}

Split split(const uint8_t *data, size_t size, const std::string &sep) {
    std::string all(reinterpret_cast<const char *>(data), size);
    Split out;
    size_t at = all.find(sep);
    if (at == std::string::npos) {
        out.head = all;
        return out;
    }
    out.head = all.substr(0, at);
    out.tail = all.substr(at + sep.size());
    out.has_tail = true;
    return out;
}

yyjson_doc *read_json(const std::string &text) {
    // The cast is sound because yyjson leaves its input unmodified unless in-situ reading is asked
    // for.
    return yyjson_read_opts(const_cast<char *>(text.data()), text.size(), YYJSON_READ_NOFLAG, nullptr, nullptr);
}

std::string write_json(yyjson_val *val) {
    if (!val) return "";
    size_t len = 0;
    char *text = yyjson_val_write(val, YYJSON_WRITE_NOFLAG, &len);
    if (!text) return "";
    std::string out(text, len);
    std::free(text);
    return out;
}

}  // namespace fuzz
