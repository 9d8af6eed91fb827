// What the FLAC fuzz targets share: the input layout, CRCs put right after mutation, and
// the checks of a stream that opened.
//
// Input layout (fuzz_flac, fuzz_ogg_flac):
//   byte 0        bits 0-1: number of seeks n (0..3); bit 2: open with prescan;
//                 bit 3: recompute the CRCs first (frame headers and frames of a native
//                 file, pages of an Ogg one), so that mutated frames get past the checks
//                 to the subframe decoder; bits 4-7: read size selector (reads of
//                 1 + 61 * selector frames)
//   bytes 1..4n   n little-endian 32-bit seek targets, each taken modulo length + 2
//                 (so past-the-end targets occur)
//   the rest      the file
// Checks beyond memory safety: what the open says of a file that is not of the format,
// the stream's format, the form of the tags (tag_checks.h), reads that never pass the
// length, a full read that gives exactly the length (the frames' numbers fix it, damage
// or not), samples within full scale, seeks that succeed up to the length and fail past
// it, and, for a stream that needed no repair, frames after a seek equal to the straight
// decode's.
#ifndef SARVEL_FUZZ_FLAC_FUZZ_H
#define SARVEL_FUZZ_FLAC_FUZZ_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/decoder.h"
#include "core/source.h"
#include "decoder_api.h"
#include "flac/flac_frame.h"
#include "flac/flac_stream.h"
#include "tag_checks.h"

namespace flacfuzz {

// Frames read per open at most, and values kept for comparing seeks: crafted frame
// numbers can declare hours of audio in a few frames.
constexpr uint64_t kMaxFrames = uint64_t(1) << 20;
constexpr size_t kKeepValues = size_t(1) << 21;
constexpr size_t kSeekFrames = 4096;

inline void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The size of the frame header at p (up to its CRC-8 byte), from its fields alone; 0
// when there is no such header there.
inline size_t header_size(const uint8_t *p, size_t n) {
    if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
    size_t at = 5;
    const uint8_t b0 = p[4];
    if (b0 >= 0xC0) {
        int extra = 1;
        while (extra < 7 && (b0 & (0x40 >> extra))) extra++;
        at += size_t(extra);
    }
    const unsigned bs = p[2] >> 4, rate = p[2] & 15;
    at += bs == 6 ? 1 : bs == 7 ? 2 : 0;
    at += rate == 12 ? 1 : rate == 13 || rate == 14 ? 2 : 0;
    return at < n ? at + 1 : 0;
}

inline uint8_t crc8(const uint8_t *p, size_t n) {
    uint8_t c = 0;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int b = 0; b < 8; b++) c = uint8_t(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
    }
    return c;
}

// Every frame header candidate of a native file gets its right CRC-8, and the bytes
// before the next candidate end with the CRC-16 of the frame from this one.
inline void fix_flac_crcs(std::vector<uint8_t> *f) {
    std::vector<size_t> starts;
    for (size_t i = 0; i + 1 < f->size(); i++) {
        const size_t hs = header_size(f->data() + i, f->size() - i);
        if (!hs) continue;
        (*f)[i + hs - 1] = crc8(f->data() + i, hs - 1);
        starts.push_back(i);
        i += hs - 1;
    }
    starts.push_back(f->size());
    for (size_t k = 0; k + 1 < starts.size(); k++) {
        const size_t a = starts[k], b = starts[k + 1];
        if (b - a < 20) continue;
        const uint16_t crc = sarvel::flac::crc16(f->data() + a, b - a - 2);
        (*f)[b - 2] = uint8_t(crc >> 8);
        (*f)[b - 1] = uint8_t(crc);
    }
}

struct Input {
    int nseeks = 0;
    bool prescan = false, fix = false;
    size_t chunk = 1;
    uint32_t seeks[3] = {};
    std::vector<uint8_t> file;  // a copy of exactly the file's size, so that AddressSanitizer sees any read past it
};

inline bool parse_input(const uint8_t *data, size_t size, Input *in) {
    if (size < 1) return false;
    in->nseeks = data[0] & 3;
    in->prescan = (data[0] & 4) != 0;
    in->fix = (data[0] & 8) != 0;
    in->chunk = 1 + 61 * size_t(data[0] >> 4);
    size_t pos = 1;
    for (int i = 0; i < in->nseeks; i++) {
        if (size - pos < 4) return false;
        in->seeks[i] = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                       uint32_t(data[pos + 3]) << 24;
        pos += 4;
    }
    in->file.assign(data + pos, data + size);
    return true;
}

// Reads the stream to the end, then seeks and reads again, checking as the layout says.
inline void exercise(sarvel::Decoder &d, const Input &in, uint32_t ctype) {
    const sarvel::StreamInfo &info = d.info();
    check(info.rate > 0 && info.channels >= 1 && info.channels <= 8);
    check(info.ctype == ctype && info.origres >= 4 && info.origres <= 32);
    check_tags(d.tags());
    const auto *fl = dynamic_cast<const sarvel::flac::FlacStream *>(&d);
    check(fl != nullptr);
    const size_t ch = info.channels, chunk = in.chunk;

    std::vector<float> all, buf(chunk * ch);
    uint64_t total = 0;
    bool ended = false;
    while (total < kMaxFrames) {
        const size_t n = d.read(buf.data(), chunk);
        check(n <= chunk);
        if (n == 0) {
            ended = true;
            break;
        }
        for (size_t i = 0; i < n * ch; i++) check(buf[i] >= -1.0f && buf[i] < 1.0f);
        if (all.size() + n * ch <= kKeepValues) all.insert(all.end(), buf.begin(), buf.begin() + long(n * ch));
        total += n;
        check(total <= d.length_frames());
    }
    check(d.error() == 0);  // a memory source never fails
    const uint64_t length = d.length_frames();
    if (ended) check(length == total);
    const bool kept = all.size() == total * ch;

    for (int i = 0; i < in.nseeks; i++) {
        const uint64_t target = in.seeks[i] % (length + 2);
        const bool ok = d.seek(target);
        check(ok == (target <= length));
        if (!ok) continue;
        std::vector<float> got(kSeekFrames * ch);
        size_t have = 0;
        while (have < kSeekFrames) {
            const size_t n = d.read(got.data() + have * ch, std::min(chunk, kSeekFrames - have));
            if (n == 0) break;
            have += n;
        }
        check(target + have <= length);
        check(have == std::min<uint64_t>(kSeekFrames, length - target));
        if (ended && kept && !fl->repaired() && have)
            check(std::memcmp(got.data(), all.data() + target * ch, have * ch * sizeof(float)) == 0);
    }
}

}  // namespace flacfuzz

#endif
