// A JSON file read one value at a time. The walk itself knows only the
// punctuation of objects and arrays and where a value ends; yyjson checks
// every value it is given, so that the file is held to RFC 8259 as a whole
// parse would hold it.
#include "json_walk.h"

#include <cstring>

#include <unistd.h>

#include "error.h"
#include "run_files.h"

namespace runner {
namespace {

constexpr size_t kChunk = 64 * 1024;

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where a number, true, false or null ends.
bool ends_scalar(int c) {
    return c < 0 || is_space(c) || c == ',' || c == ']' || c == '}' || c == ':' || c == '[' || c == '{' || c == '"';
}

}  // namespace

JsonWalk::JsonWalk(const std::string &path) : path_(path), fd_(open_regular_file(path)) {
    try {
        if (byte_at(0) == 0xEF && byte_at(1) == 0xBB && byte_at(2) == 0xBF) bom_ = 3;
    } catch (...) {
        ::close(fd_);
        throw;
    }
    pos_ = keep_ = bom_;
}

JsonWalk::~JsonWalk() { ::close(fd_); }

int JsonWalk::read_up_to(size_t offset) {
    while (offset >= base_ + buf_.size()) {
        if (eof_) return -1;
        // What lies before the value being read (or the cursor) goes.
        size_t floor = keep_ < pos_ ? keep_ : pos_;
        if (floor > base_ && floor - base_ >= kChunk) {
            buf_.erase(0, floor - base_);
            base_ = floor;
        }
        size_t old = buf_.size();
        buf_.resize(old + kChunk);
        size_t n = 0;
        try {
            n = read_some(fd_, path_, &buf_[old], kChunk);
        } catch (...) {
            buf_.resize(old);
            throw;
        }
        buf_.resize(old + n);
        if (n == 0) eof_ = true;
    }
    return static_cast<unsigned char>(buf_[offset - base_]);
}

int JsonWalk::next_byte() {
    int c;
    while (is_space(c = byte_at(pos_))) ++pos_;
    keep_ = pos_;
    return c;
}

char JsonWalk::peek() {
    int c = next_byte();
    return c < 0 ? '\0' : static_cast<char>(c);
}

void JsonWalk::fail(size_t offset, const char *what) {
    throw RunError("invalid JSON in '" + path_ + "' at byte " + std::to_string(offset - bom_) + ": " + what);
}

size_t JsonWalk::string_end(size_t start) {
    size_t i = start + 1;
    for (;;) {
        if (byte_at(i) < 0) return i;
        // Within the bytes held: the next quote, unless a backslash comes
        // first, which takes the byte after it along.
        const char *held = buf_.data() + (i - base_);
        size_t left = buf_.size() - (i - base_);
        const char *quote = static_cast<const char *>(std::memchr(held, '"', left));
        size_t span = quote ? static_cast<size_t>(quote - held) : left;
        const char *escape = static_cast<const char *>(std::memchr(held, '\\', span));
        if (escape) {
            i += static_cast<size_t>(escape - held) + 2;
        } else if (quote) {
            return i + span + 1;
        } else {
            i += span;
        }
    }
}

size_t JsonWalk::value_end(size_t start) {
    int c = byte_at(start);
    if (c == '"') return string_end(start);
    if (c == '{' || c == '[') {
        size_t depth = 0;
        size_t i = start;
        for (;;) {
            c = byte_at(i);
            if (c < 0) return i;
            if (c == '"') {
                i = string_end(i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
    }
    size_t i = start;
    while (!ends_scalar(byte_at(i))) ++i;
    // A byte that starts no value is handed over alone, for yyjson to name.
    return i == start ? start + 1 : i;
}

void JsonWalk::expect_value_at_cursor() {
    if (next_byte() < 0) fail(pos_, "unexpected end of data");
}

util::Doc JsonWalk::value() {
    expect_value_at_cursor();
    size_t start = pos_;
    keep_ = start;
    size_t end = value_end(start);
    // yyjson sees the byte after the value too, so that a literal cut short
    // ("tru}") is named as what it is; it stops at the value's end.
    size_t have = base_ + buf_.size();
    size_t len = (end < have ? end + 1 : have) - start;
    if (end > have) end = have;
    yyjson_read_err err{};
    util::Doc doc(yyjson_read_opts(&buf_[start - base_], len, YYJSON_READ_STOP_WHEN_DONE, nullptr, &err));
    if (!doc) fail(start + err.pos, err.msg ? err.msg : "unreadable");
    // A literal or number runs to the value's end: "0none" is no number.
    size_t used = yyjson_doc_get_read_size(doc.get());
    if (used < end - start) fail(start + used, "unexpected character after a value");
    pos_ = keep_ = end;
    return doc;
}

void JsonWalk::enter_object() {
    if (next_byte() != '{') fail(pos_, "expected an object");
    ++pos_;
    frames_.push_back(Frame{true, true});
}

void JsonWalk::enter_array() {
    if (next_byte() != '[') fail(pos_, "expected an array");
    ++pos_;
    frames_.push_back(Frame{false, true});
}

int JsonWalk::next_in_container(char close, const char *expected) {
    Frame &frame = frames_.back();
    int c = next_byte();
    if (c == close) {
        ++pos_;
        frames_.pop_back();
        return -1;
    }
    if (!frame.first) {
        if (c < 0) fail(pos_, "unexpected end of data");
        if (c != ',') fail(pos_, expected);
        ++pos_;
        c = next_byte();
        if (c == close) fail(pos_, "trailing comma is not allowed");
    }
    frame.first = false;
    if (c < 0) fail(pos_, "unexpected end of data");
    return c;
}

bool JsonWalk::next_key(std::string &key) {
    int c = next_in_container('}', "unexpected character, expected a comma or the end of the object");
    if (c < 0) return false;
    if (c != '"') fail(pos_, "unexpected character, expected a string for the object key");
    size_t start = pos_;
    size_t end = string_end(start);
    // A plain key is taken as it is; one with escapes, bytes above ASCII or
    // no end is read by yyjson.
    bool plain = end - start >= 2 && byte_at(end - 1) == '"';
    for (size_t i = start + 1; plain && i + 1 < end; ++i) {
        int b = byte_at(i);
        plain = b >= 0x20 && b < 0x80 && b != '\\';
    }
    if (plain) {
        key.assign(&buf_[start + 1 - base_], end - start - 2);
        pos_ = keep_ = end;
    } else {
        util::Doc k = value();
        key.assign(yyjson_get_str(yyjson_doc_get_root(k.get())), yyjson_get_len(yyjson_doc_get_root(k.get())));
    }
    if (next_byte() != ':') fail(pos_, "unexpected character, expected a colon after the object key");
    ++pos_;
    return true;
}

bool JsonWalk::next_element() {
    return next_in_container(']', "unexpected character, expected a comma or the end of the array") >= 0;
}

void JsonWalk::finish() {
    if (next_byte() >= 0) fail(pos_, "unexpected content after document");
}

}  // namespace runner
