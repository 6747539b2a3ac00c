// Request history: the newest-first list of recorded requests, its listing,
// and history.json in the storage directory.
#include "history.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "alloc.h"
#include "apiclient.h"
#include "boundary.h"
#include "json.h"
#include "platform.h"
#include "text.h"

namespace {

constexpr int kMaxEntries = 500;
// More than a file of 500 entries can take: a larger one is not a history.
constexpr size_t kMaxFileSize = 4 * 1024 * 1024;
constexpr size_t kMethodSize = 32;
constexpr size_t kUrlSize = 1024;
constexpr size_t kPathSize = 1056;

// method and url are null only when their copy could not be allocated; the
// file and the listing then show "GET" and "".
struct HistoryEntry {
    char *method;
    char *url;
    int status;
    int64_t ts;
};

HistoryEntry s_history[kMaxEntries];
int s_history_count = 0;
// Set when history.json was there but not taken whole (unreadable, not a
// history, or short of memory): the next write keeps it as history.json.bad.
bool s_keep_old_file = false;
// api_history_hold(): writes held back, and whether an entry waits for one.
bool s_hold = false;
bool s_unwritten = false;
char *s_history_list_buf = nullptr;
size_t s_history_list_buf_cap = 0;

const char kEmptyList[] = "[]";

void free_entry(HistoryEntry &e) {
    ac::mem_free(e.method);
    ac::mem_free(e.url);
    e = HistoryEntry{nullptr, nullptr, 0, 0};
}

void clear_entries() {
    for (int i = 0; i < s_history_count; ++i) free_entry(s_history[i]);
    s_history_count = 0;
}

// The newest n entries as a JSON array of {"method","url","status","ts"};
// nullptr when the document cannot be built. The strings are referenced, not
// copied: the document must be written before the entries change.
ac::MutDoc build_list_doc(int n) {
    ac::MutDoc doc = ac::json_mut_new();
    if (!doc) return nullptr;
    yyjson_mut_doc *d = doc.get();
    yyjson_mut_val *arr = yyjson_mut_arr(d);
    if (!arr) return nullptr;
    yyjson_mut_doc_set_root(d, arr);
    for (int i = 0; i < n; ++i) {
        const HistoryEntry &e = s_history[i];
        yyjson_mut_val *obj = yyjson_mut_arr_add_obj(d, arr);
        if (!obj || !yyjson_mut_obj_add_str(d, obj, "method", e.method ? e.method : "GET") ||
            !yyjson_mut_obj_add_str(d, obj, "url", e.url ? e.url : "") ||
            !yyjson_mut_obj_add_int(d, obj, "status", e.status) ||
            // Written unsigned: a negative ts reads back as the same 64 bits.
            !yyjson_mut_obj_add_uint(d, obj, "ts", static_cast<uint64_t>(e.ts)))
            return nullptr;
    }
    return doc;
}

bool history_path(char *path, size_t cap) { return ac::history_path(g_storage_dir, path, cap); }

// Moves a history.json that was not taken whole to history.json.bad (an older
// one is replaced), so that rewriting the history loses nothing. False when
// it is still in the way: the history is then not written.
bool keep_old_file(const char *path) {
    if (!s_keep_old_file) return true;
    struct stat st;
    if (::lstat(path, &st) != 0) {
        s_keep_old_file = false;  // gone meanwhile
        return true;
    }
    if (S_ISDIR(st.st_mode)) return true;  // no file can replace it anyway
    char bad[kPathSize + 4];
    int n = std::snprintf(bad, sizeof bad, "%s.bad", path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof bad || std::rename(path, bad) != 0) return false;
    s_keep_old_file = false;
    return true;
}

// Rewrites history.json whole through a new file renamed over it, without
// syncing either to the disk (a sync of the file and of its folder cost 30 ms,
// ten times the rest of a one-request command). The rename keeps what a
// crashed or killed process leaves whole: the old file or the new one, never
// a mix. What a power cut or a kernel crash keeps is the file as of the
// kernel's last write-back, seconds old: ext4 (data=ordered, auto_da_alloc,
// the default) and btrfs write a file renamed over another before the
// rename, so that is the old or the new history, with the last few seconds'
// entries lost at most. A failure leaves the previous file in place and is
// not reported.
void save_file() {
    char path[kPathSize];
    if (!history_path(path, sizeof path)) return;
    ac::MutDoc doc = build_list_doc(s_history_count);
    if (!doc) return;
    size_t len = 0;
    ac::MemPtr text = ac::json_write(doc.get(), YYJSON_WRITE_PRETTY, &len);
    if (!text || !keep_old_file(path)) return;
    ac::write_file_atomic(path, text.get(), len, false);
}

int history_add(const char *entry_json) {
    char method[kMethodSize] = "GET";
    char url[kUrlSize] = "";
    int status = g_response_status;
    int64_t ts = static_cast<int64_t>(ac_now_secs());

    if (entry_json && *entry_json) {
        ac::Doc doc = ac::json_read(entry_json, std::strlen(entry_json));
        yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
        if (yyjson_is_obj(root)) {
            if (const char *m = ac::json_obj_str(root, "method")) ac::copy_cut(method, sizeof method, m);
            if (const char *u = ac::json_obj_str(root, "url")) ac::copy_cut(url, sizeof url, u);
            yyjson_val *s = yyjson_obj_get(root, "status");
            if (ac::json_is_integer(s)) status = ac::json_int_low32(s);
            yyjson_val *t = yyjson_obj_get(root, "ts");
            if (ac::json_is_integer(t)) ts = static_cast<int64_t>(ac::json_int64(t));
        }
    }

    HistoryEntry fresh{ac::mem_strdup(method), ac::mem_strdup(url), status, ts};
    if (s_history_count == kMaxEntries) {
        free_entry(s_history[kMaxEntries - 1]);
        s_history_count = kMaxEntries - 1;
    }
    std::memmove(&s_history[1], &s_history[0], sizeof(HistoryEntry) * static_cast<size_t>(s_history_count));
    s_history[0] = fresh;
    ++s_history_count;

    if (s_hold)
        s_unwritten = true;
    else if (g_storage_dir[0] != '\0')
        save_file();
    return 1;
}

void history_hold(bool hold) {
    bool write = !hold && s_unwritten && g_storage_dir[0] != '\0';
    s_hold = hold;
    s_unwritten = false;
    if (write) save_file();
}

const char *history_list(int limit) {
    int n = (limit > 0 && limit <= s_history_count) ? limit : s_history_count;
    ac::MutDoc doc = build_list_doc(n);
    if (!doc) return kEmptyList;
    size_t len = 0;
    ac::MemPtr text = ac::json_write(doc.get(), YYJSON_WRITE_NOFLAG, &len);
    doc.reset();
    if (!text) return kEmptyList;
    const char *stored = ac::store_in_result_buf(s_history_list_buf, s_history_list_buf_cap, text.get(), len);
    return stored ? stored : kEmptyList;
}

void history_load() {
    clear_entries();
    s_keep_old_file = false;
    s_hold = s_unwritten = false;
    if (g_storage_dir[0] == '\0') return;
    char path[kPathSize];
    if (!history_path(path, sizeof path)) return;
    size_t len = 0;
    ac::MemPtr content;
    ac::ReadOutcome read = ac::read_regular_file(path, kMaxFileSize, content, len);
    if (read == ac::ReadOutcome::missing) return;
    s_keep_old_file = true;  // until the file is taken whole
    if (read != ac::ReadOutcome::ok) return;
    size_t bom = ac::utf8_bom_len(content.get(), len);  // a byte order mark at the start is skipped
    ac::Doc doc = ac::json_read(content.get() + bom, len - bom);
    yyjson_val *root = doc ? yyjson_doc_get_root(doc.get()) : nullptr;
    if (!yyjson_is_arr(root)) return;
    bool whole = true;

    yyjson_arr_iter iter = yyjson_arr_iter_with(root);
    yyjson_val *elem;
    while (s_history_count < kMaxEntries && (elem = yyjson_arr_iter_next(&iter))) {
        const char *method = "GET";
        const char *url = "";
        int status = 0;
        int64_t ts = static_cast<int64_t>(ac_now_secs());
        if (yyjson_is_obj(elem)) {
            if (const char *m = ac::json_obj_str(elem, "method")) method = m;
            if (const char *u = ac::json_obj_str(elem, "url")) url = u;
            yyjson_val *s = yyjson_obj_get(elem, "status");
            if (ac::json_is_integer(s)) status = ac::json_int_low32(s);
            yyjson_val *t = yyjson_obj_get(elem, "ts");
            if (ac::json_is_integer(t)) ts = static_cast<int64_t>(ac::json_int64(t));
        }
        HistoryEntry entry{ac::mem_strdup(method), ac::mem_strdup(url), status, ts};
        if (!entry.method || !entry.url) whole = false;
        s_history[s_history_count++] = entry;
    }
    s_keep_old_file = !whole;
}

void history_cleanup() {
    clear_entries();
    s_keep_old_file = false;
    s_hold = s_unwritten = false;
    ac::mem_free(s_history_list_buf);
    s_history_list_buf = nullptr;
    s_history_list_buf_cap = 0;
}

}  // namespace

namespace ac {

bool history_path(const char *dir, char *path, size_t cap) {
    int n = std::snprintf(path, cap, "%s%chistory.json", dir, '/');
    return n > 0 && static_cast<size_t>(n) < cap;
}

}  // namespace ac

extern "C" {

int api_history_add(const char *entry_json) {
    return ac::c_boundary(nullptr, 1, [&] { return history_add(entry_json); });
}

void api_history_hold(int hold) {
    ac::c_boundary_void([&] { history_hold(hold != 0); });
}

int api_history_count(void) {
    return ac::c_boundary(nullptr, 0, [] { return s_history_count; });
}

const char *api_history_list_json(int limit) {
    return ac::c_boundary<const char *>(nullptr, kEmptyList, [&] { return history_list(limit); });
}

void ac_history_init(void) {
    ac::c_boundary_void([] { history_load(); });
}

void ac_history_cleanup(void) {
    ac::c_boundary_void([] { history_cleanup(); });
}

int ac_history_file_whole(void) {
    return ac::c_boundary(nullptr, 1, [] { return s_keep_old_file ? 0 : 1; });
}

}  // extern "C"
