// Texts kept compressed with zstd at its fastest level. Compression contexts
// live as long as their packer; one decompression context per thread serves
// every unpacking, since setting one up costs more than a short text's work.
#include "packed_text.h"

#include <limits>
#include <new>

namespace runner {

namespace {
// Texts shorter than this are kept as they are: a request of a few headers
// packs to little less, and packing and unpacking it cost more per request
// than the whole transfer's bookkeeping.
constexpr size_t kSmallText = 512;
}  // namespace

Packer::Packer() : cctx_(ZSTD_createCCtx()) {
    if (!cctx_) throw std::bad_alloc();
}

Packer::~Packer() { ZSTD_freeCCtx(cctx_); }

PackedText Packer::pack(const std::string &text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
    PackedText p;
    p.size_ = static_cast<uint32_t>(text.size());
    if (text.size() < kSmallText) {  // zstd would save a few bytes at a cost per request
        p.bytes_ = text;
        return p;
    }
    buf_.resize(ZSTD_compressBound(text.size()));
    size_t n = ZSTD_compressCCtx(cctx_, buf_.data(), buf_.size(), text.data(), text.size(), 1);
    if (ZSTD_isError(n)) throw std::bad_alloc();  // with room for the bound, only memory fails it
    p.compressed_ = n < text.size();
    if (p.compressed_)
        p.bytes_.assign(buf_.data(), n);
    else
        p.bytes_ = text;
    return p;
}

namespace {
struct Decompressor {
    ZSTD_DCtx *dctx = ZSTD_createDCtx();
    ~Decompressor() { ZSTD_freeDCtx(dctx); }
};
}  // namespace

std::string PackedText::unpack() const {
    if (!compressed_) return bytes_;
    thread_local Decompressor d;
    if (!d.dctx) throw std::bad_alloc();
    std::string out(size_, '\0');
    size_t n = ZSTD_decompressDCtx(d.dctx, out.data(), out.size(), bytes_.data(), bytes_.size());
    // What this process compressed comes back at its size; anything else is
    // memory gone wrong.
    if (ZSTD_isError(n) || n != size_) throw std::bad_alloc();
    return out;
}

}  // namespace runner
