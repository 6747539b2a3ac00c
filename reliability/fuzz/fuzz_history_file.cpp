// The history file, followed by one recording and a listing. The input is
// the content of history.json, optionally followed by a line "====" and the
// entry JSON of the recording. The history must load what the file holds
// (at most 500 entries, defaults for what is missing), record the entry on
// top, list exactly that, and leave a file that reads back as the listing;
// a file that is not a history is kept byte for byte as history.json.bad.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "apiclient.h"
#include "file_fixtures.h"
#include "fuzz_util.h"
#include "rel_util.h"
#include "text.h"

namespace {

// What one listed entry must show. The initial values are the expected defaults for a member that
// is missing or of the wrong type, and for an entry that is not an object. With ts_known false
// there is no exact time to expect, only a range.
struct Entry {
    std::string method = "GET";
    std::string url;
    int status = 0;
    bool ts_known = false;
    int64_t ts = 0;
};

bool is_integer(yyjson_val *v) { return yyjson_is_int(v); }
// Keeps the low 32 bits, so an out-of-range status still has one defined expectation: 4294967297
// gives 1, and both -1 and 4294967295 give -1.
int low32(yyjson_val *v) {
    uint64_t bits = yyjson_is_uint(v) ? yyjson_get_uint(v) : static_cast<uint64_t>(yyjson_get_sint(v));
    return static_cast<int>(static_cast<uint32_t>(bits));
}
// A value above the signed range wraps to negative: 18446744073709551615 becomes -1.
int64_t as64(yyjson_val *v) {
    return static_cast<int64_t>(yyjson_is_uint(v) ? yyjson_get_uint(v) : static_cast<uint64_t>(yyjson_get_sint(v)));
}
std::string cut(const std::string &s, size_t max) { return s.substr(0, ac::utf8_cut_len(s.data(), s.size(), max)); }

// The length limits, 31 bytes for the method and 1023 for the URL, apply only when recording is
// true; entries from the file are expected at full length. Strings are copied up to their first
// NUL, so the result outlives the document obj belongs to.
Entry entry_of(yyjson_val *obj, bool recording) {
    Entry e;
    if (!yyjson_is_obj(obj)) return e;
    yyjson_val *m = yyjson_obj_get(obj, "method");
    yyjson_val *u = yyjson_obj_get(obj, "url");
    yyjson_val *s = yyjson_obj_get(obj, "status");
    yyjson_val *t = yyjson_obj_get(obj, "ts");
    if (yyjson_is_str(m)) e.method = recording ? cut(yyjson_get_str(m), 31) : yyjson_get_str(m);
    if (yyjson_is_str(u)) e.url = recording ? cut(yyjson_get_str(u), 1023) : yyjson_get_str(u);
    if (is_integer(s)) e.status = low32(s);
    if (is_integer(t)) {
        e.ts_known = true;
        e.ts = as64(t);
    }
    return e;
}

void check_listed(yyjson_val *item, const Entry &want, int64_t t0, int64_t t1, size_t index) {
    std::string where = "entry " + std::to_string(index) + ": ";
    FUZZ_CHECK(yyjson_is_obj(item) && yyjson_obj_size(item) == 4, where + fuzz::write_json(item));
    yyjson_val *m = yyjson_obj_get(item, "method");
    yyjson_val *u = yyjson_obj_get(item, "url");
    yyjson_val *s = yyjson_obj_get(item, "status");
    yyjson_val *t = yyjson_obj_get(item, "ts");
    FUZZ_CHECK(yyjson_is_str(m) && want.method == yyjson_get_str(m), where + "method " + fuzz::write_json(m));
    FUZZ_CHECK(yyjson_is_str(u) && want.url == yyjson_get_str(u), where + "url " + fuzz::write_json(u));
    FUZZ_CHECK(yyjson_is_int(s) && low32(s) == want.status, where + "status " + fuzz::write_json(s));
    // A negative ts in the file must be listed as its unsigned 64-bit pattern: -1 appears as
    // 18446744073709551615, and the cast below turns it back into -1 for the comparison.
    FUZZ_CHECK(yyjson_is_uint(t), where + "ts not unsigned " + fuzz::write_json(t));
    int64_t ts = static_cast<int64_t>(yyjson_get_uint(t));
    if (want.ts_known)
        FUZZ_CHECK(ts == want.ts, where + "ts " + fuzz::write_json(t));
    else
        FUZZ_CHECK(ts >= t0 && ts <= t1, where + "ts not now: " + fuzz::write_json(t));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    api_init(fuzz::scratch_dir().c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Split parts = fuzz::split(data, size, "\n====\n");
    const std::string path = fuzz::scratch_file("history.json");
    const std::string bad = path + ".bad";
    // A copy left by an earlier input would otherwise look as if this load had set it aside.
    std::remove(bad.c_str());
    fuzz::put_file(path, parts.head);

    // Taken before the load, not just before the recording, because loaded entries without an
    // integer ts are also checked against t0 to t1.
    int64_t t0 = ac_now_secs();
    ac_history_init();
    std::string entry_json = fuzz::c_text(parts.tail);
    // Without a separator the call gets null, which must still add one entry, made of the
    // defaults.
    api_history_add(parts.has_tail ? entry_json.c_str() : nullptr);
    int64_t t1 = ac_now_secs();

    size_t bom = parts.head.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // skipped by the loader
    // Only the parse skips the byte order mark; the .bad copy is compared with the whole head.
    yyjson_doc *file_doc = fuzz::read_json(parts.head.substr(bom));
    yyjson_val *file_root = yyjson_doc_get_root(file_doc);
    bool kept = false;
    std::string kept_bytes = testsupport::read_text(bad, &kept);
    if (yyjson_is_arr(file_root))
        FUZZ_CHECK(!kept, "a history that loaded was moved to history.json.bad");
    else
        FUZZ_CHECK(kept && kept_bytes == parts.head, "history.json.bad does not hold the file that did not load");
    size_t loaded = yyjson_is_arr(file_root) ? yyjson_arr_size(file_root) : 0;
    if (loaded > 500) loaded = 500;
    // The new entry counts towards the 500: 499 loaded give 500, while 500 loaded also give 500,
    // the last one in the file dropping out.
    size_t count = loaded + 1 > 500 ? 500 : loaded + 1;
    FUZZ_CHECK(api_history_count() == static_cast<int>(count),
               "count " + std::to_string(api_history_count()) + ", expected " + std::to_string(count));

    yyjson_doc *entry_doc = parts.has_tail ? fuzz::read_json(entry_json) : nullptr;
    Entry recorded = entry_of(yyjson_doc_get_root(entry_doc), true);
    yyjson_doc_free(entry_doc);

    std::string listing = api_history_list_json(0);
    yyjson_doc *list_doc = fuzz::read_json(listing);
    yyjson_val *list = yyjson_doc_get_root(list_doc);
    FUZZ_CHECK(yyjson_is_arr(list) && yyjson_arr_size(list) == count, listing);
    check_listed(yyjson_arr_get(list, 0), recorded, t0, t1, 0);
    // The recording sits at index 0, so listed entry i matches file element i - 1. If the file
    // held no array, count is 1 and the loop never touches file_root.
    for (size_t i = 1; i < count; ++i)
        check_listed(yyjson_arr_get(list, i), entry_of(yyjson_arr_get(file_root, i - 1), false), t0, t1, i);
    yyjson_doc_free(file_doc);

    // The rewritten file holds the same entries as the listing.
    std::string saved = testsupport::read_text(path);
    yyjson_doc *saved_doc = fuzz::read_json(saved);
    // Rewriting the parsed file first makes its whitespace irrelevant, while the order and values
    // of the entries still count.
    FUZZ_CHECK(saved_doc && fuzz::write_json(yyjson_doc_get_root(saved_doc)) == listing, "history.json: " + saved);
    yyjson_doc_free(saved_doc);

    // A limit of 1 must give the entry on top, not the oldest. list_doc stays alive until this
    // comparison is done, since list points into it.
    std::string newest = api_history_list_json(1);
    yyjson_doc *one = fuzz::read_json(newest);
    FUZZ_CHECK(one && fuzz::write_json(yyjson_arr_get(yyjson_doc_get_root(one), 0)) ==
                          fuzz::write_json(yyjson_arr_get(list, 0)),
               newest);
    yyjson_doc_free(one);
    yyjson_doc_free(list_doc);
    return 0;
}
