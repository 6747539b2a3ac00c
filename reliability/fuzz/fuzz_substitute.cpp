// {{name}} substitution together with the variables it draws on. The input
// is a list of variables, one "name=value" per line (a line without "=" sets
// the name with a null value), then a line "--", then the text. Each input
// starts from an empty environment; the result is compared with a model of
// the substitution rules written from their description.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "apiclient.h"
#include "fuzz_util.h"
#include "text.h"

namespace {

constexpr size_t kMaxNameLen = 255;

struct Model {
    std::map<std::string, std::string> vars;
    size_t count = 0;

    // Mirrors api_env_set's acceptance: name non-empty, both valid UTF-8,
    // at most 1000 names.
    bool set(const std::string &name, const std::string &value) {
        if (name.empty()) return false;
        if (!ac::utf8_valid(name.data(), name.size()) || !ac::utf8_valid(value.data(), value.size())) return false;
        auto it = vars.find(name);
        if (it != vars.end()) {
            it->second = value;
            return true;
        }
        if (count >= 1000) return false;
        vars[name] = value;
        ++count;
        return true;
    }

    std::string lookup(const std::string &name) const {
        auto it = vars.find(name);
        if (it == vars.end()) return "";
        return it->second;  // inserted whole, not cut as api_env_get cuts it
    }

    std::string substitute(const std::string &text) const {
        if (text.find("{{") == std::string::npos) return text;
        std::string out;
        size_t pos = 0;
        while (pos < text.size()) {
            if (text.compare(pos, 2, "{{") == 0) {
                size_t close = text.find("}}", pos + 2);
                if (close != std::string::npos && close - (pos + 2) <= kMaxNameLen) {
                    std::string name = text.substr(pos + 2, close - (pos + 2));
                    size_t b = name.find_first_not_of(' ');
                    name = b == std::string::npos ? "" : name.substr(b, name.find_last_not_of(' ') - b + 1);
                    std::string value = lookup(name);
                    if (!value.empty()) {
                        out += value;
                        pos = close + 2;
                        continue;
                    }
                }
            }
            out += text[pos++];
        }
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Split parts = fuzz::split(data, size, "\n--\n");
    std::string vars = parts.has_tail ? parts.head : "";
    std::string text = fuzz::c_text(parts.has_tail ? parts.tail : parts.head);

    ac_env_init();
    Model model;
    size_t start = 0;
    while (start < vars.size()) {
        size_t end = vars.find('\n', start);
        if (end == std::string::npos) end = vars.size();
        std::string line = vars.substr(start, end - start);
        start = end + 1;
        size_t eq = line.find('=');
        std::string name = fuzz::c_text(line.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : fuzz::c_text(line.substr(eq + 1));
        int got = api_env_set(name.c_str(), eq == std::string::npos ? nullptr : value.c_str());
        bool want = model.set(name, value);
        FUZZ_CHECK(got == (want ? 1 : 0), "api_env_set('" + name + "') gave " + std::to_string(got));
    }

    char *out = ac_env_substitute(text.c_str());
    FUZZ_CHECK(out != nullptr, "substitution returned null");
    std::string got(out);
    std::free(out);
    std::string want = model.substitute(text);
    FUZZ_CHECK(got == want, "text '" + text + "'\n got '" + got + "'\nwant '" + want + "'");

    // The listing of what was set is one JSON object of that many members
    // unless it had to be cut.
    const char *listing = api_env_json();
    if (std::strlen(listing) < 65535) {
        yyjson_doc *doc = fuzz::read_json(listing);
        FUZZ_CHECK(doc && yyjson_obj_size(yyjson_doc_get_root(doc)) == model.count, listing);
        yyjson_doc_free(doc);
    }
    return 0;
}
