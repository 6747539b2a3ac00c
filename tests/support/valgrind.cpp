// Telling a run under valgrind by its preloaded library.
#include "valgrind.h"

#include <cstdlib>
#include <cstring>

namespace testsupport {

bool under_valgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload && std::strstr(preload, "vgpreload");
}

}  // namespace testsupport
