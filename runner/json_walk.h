// A JSON file read one value at a time: objects and arrays are entered
// member by member, every other value is parsed by yyjson on its own, and
// only the part of the file around the cursor is held. A collection of many
// megabytes is read this way without its text and its whole parse in memory
// at once.
#ifndef APICLIENT_RUNNER_JSON_WALK_H
#define APICLIENT_RUNNER_JSON_WALK_H

#include <cstddef>
#include <string>
#include <vector>

#include "json_doc.h"

namespace runner {

class JsonWalk {
public:
    // Opens a regular file; a UTF-8 byte order mark at its start is skipped.
    // Throws RunError("could not read '<path>': <reason>").
    explicit JsonWalk(const std::string &path);
    ~JsonWalk();
    JsonWalk(const JsonWalk &) = delete;
    JsonWalk &operator=(const JsonWalk &) = delete;

    // The first byte of the value at the cursor, after white space; 0 at the
    // end of the file.
    char peek();
    // Enter the object or array at the cursor.
    void enter_object();
    void enter_array();
    // Moves to the next member of the object entered last and gives its
    // key; false (and the object left) after its last member.
    bool next_key(std::string &key);
    // Moves to the next element of the array entered last; false (and the
    // array left) after its last element.
    bool next_element();
    // The value at the cursor as a document of its own; the cursor moves
    // past it.
    util::Doc value();
    void skip() { value(); }
    // Nothing but white space may follow the root value.
    void finish();

    // Every failure of the text throws RunError("invalid JSON in '<path>'
    // at byte <offset>: <what>"), the offset counted after a byte order mark.
private:
    // The byte at a file offset, -1 past the end of the file.
    int byte_at(size_t offset) {
        return offset - base_ < buf_.size() ? static_cast<unsigned char>(buf_[offset - base_]) : read_up_to(offset);
    }
    int read_up_to(size_t offset);
    int next_byte();             // after white space, at the cursor
    size_t string_end(size_t start);
    size_t value_end(size_t start);
    void expect_value_at_cursor();
    // Past the separator before the next member or element of the container
    // entered last: its first byte, or -1 (and the container left) after
    // its last one.
    int next_in_container(char close, const char *expected);
    [[noreturn]] void fail(size_t offset, const char *what);

    std::string path_;
    int fd_ = -1;
    bool eof_ = false;
    std::string buf_;   // the file's bytes from base_ on
    size_t base_ = 0;   // file offset of buf_[0]
    size_t pos_ = 0;    // the cursor
    size_t keep_ = 0;   // bytes from here on stay in buf_ (the value being read)
    size_t bom_ = 0;
    struct Frame {
        bool object;
        bool first;
    };
    std::vector<Frame> frames_;
};

}  // namespace runner

#endif
