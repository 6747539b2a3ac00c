// The allocation seam: the library's allocator, the yyjson allocator over it,
// and the failure switch that the allocation walks set.
#include "alloc.h"

#include <cstdlib>
#include <cstring>

namespace ac {
namespace {

// Routes allocations, including those yyjson makes through its allocator table, to malloc, realloc
// and free. The allocating paths first pass one shared check that counts the call and can make it
// fail on demand, as armed by alloc_fail_at.
long s_alloc_served = 0;
long s_fail_countdown = 0;  // 0: never fail
bool s_fail_sticky = false;

bool should_fail() {
    ++s_alloc_served;
    if (s_fail_countdown == 0) return false;
    // After alloc_fail_at(3), two calls count down to 1 and the third fails. A sticky switch stays
    // at 1, so later calls fail too.
    if (s_fail_countdown == 1) {
        if (!s_fail_sticky) s_fail_countdown = 0;
        return true;
    }
    --s_fail_countdown;
    return false;
}

void *alc_malloc(void *, size_t size) { return mem_alloc(size); }
void *alc_realloc(void *, void *ptr, size_t, size_t size) { return mem_realloc(ptr, size); }
void alc_free(void *, void *ptr) { mem_free(ptr); }

const yyjson_alc s_json_alc = {alc_malloc, alc_realloc, alc_free, nullptr};

}  // namespace

void *mem_alloc(size_t size) {
    if (should_fail()) return nullptr;
    // malloc(0) may return null, which callers would take for failure.
    return std::malloc(size ? size : 1);
}

void *mem_realloc(void *ptr, size_t size) {
    if (should_fail()) return nullptr;
    return std::realloc(ptr, size ? size : 1);
}

void mem_free(void *ptr) { std::free(ptr); }

char *mem_strndup(const char *text, size_t len) {
    char *copy = static_cast<char *>(mem_alloc(len + 1));
    if (!copy) return nullptr;
    if (len) std::memcpy(copy, text, len);
    copy[len] = '\0';
    return copy;
}

char *mem_strdup(const char *text) {
    if (!text) return nullptr;
    return mem_strndup(text, std::strlen(text));
}

char *store_in_result_buf(char *&buf, size_t &cap, const char *text, size_t len) {
    constexpr size_t kSlack = 1024;
    if (cap < len + 1) {
        // The old text is not needed, so freeing replaces copying; text must not point into buf.
        mem_free(buf);
        buf = static_cast<char *>(mem_alloc(len + kSlack));
        // Zeroing cap on failure keeps it matched to the null buf, so the next call allocates
        // again.
        cap = buf ? len + kSlack : 0;
        if (!buf) return nullptr;
    }
    std::memcpy(buf, text, len);
    buf[len] = '\0';
    return buf;
}

const yyjson_alc *json_alc() { return &s_json_alc; }

void alloc_fail_at(long n, bool sticky) {
    s_fail_countdown = n < 0 ? 0 : n;
    s_fail_sticky = sticky;
}

long alloc_count() { return s_alloc_served; }

}  // namespace ac
