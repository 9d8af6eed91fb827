// The chunk layout that RIFF WAVE (RIFF, RIFX, RF64) and AIFF (FORM) share: after a
// 12-byte form header, chunks of a four-character id, a 32-bit body size in the file's
// byte order, and the body, padded to an even length.
//
// What the walker accepts beyond the letter of the formats, and why:
// - The form's own size is not trusted (streaming writers leave it 0 or wrong): chunks
//   are followed to the end of the source.
// - An odd-sized chunk is followed by a pad byte; writers that forget it are caught by
//   checking where the next chunk header really starts.
// - A chunk whose body runs past the end of the source is the last one: its caller sees
//   how much of it is there (Chunk::present), and the walk ends after it. Unless the
//   caller knows the chunk it still needs lies inside (a tag chunk of a damaged size
//   before the audio): end_at cuts the chunk where that one starts.
#ifndef SARVEL_DECODELIB_CHUNKS_H
#define SARVEL_DECODELIB_CHUNKS_H

#include <cstdint>

#include "source.h"

namespace sarvel {

// Fixed-size fields in a file's byte order.
struct ByteOrder {
    bool big_endian = false;
    uint16_t u16(const uint8_t *p) const { return big_endian ? be16(p) : le16(p); }
    uint32_t u32(const uint8_t *p) const { return big_endian ? be32(p) : le32(p); }
    uint64_t u64(const uint8_t *p) const { return big_endian ? uint64_t(be32(p)) << 32 | be32(p + 4) : le64(p); }
};

struct Chunk {
    uint8_t id[4];
    // The body's size as declared. The walker steps over this many bytes to the next
    // chunk; a caller that knows better (RF64's data size in ds64) may replace it.
    uint64_t size;
    uint64_t body;   // offset of the body in the source
    uint64_t avail;  // bytes from the body to the end of the source

    bool is(const char *four) const;
    uint64_t present() const { return size < avail ? size : avail; }
};

class ChunkWalker {
public:
    // The first chunk follows the file's 12-byte header ("RIFF"/"FORM", size, form type).
    ChunkWalker(Source &src, ByteOrder order) : src_(src), order_(order) {}

    // The next chunk, or null at the end: fewer than 8 bytes left, a header that cannot
    // be read, the body of the one before running past the end, or kMaxChunks chunks.
    Chunk *next();

    // True when the 8 bytes at pos look like a chunk header whose body fits in the source.
    bool header_at(uint64_t pos) const;

    // The chunk returned last, when its body runs past the end of the source: if its
    // bytes hold a header of chunk `id` that fits in the source, it ends there and the
    // walk goes on with that chunk. Tags never cost the audio after them.
    void end_at(const char *id);

private:
    // Chunks followed before giving up: far more than any writer emits before its data.
    static constexpr int kMaxChunks = 65536;
    // How far end_at looks: the largest tag any reader takes is 64 MiB.
    static constexpr uint64_t kMaxSearch = uint64_t(64) << 20;

    Source &src_;
    ByteOrder order_;
    uint64_t pos_ = 12;
    int count_ = 0;
    bool have_ = false;  // cur_ holds the chunk returned last
    Chunk cur_{};
};

}  // namespace sarvel

#endif
