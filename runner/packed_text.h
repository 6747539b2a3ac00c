// Texts a run holds for long kept compressed (zstd): a collection's requests
// take about a third of their size while they wait for their turn, and come
// back whole when it comes.
#ifndef APICLIENT_RUNNER_PACKED_TEXT_H
#define APICLIENT_RUNNER_PACKED_TEXT_H

#include <cstdint>
#include <string>
#include <vector>

#include <zstd.h>

namespace runner {

class PackedText {
public:
    PackedText() = default;
    std::string unpack() const;  // throws std::bad_alloc
    bool empty() const { return size_ == 0; }

private:
    friend class Packer;
    std::string bytes_;  // a zstd frame, or the text itself when that is not shorter
    uint32_t size_ = 0;  // of the text
    bool compressed_ = false;
};

// Packs texts with one compression context, which goes with the packer:
// it is held while a collection is read, not for the whole run.
class Packer {
public:
    Packer();
    ~Packer();
    Packer(const Packer &) = delete;
    Packer &operator=(const Packer &) = delete;
    PackedText pack(const std::string &text);  // throws std::bad_alloc

private:
    ZSTD_CCtx *cctx_;
    std::vector<char> buf_;
};

}  // namespace runner

#endif
