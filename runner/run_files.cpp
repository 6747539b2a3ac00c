// Files a run reads and writes: whole reads with the reason of a failure,
// atomic replacement through the library.
#include "run_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "apiclient.h"
#include "error.h"
#include "regular_file.h"

namespace runner {

// Reports failed file access as RunError, so the callers have one exception type to handle. Reads
// go through the util readers and keep their message. Report text leaves through the sinks: FdSink
// writes at once, while ReplacingFile gathers pieces in a buffer and needs commit() as its last
// call. Spool numbers its bytes with one running offset; the file holds those below flushed_ and
// buffer_ the rest, a split that its appends, overwrites and reads all depend on.
int open_regular_file(const std::string &path) {
    try {
        return util::open_regular_file(path);
    } catch (const util::ReadError &e) {
        throw RunError(e.what());
    }
}

std::string working_directory(const std::string &dir) {
    const char *path = dir.empty() ? "." : dir.c_str();
    char *real = ::realpath(path, nullptr);
    if (!real) throw RunError("the working directory '" + std::string(path) + "': " + std::strerror(errno));
    std::string out(real);
    std::free(real);
    struct stat st {};
    // realpath also resolves a plain file, so the type is checked separately.
    if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw RunError("the working directory '" + std::string(path) + "' is not a directory");
    return out;
}

size_t read_some(int fd, const std::string &path, char *into, size_t size) {
    try {
        return util::read_some(fd, path, into, size);
    } catch (const util::ReadError &e) {
        throw RunError(e.what());
    }
}

std::string read_whole_file(const std::string &path) {
    try {
        return util::read_regular_file(path);
    } catch (const util::ReadError &e) {
        throw RunError(e.what());
    }
}

// The result views the caller's bytes, which must outlive it; a text under three bytes comes back
// as it is.
std::string_view strip_bom(std::string_view text) {
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.remove_prefix(3);
    return text;
}

void write_whole_file(const std::string &path, const std::string &text) {
    if (!ac_write_file_atomic(path.c_str(), text.data(), text.size())) throw RunError("could not write '" + path + "'");
}

namespace {

// What a spool or a replacing file holds before it writes.
constexpr size_t kWriteBuffer = 64 * 1024;

std::string reason() { return std::strerror(errno); }

// One write may take just part of the text, so the view shrinks until it is empty: 100 bytes of
// which 60 are taken leave 40. On false, errno still holds the cause for reason().
bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// "out/a.xml" gives "out", "a.xml" gives "." and "/a.xml" gives "/", where cutting at the slash
// would leave an empty name.
std::string parent_dir(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void FdSink::write(std::string_view text) {
    if (!write_all(fd_, text)) throw RunError("could not write " + name_ + ": " + reason());
}

ReplacingFile::ReplacingFile(const std::string &path) : path_(path) {
    // Beside the target, so that the rename in commit() stays within one directory.
    temp_ = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(ac_now_millis());
    // Private and new, as the library makes its own: a file or link already
    // at the name is never followed or reused.
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw RunError("could not write '" + path + "': " + reason());
}

ReplacingFile::~ReplacingFile() {
    // A descriptor still open means commit() did not get as far as closing it, so the temporary
    // goes.
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
}

void ReplacingFile::write(std::string_view text) {
    if (fd_ < 0) throw RunError("could not write '" + path_ + "': the file is closed");
    buffer_.append(text);
    if (buffer_.size() >= kWriteBuffer) flush();
}

void ReplacingFile::flush() {
    if (!write_all(fd_, buffer_)) throw RunError("could not write '" + path_ + "': " + reason());
    buffer_.clear();
}

void ReplacingFile::commit() {
    flush();
    // Synced before the rename: otherwise a crash could leave path naming a file whose bytes never
    // reached the disk.
    bool ok = ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    // From here write() refuses more text and the destructor leaves the files alone.
    fd_ = -1;
    if (!ok || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        // Taken before unlink, which may set errno itself.
        std::string why = reason();
        ::unlink(temp_.c_str());
        throw RunError("could not write '" + path_ + "': " + why);
    }
    // Syncing the directory makes the rename itself durable. The new file is already in place, so
    // a failure here is not reported.
    int dir = ::open(parent_dir(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

Spool::Spool(const std::string &dir) : dir_(dir) {
    if (dir.empty()) return;
#ifdef O_TMPFILE
    fd_ = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
#endif
    if (fd_ < 0) {
        // A file system without unnamed files: a name that goes at once.
        std::string name = dir + "/.spool.XXXXXX";
        // mkostemp writes the chosen name over the X's, and unlink needs that name; the open
        // descriptor keeps the file usable without it.
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ >= 0) ::unlink(name.c_str());
    }
    if (fd_ < 0) throw RunError("could not write a report's spool in '" + dir + "': " + reason());
}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

uint64_t Spool::append(std::string_view text) {
    // With 65,500 bytes held, appending 100 returns 65,500, then flushes because 65,600 passes the
    // 65,536 limit.
    uint64_t at = size_;
    buffer_.append(text);
    size_ += text.size();
    if (fd_ >= 0 && buffer_.size() >= kWriteBuffer) flush();
    return at;
}

void Spool::flush() {
    // In memory flushed_ stays 0, so offsets index buffer_ directly.
    if (fd_ < 0 || buffer_.empty()) return;
    if (!write_all(fd_, buffer_)) throw RunError("could not write a report's spool in '" + dir_ + "': " + reason());
    flushed_ += buffer_.size();
    buffer_.clear();
}

void Spool::overwrite(uint64_t offset, std::string_view text) {
    // The range must have been appended already: size_ is not changed here.
    if (offset >= flushed_) {
        buffer_.replace(static_cast<size_t>(offset - flushed_), text.size(), text);
        return;
    }
    // The range may begin in the file and end in the buffer; after the flush all of it is in the
    // file.
    flush();
    while (!text.empty()) {
        // pwrite leaves the file position at the end, where the next flush goes on writing.
        ssize_t n = ::pwrite(fd_, text.data(), text.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw RunError("could not write a report's spool in '" + dir_ + "': " + reason());
        text.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
}

std::string Spool::read(uint64_t offset, size_t size) {
    // A size past the end gives a shorter string here, while the file path below throws.
    if (offset >= flushed_) return buffer_.substr(static_cast<size_t>(offset - flushed_), size);
    flush();
    std::string out(size, '\0');
    size_t got = 0;
    while (got < size) {
        ssize_t n = ::pread(fd_, out.data() + got, size - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw RunError("could not read a report's spool in '" + dir_ + "': " + reason());
        got += static_cast<size_t>(n);
    }
    return out;
}

void Spool::copy_to(TextSink &out) {
    if (fd_ < 0) {
        out.write(buffer_);
        return;
    }
    flush();
    std::string chunk(kWriteBuffer * 4, '\0');
    // Pieces hold at most 256 KiB, so the whole spool is never in memory; a short read just makes
    // a smaller piece.
    for (uint64_t at = 0; at < flushed_;) {
        ssize_t n = ::pread(fd_, chunk.data(), chunk.size(), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw RunError("could not read a report's spool in '" + dir_ + "': " + reason());
        out.write(std::string_view(chunk.data(), static_cast<size_t>(n)));
        at += static_cast<uint64_t>(n);
    }
}

}  // namespace runner
