// The environment store as the library's own units use it.
#ifndef AC_ENV_H
#define AC_ENV_H

#include <cstddef>

namespace ac {

// What the placeholders of one text may add to it.
constexpr size_t kMaxExpansion = size_t{64} << 20;

// ac_env_substitute() for the units of an exported call: a text whose
// placeholders would add more than kMaxExpansion bytes to it throws Refusal
// ("variable 'NAME' expands the text past 64 MiB", the variable whose value
// crossed the bound), which c_boundary() turns into the call's message.
char *env_substitute(const char *text);

}  // namespace ac

#endif
