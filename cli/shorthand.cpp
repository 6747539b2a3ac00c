// Parsing httpie's request items and encoding query components.
#include "shorthand.h"

#include <cctype>

#include <fmt/core.h>

#include "failure.h"

namespace cli {

namespace {

bool looks_like_url(const std::string &arg) {
    size_t i = 0;
    while (i < arg.size() && (std::isalnum(static_cast<unsigned char>(arg[i])) || arg[i] == '+' || arg[i] == '-' ||
                              arg[i] == '.'))
        ++i;
    return i > 0 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg.compare(i, 3, "://") == 0;
}

// The first separator of arg: position and kind; npos when there is none.
// At one position the longer separator wins (":=" over ":", "==" over "=").
std::pair<size_t, ShorthandItem::Kind> find_separator(const std::string &arg, size_t &length) {
    for (size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] == ':') {
            bool raw = i + 1 < arg.size() && arg[i + 1] == '=';
            length = raw ? 2 : 1;
            return {i, raw ? ShorthandItem::json_member : ShorthandItem::header};
        }
        if (arg[i] == '=') {
            bool query = i + 1 < arg.size() && arg[i + 1] == '=';
            length = query ? 2 : 1;
            return {i, query ? ShorthandItem::query : ShorthandItem::string_member};
        }
    }
    length = 0;
    return {std::string::npos, ShorthandItem::string_member};
}

}  // namespace

bool is_shorthand_item(const std::string &arg) {
    if (arg.empty() || arg[0] == '{' || arg[0] == '[' || looks_like_url(arg)) return false;
    size_t length = 0;
    return find_separator(arg, length).first != std::string::npos;
}

bool is_schemeless_url(const std::string &arg) {
    if (arg.size() >= 2 && arg[0] == ':' && (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '/'))
        return true;
    size_t colon = arg.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(arg[i]);
        if (!std::isalnum(c) && c != '.' && c != '-') return false;
    }
    size_t digits = colon + 1;
    while (digits < arg.size() && std::isdigit(static_cast<unsigned char>(arg[digits]))) ++digits;
    return digits > colon + 1 && (digits == arg.size() || arg[digits] == '/' || arg[digits] == '?' || arg[digits] == '#');
}

std::string localhost_shorthand(const std::string &arg) {
    if (arg.size() >= 2 && arg[0] == ':' && (std::isdigit(static_cast<unsigned char>(arg[1])) || arg[1] == '/'))
        return "http://localhost" + arg.substr(arg[1] == '/' ? 1 : 0);
    if (arg == ":") return "http://localhost";
    return arg;
}

ShorthandItem parse_shorthand_item(const std::string &arg) {
    size_t length = 0;
    auto [at, kind] = is_shorthand_item(arg) ? find_separator(arg, length)
                                             : std::pair<size_t, ShorthandItem::Kind>{std::string::npos, {}};
    if (at == std::string::npos)
        throw Failure(kExitUsage,
                      fmt::format("unexpected argument '{}' after the URL (items are name=value, name:=json, "
                                  "Header:value or name==value)",
                                  arg));
    ShorthandItem item{kind, arg.substr(0, at), arg.substr(at + length)};
    if (kind == ShorthandItem::header) {
        size_t start = item.value.find_first_not_of(' ');
        item.value = start == std::string::npos ? "" : item.value.substr(start);
    }
    return item;
}

std::string percent_encode(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
            out += static_cast<char>(c);
        else
            out += fmt::format("%{:02X}", c);
    }
    return out;
}

}  // namespace cli
