// Clock readings, the two whole-file operations through which every unit
// reaches the file system, and the privacy test of the storage directory.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"

namespace {

constexpr size_t kTempNameSize = 1088;
// What ac_read_file() takes at most: far beyond any file of the library.
constexpr size_t kReadLimit = SIZE_MAX / 2;

#ifdef APICLIENT_TEST_HOOKS
int s_fsync_fail_countdown = 0;

int sync_file(int fd) {
    if (s_fsync_fail_countdown > 0 && --s_fsync_fail_countdown == 0) {
        errno = EIO;
        return -1;
    }
    return ::fsync(fd);
}
#else
int sync_file(int fd) { return ::fsync(fd); }
#endif

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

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

// Opens the directory that holds path; -1 when it cannot be opened.
int open_parent_dir(const char *path) {
    const char *slash = std::strrchr(path, '/');
    char dir[kTempNameSize];
    if (!slash) {
        std::strcpy(dir, ".");
    } else if (slash == path) {
        std::strcpy(dir, "/");
    } else {
        size_t n = static_cast<size_t>(slash - path);
        if (n >= sizeof dir) return -1;
        std::memcpy(dir, path, n);
        dir[n] = '\0';
    }
    return ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Syncs the directory that holds path so that a completed rename survives a
// power cut. A file system that cannot sync directories is not an error.
void sync_parent_dir(const char *path) {
    Fd dir(open_parent_dir(path));
    if (dir.get() >= 0) ::fsync(dir.get());
}

// The pid in a temporary name of the target base: base ".tmp." pid "." millis,
// both decimal; 0 when name is not one.
pid_t temp_name_pid(const char *name, const char *base) {
    size_t base_len = std::strlen(base);
    if (std::strncmp(name, base, base_len) != 0 || std::strncmp(name + base_len, ".tmp.", 5) != 0) return 0;
    const char *p = name + base_len + 5;
    long long pid = 0;
    const char *digits = p;
    while (*p >= '0' && *p <= '9' && pid <= INT_MAX) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '.' || pid <= 0 || pid > INT_MAX) return 0;
    const char *millis = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    if (p == millis || *p != '\0') return 0;
    return static_cast<pid_t>(pid);
}

// Removes the temporary files of path that writers left when they were
// killed: regular files whose name carries the pid of a process that no
// longer exists. Nothing else in the directory is touched.
void remove_stale_temps(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *base = slash ? slash + 1 : path;
    if (!*base) return;
    int dir_fd = open_parent_dir(path);
    if (dir_fd < 0) return;
    DIR *dir = ::fdopendir(dir_fd);
    if (!dir) {
        ::close(dir_fd);
        return;
    }
    pid_t self = ::getpid();
    while (struct dirent *entry = ::readdir(dir)) {
        pid_t pid = temp_name_pid(entry->d_name, base);
        if (pid == 0 || pid == self) continue;
        // A pid that exists (EPERM: another user's process) is a live write.
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        ::unlinkat(dir_fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

char *read_file(const char *path, size_t *len) {
    ac::MemPtr content;
    size_t got = 0;
    if (!path || ac::read_regular_file(path, kReadLimit, content, got) != ac::ReadOutcome::ok) return nullptr;
    if (len) *len = got;
    return content.release();
}

}  // namespace

namespace ac {

int write_file_atomic(const char *path, const void *data, size_t len, bool durable) {
    if (!path || !*path || (!data && len != 0)) return 0;

    char tmp[kTempNameSize];
    int n = std::snprintf(tmp, sizeof tmp, "%s.tmp.%u.%lu", path, static_cast<unsigned>(getpid()),
                          static_cast<unsigned long>(ac_now_millis()));
    // A cut name could name the target itself or another file.
    if (n < 0 || static_cast<size_t>(n) >= sizeof tmp) return 0;

    remove_stale_temps(path);

    // Created new and private: these files carry tokens and passwords, and an
    // existing file or link at this name is never followed or reused.
    int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;

    bool ok = write_all(fd, static_cast<const char *>(data), len);
    ok = ok && (!durable || sync_file(fd) == 0);
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp, path) != 0) {
        ::unlink(tmp);
        return 0;
    }
    if (durable) sync_parent_dir(path);
    return 1;
}

ReadOutcome read_regular_file(const char *path, size_t max_size, MemPtr &out, size_t &len) {
    if (!path || !*path) return ReadOutcome::missing;
    // Non-blocking, so that opening a FIFO does not wait for a writer; only a
    // regular file is then read.
    Fd fd(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::missing : ReadOutcome::unreadable;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<unsigned long long>(st.st_size) > max_size)
        return ReadOutcome::unreadable;
    int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return ReadOutcome::unreadable;
    size_t size = static_cast<size_t>(st.st_size);
    MemPtr buf(static_cast<char *>(mem_alloc(size + 1)));
    if (!buf) return ReadOutcome::no_memory;
    // Up to the size seen at opening: a file that grows meanwhile is cut there.
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::read(fd.get(), buf.get() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ReadOutcome::unreadable;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    buf.get()[got] = '\0';
    out = std::move(buf);
    len = got;
    return ReadOutcome::ok;
}

bool path_is_private(const char *path, bool &exists) {
    exists = false;
    struct stat st;
    if (::lstat(path, &st) != 0) return true;
    exists = true;
    uid_t self = ::geteuid();
    auto owned = [self](const struct stat &s) { return s.st_uid == self || s.st_uid == 0; };
    if (S_ISLNK(st.st_mode)) {
        if (!owned(st)) return false;
        if (::stat(path, &st) != 0) return true;  // a dangling link leads nowhere
    }
    return owned(st) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

#ifdef APICLIENT_TEST_HOOKS
void fsync_fail_at(int n) { s_fsync_fail_countdown = n < 0 ? 0 : n; }
#endif

}  // namespace ac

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
    return ac::c_boundary(nullptr, 0, [&] { return ac::write_file_atomic(path, data, len, true); });
}

}  // extern "C"
