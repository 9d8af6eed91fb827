#include "chunks.h"

#include <cstring>

namespace sarvel {

namespace {

bool is_id(const uint8_t *p) {
    for (int i = 0; i < 4; i++)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

}  // namespace

bool Chunk::is(const char *four) const { return std::memcmp(id, four, 4) == 0; }

bool ChunkWalker::header_at(uint64_t pos) const {
    const uint64_t size = src_.size();
    uint8_t h[8];
    // Testing pos > size first keeps size - pos from wrapping.
    if (pos > size || size - pos < 8 || !read_exact(src_, pos, h, 8) || !is_id(h)) return false;
    return order_.u32(h + 4) <= size - pos - 8;
}

void ChunkWalker::end_at(const char *id) {
    if (!have_ || cur_.size <= cur_.avail) return;
    uint8_t buf[65536 + 3];
    const uint64_t span = cur_.avail < kMaxSearch ? cur_.avail : kMaxSearch;
    for (uint64_t at = 0; at < span;) {
        const size_t n = size_t(span - at < sizeof buf ? span - at : sizeof buf);
        if (n < 4 || !read_exact(src_, cur_.body + at, buf, n)) return;
        for (size_t i = 0; i + 4 <= n; i++)
            if (std::memcmp(buf + i, id, 4) == 0 && header_at(cur_.body + at + i)) {
                cur_.size = at + i;
                return;
            }
        // The last three bytes again with the next block: an id may straddle the two.
        at += n - 3;
    }
}

Chunk *ChunkWalker::next() {
    const uint64_t size = src_.size();
    if (have_) {
        have_ = false;
        if (cur_.size > cur_.avail) return nullptr;
        uint64_t next = cur_.body + cur_.size;
        // An odd body of 5 bytes at 20 ends at 25; the walk continues there only if a header fits
        // at 25 and none at 26.
        if (cur_.size & 1) {
            // The pad byte, unless the next chunk plainly starts without it.
            const bool padded = header_at(next + 1);
            const bool unpadded = header_at(next);
            if (padded || !unpadded) next++;
        }
        pos_ = next;
    }
    if (count_ >= kMaxChunks || pos_ > size || size - pos_ < 8) return nullptr;
    uint8_t h[8];
    if (!read_exact(src_, pos_, h, 8)) return nullptr;
    count_++;
    std::memcpy(cur_.id, h, 4);
    cur_.size = order_.u32(h + 4);
    cur_.body = pos_ + 8;
    cur_.avail = size - cur_.body;
    have_ = true;
    return &cur_;
}

}  // namespace sarvel
