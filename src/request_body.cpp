// Request bodies: the body each body type builds (text, the urlencoded form,
// multipart parts through libcurl's MIME API, a file streamed from disk), the
// Content-Type it implies, and how it is handed to libcurl.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "alloc.h"
#include "apiclient.h"
#include "env.h"
#include "json.h"
#include "request.h"

namespace ac {

namespace {

// Turns the body members of a request object into one Body, then sets the libcurl options that
// send it. prepare_body picks the source by body type and must run before attach_body, which sets
// nothing unless body.sent was left true. Files named by a body or by a part share one path:
// open_body_file applies the request's file keys, and the same read and seek callbacks feed
// libcurl. libcurl is given pointers into the request object and the transfer, so both must live
// until the transfer ends.
struct TypeRow {
    const char *body_type;
    const char *content_type;  // the header line, or nullptr for none
};

// Body types whose body is the request's "body" text.
const TypeRow kTextTypes[] = {
    {"json", "Content-Type: application/json"},
    {"form", "Content-Type: application/x-www-form-urlencoded"},
    {"text", "Content-Type: text/plain"},
    {"xml", "Content-Type: application/xml"},
    {"html", "Content-Type: text/html"},
    {"javascript", "Content-Type: application/javascript"},
};
const char kUrlencodedType[] = "Content-Type: application/x-www-form-urlencoded";

// The message buffers below are sized from this, so a change here carries over to them.
constexpr size_t kShownSize = 512;

// Text from the request object as a message shows it: one line.
struct Shown {
    // Used as a temporary inside a call: buf lives until the full expression ends, so its address
    // must not be kept.
    explicit Shown(const char *text) { escape_controls(buf, sizeof buf, text, std::strlen(text)); }
    char buf[kShownSize];
};

Prep out_of_memory() {
    ac_set_error("api_request: out of memory");
    return Prep::failed;
}

// These methods send a body even when it is empty; DELETE and custom methods send one only when
// there is content.
bool sends_body_always(Method m) { return m == Method::post || m == Method::put || m == Method::patch; }
bool may_send_body(Method m) { return sends_body_always(m) || m == Method::del || m == Method::custom; }

// Takes the file at fd for streaming when it is a regular file.
bool take_regular(int fd, FileSource &file) {
    // Takes the result of an open call directly, failed or not. It owns fd from here: a refusal
    // closes it.
    if (fd < 0) return false;
    struct stat st;
    // The type is read from the open descriptor, not from the path, so it describes the very file
    // that will be streamed.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    file.fd = fd;
    // The size at this moment becomes the length announced to libcurl.
    file.size = static_cast<curl_off_t>(st.st_size);
    return true;
}

// Opens without waiting on a FIFO or device and without taking a terminal.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
#ifdef O_PATH
// O_PATH needs no read permission on the directories walked, only the right to search them.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

bool inside(const char *real, const char *root) {
    size_t n = std::strlen(root);
    // "/" ends in the separator itself, so the boundary test below would fail "/etc", whose byte
    // at index 1 is "e".
    if (n == 1 && root[0] == '/') return true;
    // The byte after the prefix must end a name: with root "/srv/a", "/srv/a/x" passes and
    // "/srv/ab" does not.
    return std::strncmp(real, root, n) == 0 && (real[n] == '/' || real[n] == '\0');
}

// Opens real, a path below root (both free of links, "." and ".."), one name
// at a time from root and never through a link: the file opened is the one
// whose real path was checked, whatever is renamed or linked in between.
int open_beneath(const char *root, char *real) {
    int dir = ::open(root, kDirFlags);
    // Relies on inside() having passed. For root "/srv/a" and real "/srv/a/b/c.txt" the walk opens
    // "b", then "c.txt".
    char *name = real + std::strlen(root);
    for (;;) {
        while (*name == '/') ++name;
        // An empty name here means that real is root itself, which is no file, so the result is
        // -1.
        if (dir < 0 || !*name) break;
        char *slash = std::strchr(name, '/');
        if (slash) *slash = '\0';
        // O_NOFOLLOW makes the open fail if a name has become a link since realpath ran. Names
        // before the last must be directories.
        int next = ::openat(dir, name, (slash ? kDirFlags : kFileFlags) | O_NOFOLLOW);
        ::close(dir);
        // This may be -1, which take_regular accepts.
        if (!slash) return next;
        *slash = '/';
        dir = next;
        name = slash + 1;
    }
    if (dir >= 0) ::close(dir);
    return -1;
}

// file_refused words the last three refusals; its callers word "unreadable" themselves.
enum class Opened { ok, unreadable, outside, no_local_files, bad_root };

// A file that a body or part names, as the request's file keys allow;
// paths.real holds its real path when it is outside file_root.
struct FilePaths {
    char joined[PATH_MAX];
    char real[PATH_MAX];
    char root[PATH_MAX];
};

Opened open_body_file(const RequestObject &req, const char *path, FileSource &file, FilePaths &paths) {
    if (!req.local_files) return Opened::no_local_files;
    // An empty file_dir still counts as given: it does not fall back to file_root, and paths stay
    // relative to the current directory.
    const char *dir = req.file_dir ? req.file_dir : req.file_root;
    // With directory "up", "a.txt" becomes "up/a.txt", while "/a.txt" stays as it is.
    int n = path[0] != '/' && dir && *dir ? std::snprintf(paths.joined, sizeof paths.joined, "%s/%s", dir, path)
                                          : std::snprintf(paths.joined, sizeof paths.joined, "%s", path);
    // A path cut short could name a different file, so it is refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof paths.joined) return Opened::unreadable;
    if (!req.file_root) return take_regular(::open(paths.joined, kFileFlags), file) ? Opened::ok : Opened::unreadable;
    if (!::realpath(req.file_root, paths.root)) return Opened::bad_root;
    if (!::realpath(paths.joined, paths.real)) return Opened::unreadable;
    if (!inside(paths.real, paths.root)) return Opened::outside;
    // open_beneath writes NUL bytes into its path while walking, so it gets a copy.
    char walked[PATH_MAX];
    std::memcpy(walked, paths.real, std::strlen(paths.real) + 1);
    return take_regular(open_beneath(paths.root, walked), file) ? Opened::ok : Opened::unreadable;
}

// The message of a file that was not opened; what names it ("body_file
// '...'" or "part '...': file '...'") comes first.
void file_refused(Opened why, const char *what, const RequestObject &req, const FilePaths &paths) {
    switch (why) {
    case Opened::ok:
    case Opened::unreadable:
        break;
    case Opened::outside:
        // paths.real is filled by the time this case arises; the other refusals may leave it
        // unset.
        ac_set_error("api_request: %s is outside file_root '%s' (its real path is '%s')", what,
                     Shown(req.file_root).buf, Shown(paths.real).buf);
        return;
    case Opened::no_local_files:
        ac_set_error("api_request: %s not read: local files are off for this request", what);
        return;
    case Opened::bad_root:
        ac_set_error("api_request: file_root '%s' is not a directory", Shown(req.file_root).buf);
        return;
    }
}

size_t read_file_cb(char *buffer, size_t size, size_t nitems, void *arg) {
    auto *file = static_cast<FileSource *>(arg);
    size_t want = size * nitems;
    for (;;) {
        ssize_t n = ::read(file->fd, buffer, want);
        // Returning 0 at the end of the file tells libcurl that the data is over; a short read is
        // fine.
        if (n >= 0) return static_cast<size_t>(n);
        // A read interrupted by a signal is tried again; another error aborts the transfer.
        if (errno != EINTR) return CURL_READFUNC_ABORT;
    }
}

int seek_file_cb(void *arg, curl_off_t offset, int origin) {
    auto *file = static_cast<FileSource *>(arg);
    // Lets libcurl rewind when it has to send the same data again.
    return ::lseek(file->fd, static_cast<off_t>(offset), origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

// A file part's source belongs to its MIME part, which frees it.
void free_part_file_cb(void *arg) {
    auto *file = static_cast<FileSource *>(arg);
    // The object was built with placement new in mem_alloc room, so the destructor, which closes
    // the file, and the release are separate steps.
    file->~FileSource();
    mem_free(file);
}

// Text that grows through the allocation seam.
class Growing {
public:
    bool append(const char *text, size_t len) {
        // The extra byte keeps room for the closing NUL. With 200 bytes held and 500 added, 701
        // are needed, so 256 grows to 1024.
        if (len_ + len + 1 > cap_) {
            size_t cap = cap_ ? cap_ : 256;
            while (cap < len_ + len + 1) cap *= 2;
            char *grown = static_cast<char *>(mem_realloc(buf_.get(), cap));
            // The old block is still valid and still owned by buf_.
            if (!grown) return false;
            // mem_realloc has already disposed of the old block, so buf_ must let go of it without
            // freeing it.
            buf_.release();
            buf_.reset(grown);
            cap_ = cap;
        }
        std::memcpy(buf_.get() + len_, text, len);
        len_ += len;
        buf_.get()[len_] = '\0';
        return true;
    }
    size_t len() const { return len_; }
    // Ends the use of this object: len_ and cap_ keep their values, so a later append would write
    // to a buffer that is gone.
    MemPtr take() { return std::move(buf_); }

private:
    MemPtr buf_;
    size_t len_ = 0;
    size_t cap_ = 0;
};

bool append_escaped(Growing &out, CURL *easy, const char *text) {
    CurlString escaped(curl_easy_escape(easy, text, static_cast<int>(std::strlen(text))));
    return escaped && out.append(escaped.get(), std::strlen(escaped.get()));
}

// "form": [{"key","value"}] as key=value pairs joined by "&", each side
// escaped as libcurl escapes; values are substituted.
Prep build_urlencoded(yyjson_val *form, Transfer &transfer) {
    Growing out;
    // Forces an allocation, so that a form without usable entries gives "" and not a null text.
    if (!out.append("", 0)) return out_of_memory();
    size_t i, max;
    yyjson_val *entry;
    yyjson_arr_foreach(form, i, max, entry) {
        const char *key = json_obj_str(entry, "key");
        // An entry without a string key is skipped; one without a string value goes out as "key=".
        if (!key) continue;
        const char *raw = json_obj_str(entry, "value");
        MemPtr value(ac::env_substitute(raw ? raw : ""));
        if (!value) return out_of_memory();
        // Key "a b" with value "1&2" gives "a%20b=1%262". Testing the length, not the index,
        // avoids a leading "&" after skipped entries.
        if ((out.len() > 0 && !out.append("&", 1)) || !append_escaped(out, transfer.easy.get(), key) ||
            !out.append("=", 1) || !append_escaped(out, transfer.easy.get(), value.get()))
            return out_of_memory();
    }
    Body &body = transfer.body;
    body.text_len = out.len();
    body.owned_text = out.take();
    body.text = body.owned_text.get();
    return Prep::ok;
}

// MIME calls return their code directly instead of going through Transfer::set; this gives them
// the same messages.
Prep check_mime(CURLcode rc) { return rc == CURLE_OK ? Prep::ok : Transfer::check_option(rc); }

bool has_control(const char *text) {
    // Tab counts as a control byte too. Without the unsigned cast, bytes from 0x80 up could be
    // negative and be taken for control bytes.
    for (const char *p = text; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) return true;
    return false;
}

Prep add_file_part(const RequestObject &req, curl_mimepart *part, const char *name, const char *path,
                   yyjson_val *entry) {
    // On the heap because libcurl reads from it long after this function returns.
    void *room = mem_alloc(sizeof(FileSource));
    if (!room) return out_of_memory();
    auto *file = new (room) FileSource;
    FilePaths paths;
    Opened opened = open_body_file(req, path, *file, paths);
    if (opened != Opened::ok) {
        // The part has not taken the source yet, so it is freed here.
        free_part_file_cb(file);
        char what[2 * kShownSize + 32];
        std::snprintf(what, sizeof what, "part '%s': file '%s'", Shown(name).buf, Shown(path).buf);
        if (opened == Opened::unreadable)
            ac_set_error("api_request: part '%s': cannot read file '%s'", Shown(name).buf, Shown(path).buf);
        else
            file_refused(opened, what, req, paths);
        return Prep::failed;
    }
    curl_off_t size = file->size;
    // From here the part owns the source.
    if (check_mime(curl_mime_data_cb(part, size, read_file_cb, seek_file_cb, free_part_file_cb, file)) == Prep::failed)
        return Prep::failed;
    const char *filename = json_obj_str(entry, "filename");
    if (!filename) {
        // For "docs/a.txt" the part is named "a.txt", so the local directory is not sent.
        const char *slash = std::strrchr(path, '/');
        filename = slash ? slash + 1 : path;
    }
    return check_mime(curl_mime_filename(part, filename));
}

// "parts": [{"name","value"}] or [{"name","file","filename","content_type"}];
// a value part may have a "filename" too.
Prep build_multipart(const RequestObject &req, yyjson_val *parts, Transfer &transfer) {
    // Held locally until each part is built: an early return frees the parts added so far, with
    // their open files.
    Mime mime(curl_mime_init(transfer.easy.get()));
    if (!mime) return out_of_memory();
    size_t i, max;
    yyjson_val *entry;
    yyjson_arr_foreach(parts, i, max, entry) {
        if (!yyjson_is_obj(entry)) continue;
        const char *name = json_obj_str(entry, "name");
        const char *shown = name ? name : "";
        const char *type = json_obj_str(entry, "content_type");
        // A line break in the type would start another header line within the part.
        if (type && has_control(type)) {
            ac_set_error("api_request: part '%s': invalid content_type", Shown(shown).buf);
            return Prep::failed;
        }
        curl_mimepart *part = curl_mime_addpart(mime.get());
        if (!part) return out_of_memory();
        if (name && check_mime(curl_mime_name(part, name)) == Prep::failed) return Prep::failed;
        // "file" wins when an entry has both "file" and "value".
        if (const char *path = json_obj_str(entry, "file")) {
            if (add_file_part(req, part, shown, path, entry) == Prep::failed) return Prep::failed;
        } else {
            const char *raw = json_obj_str(entry, "value");
            MemPtr value(ac::env_substitute(raw ? raw : ""));
            if (!value) return out_of_memory();
            // libcurl copies the data, so value may be freed at the end of this round.
            if (check_mime(curl_mime_data(part, value.get(), CURL_ZERO_TERMINATED)) == Prep::failed)
                return Prep::failed;
            // A value with a "filename" goes as a file of that name ("" too).
            if (const char *filename = json_obj_str(entry, "filename"))
                if (check_mime(curl_mime_filename(part, filename)) == Prep::failed) return Prep::failed;
        }
        // Replaces the type that libcurl would otherwise choose for the part.
        if (type && check_mime(curl_mime_type(part, type)) == Prep::failed) return Prep::failed;
    }
    transfer.body.mime = std::move(mime);
    transfer.body.kind = BodyKind::mime;
    return Prep::ok;
}

}  // namespace

FileSource::~FileSource() {
    if (fd >= 0) ::close(fd);
}

Prep prepare_body(const RequestObject &req, Transfer &transfer) {
    // GET, HEAD and OPTIONS stop here, so a body_file named with them is not even opened.
    if (!may_send_body(req.method)) return Prep::ok;
    Body &body = transfer.body;
    // The default source. It stays in use for "raw" and unknown types, and when the form array,
    // the parts or body_file are absent.
    body.text = req.body.get();
    body.text_len = std::strlen(body.text);
    const char *type = req.body_type;
    if (strcasecmp(type, "urlencoded") == 0) {
        body.content_type = kUrlencodedType;
        if (yyjson_is_arr(req.form) && build_urlencoded(req.form, transfer) == Prep::failed) return Prep::failed;
    } else if (strcasecmp(type, "multipart") == 0) {
        // The size is 0 for a missing or non-array value too. No Content-Type is set here, since
        // libcurl writes it with the boundary.
        if (yyjson_arr_size(req.parts) > 0 && build_multipart(req, req.parts, transfer) == Prep::failed)
            return Prep::failed;
    } else if (strcasecmp(type, "file") == 0) {
        if (req.body_file) {
            FilePaths paths;
            Opened opened = open_body_file(req, req.body_file, body.file, paths);
            if (opened == Opened::unreadable) {
                ac_set_error("api_request: cannot read body_file '%s'", Shown(req.body_file).buf);
                return Prep::failed;
            }
            if (opened != Opened::ok) {
                char what[kShownSize + 16];
                std::snprintf(what, sizeof what, "body_file '%s'", Shown(req.body_file).buf);
                file_refused(opened, what, req, paths);
                return Prep::failed;
            }
            // Set only once the file is open; from then on empty() looks at the file's size
            // instead of the text.
            body.kind = BodyKind::file;
        }
    } else {
        for (const TypeRow &row : kTextTypes)
            if (strcasecmp(type, row.body_type) == 0) body.content_type = row.content_type;
    }
    // An empty POST is sent with length 0, an empty DELETE without a body. A MIME body never
    // counts as empty.
    body.sent = sends_body_always(req.method) || !body.empty();
    return Prep::ok;
}

Prep attach_body(Transfer &transfer) {
    Body &body = transfer.body;
    if (!body.sent) return Prep::ok;
    switch (body.kind) {
    case BodyKind::text:
        // libcurl does not copy this text. The option also selects POST, but a method name set
        // through CURLOPT_CUSTOMREQUEST still goes out.
        if (transfer.set(CURLOPT_POSTFIELDS, body.text) == Prep::failed) return Prep::failed;
        // An explicit length spares libcurl from measuring the text.
        return transfer.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.text_len));
    case BodyKind::file:
        // With no POSTFIELDS set, libcurl pulls the body from the read callback.
        if (transfer.set(CURLOPT_POST, 1L) == Prep::failed ||
            transfer.set(CURLOPT_READFUNCTION, read_file_cb) == Prep::failed ||
            transfer.set(CURLOPT_READDATA, static_cast<void *>(&body.file)) == Prep::failed ||
            transfer.set(CURLOPT_SEEKFUNCTION, seek_file_cb) == Prep::failed ||
            transfer.set(CURLOPT_SEEKDATA, static_cast<void *>(&body.file)) == Prep::failed)
            return Prep::failed;
        // A known size lets the body go out with a Content-Length instead of chunked.
        return transfer.set(CURLOPT_POSTFIELDSIZE_LARGE, body.file.size);
    case BodyKind::mime:
        // The transfer keeps ownership; its easy handle is destroyed before the MIME structure it
        // points to.
        return transfer.set(CURLOPT_MIMEPOST, body.mime.get());
    }
    return Prep::ok;
}

}  // namespace ac
