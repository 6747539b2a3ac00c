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

// yyjson allocator that goes through the seam.
const yyjson_alc *json_alc();

// Test builds: make the allocation that comes `n` allocations from now fail
// (1 = the very next one), and every later one when `sticky` is set; 0 turns
// failing off. Returns how many allocations the seam has served so far.
void alloc_fail_at(long n, bool sticky = false);
long alloc_count();

struct MemDeleter {
    void operator()(void *p) const { mem_free(p); }
};
using MemPtr = std::unique_ptr<char, MemDeleter>;

}  // namespace ac

#endif
