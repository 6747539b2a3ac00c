// Shared pieces of the fuzz targets: a failing check that stops the run with
// the input's verdict, a scratch directory, input splitting and JSON reading.
#ifndef AC_FUZZ_UTIL_H
#define AC_FUZZ_UTIL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <yyjson.h>

namespace fuzz {

// Prints what went wrong and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char *file, int line, const char *what, const std::string &detail);

#define FUZZ_CHECK(cond, detail)                                               \
    do {                                                                       \
        if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond, (detail));        \
    } while (0)

// A directory of this process for the files the targets read and write;
// removed at exit.
const std::string &scratch_dir();
std::string scratch_file(const std::string &name);

// Writes bytes to path, replacing it; aborts when that fails.
void put_file(const std::string &path, const std::string &bytes);

// Splits input at the first occurrence of sep: head before it, tail after.
// Without sep the whole input is the head and has_tail is false.
struct Split {
    std::string head;
    std::string tail;
    bool has_tail = false;
};
Split split(const uint8_t *data, size_t size, const std::string &sep);

// Strict read, as the library reads; nullptr when the text does not parse.
yyjson_doc *read_json(const std::string &text);

// Minified text of a value (nullptr gives "").
std::string write_json(yyjson_val *val);

// The text as a host's C string holds it: up to its first NUL byte.
inline std::string c_text(const std::string &s) { return std::string(s.c_str()); }

}  // namespace fuzz

#endif
