// A growable text through the allocation seam, for texts built piece by
// piece (a URL from its parts, a body from its fields).
#ifndef AC_TEXT_BUF_H
#define AC_TEXT_BUF_H

#include <cstddef>
#include <cstring>

#include <yyjson.h>

#include "alloc.h"

namespace ac {

// Once an append fails the text stays failed, so a caller checks once at
// the end.
class TextBuf {
public:
    TextBuf() = default;
    TextBuf(const TextBuf &) = delete;
    TextBuf &operator=(const TextBuf &) = delete;
    ~TextBuf() { mem_free(data_); }

    void put(const char *text, size_t n) {
        if (failed_ || n == 0) return;
        if (len_ + n + 1 > cap_) {
            size_t want = cap_ ? cap_ : 64;
            while (want < len_ + n + 1) want *= 2;
            char *bigger = static_cast<char *>(mem_realloc(data_, want));
            if (!bigger) {
                failed_ = true;
                return;
            }
            data_ = bigger;
            cap_ = want;
        }
        std::memcpy(data_ + len_, text, n);
        len_ += n;
        data_[len_] = '\0';
    }
    void put(const char *text) { put(text, std::strlen(text)); }
    void put(yyjson_val *str) { put(yyjson_get_str(str), yyjson_get_len(str)); }
    void put(char c) { put(&c, 1); }

    void fail() { failed_ = true; }
    bool failed() const { return failed_; }
    size_t len() const { return len_; }
    const char *data() const { return data_ ? data_ : ""; }

private:
    char *data_ = nullptr;
    size_t len_ = 0;
    size_t cap_ = 0;
    bool failed_ = false;
};

}  // namespace ac

#endif
