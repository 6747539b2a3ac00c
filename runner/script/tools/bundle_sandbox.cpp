// Build-time tool: compiles the sandbox's JavaScript (the installed library
// packages and the runtime's own sources) into one file of QuickJS bytecode
// that the script runtime embeds and loads module by module on first use.
//
// Usage: bundle_sandbox OUT.bin ENTRY...
//   NAME=PATH               the file at PATH, known to scripts as NAME
//   NAME=node:PACKAGE       the main file of an installed package
//   NAME=concat:GLOBAL:P1,P2...   browser files run in order in one scope,
//                           exporting the variable GLOBAL
//   NAME=join:P1,P2...      files joined in order into one module (one
//                           function scope, as if they were one file)
// The files a module requires with a literal name are found the way node
// finds them (relative paths, node_modules folders, the system's package
// folders) and bundled too; a name that resolves to nothing is left for the
// runtime to report when it is required.
//
// Output: "ACJS2\n", the index, then the bytecode of every module, so that
// reading the index touches none of the bytecode:
//   u32 module count, then per module: u32 size, id, u32 size, dependency map
//   (JSON: request -> id), u32 offset and u32 size of its bytecode in the
//   bytecode area (a script that evaluates to the module's wrapper function
//   (exports, require, module, __filename, __dirname, global));
//   u32 alias count, then per alias: u32 size, name, u32 size, id;
//   the bytecode area.
#include <quickjs/quickjs.h>

#include "json_doc.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char *const kPackageRoots[] = {"/usr/share/nodejs", "/usr/lib/nodejs",
                                     "/usr/lib/x86_64-linux-gnu/nodejs"};

bool read_file(const fs::path &path, std::string &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return true;
}

bool is_file(const fs::path &p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string canonical_path(const fs::path &p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p.string() : c.string();
}

// Reads "main" of a package.json with a regular expression: enough for the
// plain manifests of the packages bundled here.
std::string package_main(const fs::path &dir) {
    std::string text;
    if (!read_file(dir / "package.json", text)) return "";
    static const std::regex main_re("\"main\"\\s*:\\s*\"([^\"]*)\"");
    std::smatch m;
    if (std::regex_search(text, m, main_re)) return m[1];
    return "";
}

std::string resolve_file(const fs::path &p) {
    if (is_file(p)) return canonical_path(p);
    for (const char *ext : {".js", ".json"})
        if (is_file(p.string() + ext)) return canonical_path(p.string() + ext);
    return "";
}

std::string resolve_dir(const fs::path &p) {
    std::string main = package_main(p);
    if (!main.empty()) {
        std::string r = resolve_file(p / main);
        if (r.empty()) r = resolve_file(p / main / "index");
        if (!r.empty()) return r;
    }
    return resolve_file(p / "index");
}

std::string resolve_path(const fs::path &p) {
    std::string r = resolve_file(p);
    return r.empty() ? resolve_dir(p) : r;
}

std::string resolve(const std::string &request, const fs::path &from_dir) {
    if (request.rfind("./", 0) == 0 || request.rfind("../", 0) == 0 || request == "." || request == "..")
        return resolve_path(from_dir / request);
    if (!request.empty() && request[0] == '/') return "";  // absolute requests are not followed
    for (fs::path dir = from_dir; !dir.empty(); dir = dir.parent_path()) {
        if (dir.filename() != "node_modules") {
            std::string r = resolve_path(dir / "node_modules" / request);
            if (!r.empty()) return r;
        }
        if (dir == dir.parent_path()) break;
    }
    for (const char *root : kPackageRoots) {
        std::string r = resolve_path(fs::path(root) / request);
        if (!r.empty()) return r;
    }
    return "";
}

struct Module {
    std::string id;
    std::string source;  // wrapper source
    std::map<std::string, std::string> deps;
};

class Bundler {
public:
    explicit Bundler(JSContext *ctx) : ctx_(ctx) {}

    // Adds a file module and everything it requires; returns its id or "".
    std::string add_file(const std::string &path) { return add_joined({path}); }

    // Adds files joined in order as one module (one function scope), known
    // by the id of the first, and everything they require; returns that id
    // or "".
    std::string add_joined(const std::vector<std::string> &paths) {
        std::string id = canonical_path(paths.front());
        if (done_.count(id)) return id;
        done_.insert(id);
        std::string text;
        if (!read_all(paths, "\n", text)) return "";
        Module m;
        m.id = id;
        if (id.size() > 5 && id.compare(id.size() - 5, 5, ".json") == 0) {
            m.source = "(function (exports, require, module) {\nmodule.exports = " + text + "\n})";
        } else {
            if (text.rfind("#!", 0) == 0) text.insert(0, "//");
            m.source = "(function (exports, require, module, __filename, __dirname, global) {" + text + "\n})";
            scan(text, fs::path(id).parent_path(), m.deps);
        }
        modules_.push_back(std::move(m));
        return id;
    }

    std::string add_concat(const std::string &name, const std::string &global,
                           const std::vector<std::string> &files) {
        Module m;
        m.id = "concat:" + name;
        std::string body;
        if (!read_all(files, "\n;\n", body)) return "";
        m.source = "(function (exports, require, module) {\n" + body + "module.exports = " + global + ";\n})";
        modules_.push_back(std::move(m));
        return "concat:" + name;
    }

    bool write(const std::string &out_path, const std::map<std::string, std::string> &aliases) {
        std::string out = "ACJS2\n", code_area;
        put_u32(out, static_cast<uint32_t>(modules_.size()));
        for (const auto &m : modules_) {
            JSValue fn = JS_Eval(ctx_, m.source.data(), m.source.size(), m.id.c_str(),
                                 JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_COMPILE_ONLY);
            if (JS_IsException(fn)) {
                JSValue e = JS_GetException(ctx_);
                const char *s = JS_ToCString(ctx_, e);
                std::fprintf(stderr, "bundle_sandbox: %s: %s\n", m.id.c_str(), s ? s : "?");
                JS_FreeCString(ctx_, s);
                JS_FreeValue(ctx_, e);
                return false;
            }
            size_t size = 0;
            uint8_t *code = JS_WriteObject(ctx_, &size, fn, JS_WRITE_OBJ_BYTECODE);
            JS_FreeValue(ctx_, fn);
            if (!code) return false;
            std::string deps = "{";
            for (const auto &d : m.deps) {
                if (deps.size() > 1) deps += ",";
                deps += util::quote_json(d.first) + ":" + util::quote_json(d.second);
            }
            deps += "}";
            put(out, m.id);
            put(out, deps);
            while (code_area.size() % 8) code_area += '\0';
            put_u32(out, static_cast<uint32_t>(code_area.size()));
            put_u32(out, static_cast<uint32_t>(size));
            code_area.append(reinterpret_cast<char *>(code), size);
            js_free(ctx_, code);
        }
        put_u32(out, static_cast<uint32_t>(aliases.size()));
        for (const auto &a : aliases) {
            put(out, a.first);
            put(out, a.second);
        }
        while (out.size() % 16) out += '\0';
        out += code_area;
        std::ofstream f(out_path, std::ios::binary);
        f.write(out.data(), static_cast<std::streamsize>(out.size()));
        return static_cast<bool>(f) && !failed_;
    }

    bool failed() const { return failed_; }

private:
    // The files' texts in order, each followed by `after`.
    bool read_all(const std::vector<std::string> &paths, const char *after, std::string &out) {
        for (const auto &p : paths) {
            std::string text;
            if (!read_file(p, text)) {
                std::fprintf(stderr, "bundle_sandbox: cannot read %s\n", p.c_str());
                failed_ = true;
                return false;
            }
            out += text;
            out += after;
        }
        return true;
    }

    void scan(const std::string &text, const fs::path &dir, std::map<std::string, std::string> &deps) {
        static const std::regex require_re("require\\s*\\(\\s*(['\"])([^'\"\\n]+)\\1\\s*\\)");
        std::vector<std::string> found;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), require_re); it != std::sregex_iterator(); ++it)
            found.push_back((*it)[2]);
        for (const auto &request : found) {
            if (deps.count(request)) continue;
            std::string target = resolve(request, dir);
            if (target.empty()) continue;
            deps[request] = target;
            add_file(target);
        }
    }

    static void put_u32(std::string &out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
    }
    static void put(std::string &out, const std::string &s) {
        put_u32(out, static_cast<uint32_t>(s.size()));
        out += s;
    }

    JSContext *ctx_;
    std::vector<Module> modules_;
    std::set<std::string> done_;
    bool failed_ = false;
};

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t pos = s.find(sep, start);
        out.push_back(s.substr(start, pos - start));
        if (pos == std::string::npos) return out;
        start = pos + 1;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bundle_sandbox OUT.bin NAME=SOURCE...\n");
        return 2;
    }
    JSRuntime *rt = JS_NewRuntime();
    JSContext *ctx = rt ? JS_NewContext(rt) : nullptr;
    if (!ctx) return 1;
    JS_SetStripInfo(rt, JS_STRIP_SOURCE);
    int status = 0;
    {
        Bundler bundler(ctx);
        std::map<std::string, std::string> aliases;
        for (int i = 2; i < argc; ++i) {
            std::string arg = argv[i];
            size_t eq = arg.find('=');
            if (eq == std::string::npos) {
                std::fprintf(stderr, "bundle_sandbox: bad entry %s\n", arg.c_str());
                return 2;
            }
            std::string name = arg.substr(0, eq), what = arg.substr(eq + 1), id;
            if (what.rfind("node:", 0) == 0) {
                std::string pkg = what.substr(5);
                for (const char *root : kPackageRoots) {
                    id = resolve_dir(fs::path(root) / pkg);
                    if (!id.empty()) break;
                }
                if (!id.empty()) id = bundler.add_file(id);
            } else if (what.rfind("concat:", 0) == 0) {
                std::string rest = what.substr(7);
                size_t colon = rest.find(':');
                if (colon != std::string::npos)
                    id = bundler.add_concat(name, rest.substr(0, colon), split(rest.substr(colon + 1), ','));
            } else if (what.rfind("join:", 0) == 0) {
                id = bundler.add_joined(split(what.substr(5), ','));
            } else {
                id = bundler.add_file(what);
            }
            if (id.empty()) {
                std::fprintf(stderr, "bundle_sandbox: %s (%s) not found; run scripts/install-deps.sh\n",
                             name.c_str(), what.c_str());
                status = 1;
                continue;
            }
            aliases[name] = id;
        }
        if (status == 0 && !bundler.write(argv[1], aliases)) status = 1;
    }
    JS_FreeContext(ctx);
    JS_FreeRuntime(rt);
    return status;
}
