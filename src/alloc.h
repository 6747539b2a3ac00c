// The one seam through which the library allocates memory.
//
// Every heap block of the library comes from here, and every yyjson document
// is made with json_alc(), so that a test build can fail the Nth allocation
// and prove that each out-of-memory path is handled. Blocks are plain malloc
// blocks: a host may release the ones it is handed with free().
#ifndef AC_ALLOC_H
#define AC_ALLOC_H

#include <cstddef>
#include <memory>

#include <yyjson.h>

namespace ac {

void *mem_alloc(size_t size);
void *mem_realloc(void *ptr, size_t size);
void mem_free(void *ptr);
// Heap copy of the first len bytes of text, NUL-terminated; nullptr on failure.
char *mem_strndup(const char *text, size_t len);
// Heap copy of a NUL-terminated text (nullptr gives nullptr).
char *mem_strdup(const char *text);

// Copies len bytes of text and a NUL into a result buffer that is reused from
// call to call. When they do not fit in its cap bytes, the old buffer is freed
// and one of len + 1024 bytes takes its place; after a failed allocation there
// is no buffer and cap is 0, so a later call allocates again. Returns the
// buffer, or nullptr when it could not be had.
char *store_in_result_buf(char *&buf, size_t &cap, const char *text, size_t len);

// yyjson allocator that goes through the seam.
const yyjson_alc *json_alc();

// The failure switch of the seam, compiled into every build (one counter and
// one comparison per allocation) and set only by the tests: make the
// allocation that comes `n` allocations from now fail (1 = the very next
// one), and every later one when `sticky` is set; 0 turns failing off.
// alloc_count() returns how many allocations the seam has served so far.
void alloc_fail_at(long n, bool sticky = false);
long alloc_count();

struct MemDeleter {
    void operator()(void *p) const { mem_free(p); }
};
using MemPtr = std::unique_ptr<char, MemDeleter>;

}  // namespace ac

#endif
