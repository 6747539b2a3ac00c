// Internal side of the file operations: reading a regular file whole with a
// size bound, the privacy test of the storage directory, and the seam through
// which the reliability build fails a file sync.
#ifndef AC_PLATFORM_H
#define AC_PLATFORM_H

#include <cstddef>

#include "alloc.h"

namespace ac {

enum class ReadOutcome {
    ok,
    missing,     // nothing at the path
    unreadable,  // not a regular file, no access, larger than the bound, or a read error
    no_memory,
};

// Reads the regular file at path whole into out (NUL-terminated, its byte
// count in len). Never blocks on a FIFO, device or socket: those are
// unreadable, as is a file larger than max_size bytes.
ReadOutcome read_regular_file(const char *path, size_t max_size, MemPtr &out, size_t &len);

// Replaces the file at path as ac_write_file_atomic() does. durable false
// leaves out the syncs of the new file and of its directory: the rename
// still makes a killed or failed write leave the old file whole, but the
// data reaches the disk when the kernel writes it back (see history.cpp).
int write_file_atomic(const char *path, const void *data, size_t len, bool durable);

// Whether what is at path (followed if it is a link; a link itself must be
// ours too) belongs to this user or to root and is writable by nobody else.
// Sets exists to whether anything is there; a missing path is private.
bool path_is_private(const char *path, bool &exists);

// Reliability builds only (APICLIENT_TEST_HOOKS; defined nowhere else): the
// sync of a temporary file that comes n syncs from now fails with EIO (1 =
// the next one); 0 turns failing off.
void fsync_fail_at(int n);

}  // namespace ac

#endif
