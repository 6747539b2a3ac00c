// Internal side of the request history: where its file lives.
#ifndef AC_HISTORY_H
#define AC_HISTORY_H

#include <cstddef>

namespace ac {

// Writes "<dir>/history.json" into path; false when it does not fit in cap
// bytes.
bool history_path(const char *dir, char *path, size_t cap);

}  // namespace ac

#endif
