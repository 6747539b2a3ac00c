// Strings that hold credentials (tokens, secrets, signing keys, the texts
// made from them): their memory comes from the allocation seam and is zeroed
// before it is released, also when a string grows and moves.
#ifndef AC_SECRET_H
#define AC_SECRET_H

#include <cstddef>
#include <new>
#include <string>

#include "alloc.h"
#include "text.h"

namespace ac {

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    ZeroingAllocator() = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U> &) {}

    T *allocate(size_t n) {
        if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void *p = mem_alloc(n * sizeof(T));
        if (!p) throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t n) {
        secure_zero(p, n * sizeof(T));
        mem_free(p);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U> &) const { return true; }
    template <class U>
    bool operator!=(const ZeroingAllocator<U> &) const { return false; }
};

using SecretString = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

// A credential text that zeroes itself when it goes away, including a short
// text kept inside the object, where no deallocation would reach it. Texts
// are built with append, never with operator+ (whose temporaries are plain).
class Secret : public SecretString {
public:
    using SecretString::SecretString;
    Secret() = default;
    Secret(const Secret &) = default;
    Secret &operator=(const Secret &) = default;
    ~Secret() { wipe(); }

    void wipe() {
        resize(capacity());
        if (!empty()) secure_zero(&(*this)[0], size());
        clear();
    }
};

}  // namespace ac

#endif
