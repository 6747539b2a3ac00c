// Files a run reads and writes: whole reads with the reason of a failure,
// atomic replacement through the library.
#ifndef APICLIENT_RUNNER_RUN_FILES_H
#define APICLIENT_RUNNER_RUN_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace runner {

// The toolkit's readers (regular_file.h) with a RunError of the same
// message: a regular file opened for reading (a FIFO, device or folder is
// refused); throws RunError("could not read '<path>': <reason>").
int open_regular_file(const std::string &path);
// Up to size bytes from fd, 0 at its end, retried after a signal; throws
// RunError("could not read '<path>': <reason>").
size_t read_some(int fd, const std::string &path, char *into, size_t size);
// The whole file; throws RunError("could not read '<path>': <reason>").
std::string read_whole_file(const std::string &path);
// The absolute path of the directory dir ("" is the current one), links
// resolved; throws RunError("the working directory '<dir>' ...") otherwise.
std::string working_directory(const std::string &dir);
// text without a leading UTF-8 byte order mark.
std::string_view strip_bom(std::string_view text);
// Replaces the file whole; throws RunError("could not write '<path>'").
void write_whole_file(const std::string &path, const std::string &text);

// Where a report's text goes, piece by piece.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void write(std::string_view text) = 0;
};

class StringSink : public TextSink {
public:
    void write(std::string_view text) override { text_.append(text); }
    std::string take() { return std::move(text_); }

private:
    std::string text_;
};

// An open descriptor (standard output), never closed here; throws RunError
// ("could not write <name>: <reason>").
class FdSink : public TextSink {
public:
    FdSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    void write(std::string_view text) override;

private:
    int fd_;
    std::string name_;
};

// A file written in pieces that appears whole or not at all: the text goes
// to a new private file beside path (<path>.tmp.<pid>.<millis>, mode 0600,
// the library's form of a temporary name) made when this is constructed,
// and commit() syncs it and renames it over path. Destroyed without a
// commit, the temporary is removed; a process killed before the commit
// leaves at most the temporary, never a part of the text at path. Throws
// RunError("could not write '<path>': <reason>").
class ReplacingFile : public TextSink {
public:
    explicit ReplacingFile(const std::string &path);
    ~ReplacingFile() override;
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;
    void write(std::string_view text) override;
    void commit();
    const std::string &path() const { return path_; }

private:
    void flush();
    std::string path_, temp_;
    int fd_ = -1;
    std::string buffer_;
};

// Text set aside while a run goes on and read back at its end, so that a
// long run's report holds none of it in memory: an unnamed file in dir
// (O_TMPFILE, or a name removed at once), gone with the process however it
// ends; with dir "", memory. Throws RunError("could not write a report's
// spool in '<dir>': <reason>").
class Spool {
public:
    explicit Spool(const std::string &dir = "");
    ~Spool();
    Spool(const Spool &) = delete;
    Spool &operator=(const Spool &) = delete;
    // Appends text; returns the offset it starts at.
    uint64_t append(std::string_view text);
    // Replaces bytes written before, at offset.
    void overwrite(uint64_t offset, std::string_view text);
    std::string read(uint64_t offset, size_t size);
    uint64_t size() const { return size_; }
    // Everything appended, in order.
    void copy_to(TextSink &out);

private:
    void flush();
    std::string dir_;
    int fd_ = -1;
    std::string buffer_;      // the bytes from flushed_ on
    uint64_t flushed_ = 0, size_ = 0;
};

}  // namespace runner

#endif
