// JSON holders and readers shared by the run engine's units (yyjson).
#include "json.h"

#include <memory>
#include <new>

namespace runner {

Doc parse_json(std::string_view text, std::string *error) {
    yyjson_read_err err{};
    Doc doc(yyjson_read_opts(const_cast<char *>(text.data()), text.size(), 0, nullptr, &err));
    if (!doc && error) *error = "at byte " + std::to_string(err.pos) + ": " + (err.msg ? err.msg : "unreadable");
    return doc;
}

namespace {

// Writes with write(flags, &len); text that is not UTF-8 is written again
// byte for byte and repaired (bytes of 0x80 and above are never JSON's own
// syntax, so the repair touches string contents only).
template <class Write>
std::string written(Write write, yyjson_write_flag flags) {
    size_t len = 0;
    char *text = write(flags, &len);
    bool raw = false;
    if (!text) {
        text = write(flags | YYJSON_WRITE_ALLOW_INVALID_UNICODE, &len);
        raw = true;
    }
    if (!text) throw std::bad_alloc();
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return raw ? utf8_repaired(std::string_view(text, len)) : std::string(text, len);
}

}  // namespace

std::string write_json(yyjson_val *val) {
    return written([val](yyjson_write_flag f, size_t *len) { return yyjson_val_write(val, f, len); }, 0);
}

std::string write_json(yyjson_mut_val *val) {
    return written([val](yyjson_write_flag f, size_t *len) { return yyjson_mut_val_write(val, f, len); }, 0);
}

std::string write_json_pretty(yyjson_mut_doc *doc) {
    return written([doc](yyjson_write_flag f, size_t *len) { return yyjson_mut_write(doc, f, len); },
                   YYJSON_WRITE_PRETTY);
}

size_t utf8_sequence_length(std::string_view text, size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) return 1;
    size_t len;
    unsigned min;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > text.size()) return 0;
    unsigned cp = c & (0x3f >> (len - 1));
    for (size_t k = 1; k < len; ++k) {
        unsigned char cont = static_cast<unsigned char>(text[i + k]);
        if ((cont & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (cont & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

size_t utf8_invalid_at(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        size_t len = utf8_sequence_length(text, i);
        if (len == 0) return i;
        i += len;
    }
    return std::string_view::npos;
}

std::string utf8_repaired(std::string_view text) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(text.size() + 8);
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto cont = [&](size_t i) { return i < text.size() && (byte(i) & 0xc0) == 0x80; };
    for (size_t i = 0; i < text.size();) {
        size_t len = utf8_sequence_length(text, i);
        if (len > 0) {
            out.append(text, i, len);
            i += len;
            continue;
        }
        out += kReplacement;
        unsigned char c = byte(i);
        if (c == 0xed && i + 1 < text.size() && byte(i + 1) >= 0xa0 && byte(i + 1) <= 0xbf) {
            i += cont(i + 2) ? 3 : 2;  // an encoded surrogate is one character
            continue;
        }
        // The maximal part of a sequence that a lead byte began: its
        // continuation bytes up to where the sequence would end or breaks.
        size_t want = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 1;
        size_t k = 1;
        if (want > 1) {
            unsigned char second = i + 1 < text.size() ? byte(i + 1) : 0;
            unsigned lo = c == 0xe0 ? 0xa0 : c == 0xf0 ? 0x90 : 0x80;
            unsigned hi = c == 0xed ? 0x9f : c == 0xf4 ? 0x8f : 0xbf;
            if (second >= lo && second <= hi) {
                k = 2;
                while (k < want && cont(i + k)) ++k;
            }
        }
        i += k;
    }
    return out;
}

std::string str_member(yyjson_val *obj, const char *key, const std::string &fallback) {
    yyjson_val *v = yyjson_obj_get(obj, key);
    return yyjson_is_str(v) ? std::string(yyjson_get_str(v), yyjson_get_len(v)) : fallback;
}

std::string text_of(yyjson_val *val) {
    if (!val || yyjson_is_null(val)) return "";
    if (yyjson_is_str(val)) return std::string(yyjson_get_str(val), yyjson_get_len(val));
    return write_json(val);
}

std::string quote_json(std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace runner
