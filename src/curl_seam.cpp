// libcurl's allocations through the allocation seam, for test builds only.
#include "curl_seam.h"

#include <cstdint>
#include <cstring>

#include "alloc.h"

namespace ac {
namespace {

// Forwards libcurl's five memory callbacks to the mem_ functions, registered as one set so that
// libcurl resizes and frees each block through the allocator that made it.
void *seam_malloc(size_t size) { return mem_alloc(size); }
void seam_free(void *ptr) { mem_free(ptr); }
void *seam_realloc(void *ptr, size_t size) { return mem_realloc(ptr, size); }
char *seam_strdup(const char *text) { return mem_strdup(text); }

void *seam_calloc(size_t count, size_t size) {
    // A product that wrapped around would yield too small a block; testing size first avoids a
    // division by zero.
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void *p = mem_alloc(count * size);
    if (p) std::memset(p, 0, count * size);
    return p;
}

}  // namespace

CURLcode curl_global_init_seam(long flags) {
    return curl_global_init_mem(flags, seam_malloc, seam_free, seam_realloc, seam_strdup, seam_calloc);
}

}  // namespace ac
