// Reading the bundle of library bytecode that the build embeds (see
// tools/bundle_sandbox.cpp for its layout).
#include <cstring>
#include <vector>

#include "script_engine.h"

extern "C" {
// Parses an index of modules and aliases out of an embedded byte array and fills the two lookup
// maps of Bundle. open() has to succeed before find() and alias() can answer. It reads the index
// through Reader, which checks the bytes left before it moves, and then points each module at its
// bytecode in place, without a copy.
extern const unsigned char apiclient_sandbox_bundle[];
extern const unsigned char apiclient_sandbox_bundle_end[];
}

namespace runner {
namespace script {

namespace {

class Reader {
public:
    Reader(const uint8_t *p, const uint8_t *end) : p_(p), end_(end) {}
    bool u32(uint32_t &v) {
        if (end_ - p_ < 4) return false;
        v = static_cast<uint32_t>(p_[0]) | static_cast<uint32_t>(p_[1]) << 8 | static_cast<uint32_t>(p_[2]) << 16 |
            static_cast<uint32_t>(p_[3]) << 24;
        p_ += 4;
        return true;
    }
    bool bytes(uint32_t size, const uint8_t *&at) {
        if (static_cast<size_t>(end_ - p_) < size) return false;
        at = p_;
        p_ += size;
        return true;
    }
    const uint8_t *position() const { return p_; }
    // The length is consumed first, so a failure can leave the position past it; open() gives up
    // at the first false and never resumes.
    bool text(std::string &s) {
        uint32_t size;
        const uint8_t *at;
        if (!u32(size) || !bytes(size, at)) return false;
        s.assign(reinterpret_cast<const char *>(at), size);
        return true;
    }

private:
    const uint8_t *p_;
    const uint8_t *end_;
};

}  // namespace

bool Bundle::open() {
    const uint8_t *begin = apiclient_sandbox_bundle, *end = apiclient_sandbox_bundle_end;
    static const char kMagic[] = "ACJS2\n";
    if (end - begin < 6 || std::memcmp(begin, kMagic, 6) != 0) return false;
    Reader r(begin + 6, end);
    struct Pending {
        std::string id;
        Module module;
        uint32_t offset = 0;
    };
    // Offsets count from the bytecode area, whose start is known only once the aliases behind the
    // module list are read, so the modules wait here.
    std::vector<Pending> pending;
    uint32_t count;
    if (!r.u32(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        Pending p;
        uint32_t size;
        if (!r.text(p.id) || !r.text(p.module.deps) || !r.u32(p.offset) || !r.u32(size)) return false;
        p.module.code_size = size;
        pending.push_back(std::move(p));
    }
    if (!r.u32(count)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::string name, id;
        if (!r.text(name) || !r.text(id)) return false;
        aliases_[name] = id;
    }
    // the bytecode area starts at the next 16-byte boundary of the file
    size_t index_size = static_cast<size_t>(r.position() - begin);
    // Rounds up from the start of the bundle: an index of 37 bytes puts the code at 48, one of 32
    // leaves it at 32.
    const uint8_t *code = begin + ((index_size + 15) / 16) * 16;
    if (code > end) return false;
    for (Pending &p : pending) {
        // Subtracting after the offset test avoids a sum that could wrap. In an area of 100 bytes,
        // offset 90 leaves 10, so a size of 20 is refused.
        if (p.offset > static_cast<size_t>(end - code) || p.module.code_size > static_cast<size_t>(end - code) - p.offset)
            return false;
        p.module.code = code + p.offset;
        modules_[p.id] = std::move(p.module);
    }
    return true;
}

const Bundle::Module *Bundle::find(const std::string &id) const {
    auto it = modules_.find(id);
    return it == modules_.end() ? nullptr : &it->second;
}

const std::string *Bundle::alias(const std::string &name) const {
    auto it = aliases_.find(name);
    return it == aliases_.end() ? nullptr : &it->second;
}

}  // namespace script
}  // namespace runner
