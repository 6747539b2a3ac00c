// JSON holders and readers shared by the run engine's units (yyjson).
#include "json.h"

#include <stdexcept>

namespace runner {

Doc parse_json(std::string_view text, std::string *error) {
    yyjson_read_err err{};
    Doc doc(yyjson_read_opts(const_cast<char *>(text.data()), text.size(), 0, nullptr, &err));
    if (!doc && error) *error = "at byte " + std::to_string(err.pos) + ": " + (err.msg ? err.msg : "unreadable");
    return doc;
}

namespace {
std::string take(char *text, size_t len) {
    if (!text) throw std::runtime_error("cannot write JSON (text that is not UTF-8?)");
    std::string out(text, len);
    std::free(text);
    return out;
}
}  // namespace

std::string write_json(yyjson_val *val) {
    size_t len = 0;
    char *text = yyjson_val_write(val, 0, &len);
    return take(text, len);
}

std::string write_json(yyjson_mut_val *val) {
    size_t len = 0;
    char *text = yyjson_mut_val_write(val, 0, &len);
    return take(text, len);
}

std::string write_json_pretty(yyjson_mut_doc *doc) {
    size_t len = 0;
    char *text = yyjson_mut_write(doc, YYJSON_WRITE_PRETTY, &len);
    return take(text, len);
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
