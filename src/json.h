// Owners for yyjson resources, and the strict reading and writing that every
// unit uses. All documents are made with the allocation seam.
#ifndef AC_JSON_H
#define AC_JSON_H

#include <cstddef>
#include <memory>

#include <yyjson.h>

#include "alloc.h"

namespace ac {

struct DocDeleter {
    void operator()(yyjson_doc *d) const { yyjson_doc_free(d); }
};
struct MutDocDeleter {
    void operator()(yyjson_mut_doc *d) const { yyjson_mut_doc_free(d); }
};
using Doc = std::unique_ptr<yyjson_doc, DocDeleter>;
using MutDoc = std::unique_ptr<yyjson_mut_doc, MutDocDeleter>;

// Strict RFC 8259 read of len bytes (no flags); err may be nullptr.
Doc json_read(const char *text, size_t len, yyjson_read_err *err = nullptr);

// The same read, working in text itself (yyjson's YYJSON_READ_INSITU): the
// document's strings then point into text, which must outlive the document
// and hold YYJSON_PADDING_SIZE zero bytes after its len bytes. The text
// accepted and the values read are those of json_read().
Doc json_read_in_place(char *text, size_t len, yyjson_read_err *err = nullptr);

// New empty mutable document.
MutDoc json_mut_new();

// Writes a document or a value as text; nullptr when writing fails (memory,
// or a string that is not valid UTF-8). len may be nullptr.
MemPtr json_write(yyjson_mut_doc *doc, yyjson_write_flag flags, size_t *len);
MemPtr json_write_val(yyjson_val *val, yyjson_write_flag flags, size_t *len);
MemPtr json_write_mut_val(yyjson_mut_val *val, yyjson_write_flag flags, size_t *len);

// The value of the first member named key when it is a string, else nullptr.
const char *json_obj_str(yyjson_val *obj, const char *key);

// True for a JSON number without fraction or exponent.
inline bool json_is_integer(yyjson_val *v) { return yyjson_is_int(v); }

// Low 32 bits of an integer value, as a signed int.
int json_int_low32(yyjson_val *v);

// An integer value as a signed 64-bit number (an unsigned one keeps its bits).
long long json_int64(yyjson_val *v);

}  // namespace ac

#endif
