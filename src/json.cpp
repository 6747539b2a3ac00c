// Strict JSON reading and writing through the allocation seam.
#include "json.h"

#include <cstdint>

namespace ac {

Doc json_read(const char *text, size_t len, yyjson_read_err *err) {
    // Without YYJSON_READ_INSITU the reader leaves the input unchanged.
    return Doc(yyjson_read_opts(const_cast<char *>(text), len, YYJSON_READ_NOFLAG, json_alc(), err));
}

Doc json_read_in_place(char *text, size_t len, yyjson_read_err *err) {
    return Doc(yyjson_read_opts(text, len, YYJSON_READ_INSITU, json_alc(), err));
}

MutDoc json_mut_new() { return MutDoc(yyjson_mut_doc_new(json_alc())); }

MemPtr json_write(yyjson_mut_doc *doc, yyjson_write_flag flags, size_t *len) {
    // A null document returns before len is touched, so callers set their length to 0 first.
    if (!doc) return nullptr;
    return MemPtr(yyjson_mut_write_opts(doc, flags, json_alc(), len, nullptr));
}

MemPtr json_write_val(yyjson_val *val, yyjson_write_flag flags, size_t *len) {
    if (!val) return nullptr;
    return MemPtr(yyjson_val_write_opts(val, flags, json_alc(), len, nullptr));
}

MemPtr json_write_mut_val(yyjson_mut_val *val, yyjson_write_flag flags, size_t *len) {
    if (!val) return nullptr;
    return MemPtr(yyjson_mut_val_write_opts(val, flags, json_alc(), len, nullptr));
}

const char *json_obj_str(yyjson_val *obj, const char *key) {
    // A missing key, a non-object or a null obj gives null here, which the string test below turns
    // into nullptr. The returned string belongs to the document and dies with it.
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? yyjson_get_str(v) : nullptr;
}

int json_int_low32(yyjson_val *v) {
    // yyjson tags non-negative integers as unsigned and negative ones as signed; a value that is
    // no integer reads as 0.
    uint64_t bits = yyjson_is_uint(v) ? yyjson_get_uint(v) : static_cast<uint64_t>(yyjson_get_sint(v));
    // The upper half is dropped: 4294967297 gives 1, 4294967295 gives -1.
    return static_cast<int>(static_cast<uint32_t>(bits));
}

long long json_int64(yyjson_val *v) {
    uint64_t bits = yyjson_is_uint(v) ? yyjson_get_uint(v) : static_cast<uint64_t>(yyjson_get_sint(v));
    // History writes a ts of -5 as 18446744073709551611, and this cast restores -5.
    return static_cast<long long>(bits);
}

}  // namespace ac
