// Clock readings and the two whole-file operations through which every unit
// reaches the file system.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"

namespace {

constexpr size_t kTempNameSize = 1088;

bool write_all(int fd, const char *data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Syncs the directory that holds path so that a completed rename survives a
// power cut. A file system that cannot sync directories is not an error.
void sync_parent_dir(const char *path) {
    const char *slash = std::strrchr(path, '/');
    char dir[kTempNameSize];
    if (!slash) {
        std::strcpy(dir, ".");
    } else if (slash == path) {
        std::strcpy(dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n >= sizeof dir) return;
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

int write_file_atomic(const char *path, const void *data, size_t len) {
    if (!path || !*path || (!data && len != 0)) return 0;

    char tmp[kTempNameSize];
    int n = std::snprintf(tmp, sizeof tmp, "%s.tmp.%u.%lu", path, static_cast<unsigned>(getpid()),
                          static_cast<unsigned long>(ac_now_millis()));
    // A cut name could name the target itself or another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) return 0;

    // Created new and private: these files carry tokens and passwords, and an
    // existing file or link at this name is never followed or reused.
    int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;

    bool ok = write_all(fd, static_cast<const char *>(data), len);
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp, path) != 0) {
        ::unlink(tmp);
        return 0;
    }
    sync_parent_dir(path);
    return 1;
}

char *read_file(const char *path, size_t *len) {
    if (!path || !*path) return nullptr;
    FILE *f = std::fopen(path, "rb");
    if (!f) return nullptr;
    struct stat st;
    if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fclose(f);
        return nullptr;
    }
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return nullptr;
    }
    char *buf = static_cast<char *>(ac::mem_alloc(static_cast<size_t>(size) + 1));
    if (!buf) {
        std::fclose(f);
        return nullptr;
    }
    size_t got = std::fread(buf, 1, static_cast<size_t>(size), f);
    std::fclose(f);
    buf[got] = '\0';
    if (len) *len = got;
    return buf;
}

}  // namespace

extern "C" {

int64_t ac_now_millis(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Read from the same clock as ac_now_millis(): time() may come from a coarse
// clock that lags by a tick, so a second could start there later than here.
time_t ac_now_secs(void) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

char *ac_read_file(const char *path, size_t *len) {
    return ac::c_boundary<char *>(nullptr, nullptr, [&] { return read_file(path, len); });
}

int ac_write_file_atomic(const char *path, const void *data, size_t len) {
    return ac::c_boundary(nullptr, 0, [&] { return write_file_atomic(path, data, len); });
}

}  // extern "C"
