// Fuzz target for the Ogg Opus file layer (open_ogg_opus over a memory source) and
// libopus behind it.
//
// Input layout:
//   byte 0        bits 0-1: number of seeks n (0..3); bit 2: open with prescan;
//                 bit 3: recompute the CRC of every page first, so that mutated packets
//                 get past the page layer to OpusHead, OpusTags and libopus;
//                 bits 4-7: read size selector (reads of 1 + 61 * selector frames)
//   bytes 1..4n   n little-endian 32-bit seek targets, each taken modulo length + 2
//                 (so past-the-end targets occur)
//   the rest      the file
// The file is read to the end (or to kMaxFrames), then seeked and read again. Besides
// memory safety (the sanitizers) the target checks what the layer promises: the result of
// the probe, the stream's format, the form of the tags (tag_checks.h), finite samples, a
// length that the reads never pass and that a full read makes exact, and seeks that
// succeed up to the length, fail past it and then give the frames up to the length. A
// seek's samples are not compared with the straight decode: libopus restarted with its
// pre-roll converges to it, but not to the bit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/decoder.h"
#include "core/source.h"
#include "decoder_api.h"
#include "ogg/ogg.h"
#include "ogg/ogg_pages.h"
#include "ogg_crc.h"
#include "tag_checks.h"

namespace {

// Frames read per open at most: crafted granules can declare hours in a few pages.
constexpr uint64_t kMaxFrames = uint64_t(1) << 20;
constexpr size_t kSeekFrames = 4096;

void check(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const int nseeks = data[0] & 3;
    const bool prescan = (data[0] & 4) != 0;
    const bool fix = (data[0] & 8) != 0;
    const size_t chunk = 1 + 61 * size_t(data[0] >> 4);
    size_t pos = 1;
    uint32_t seeks[3] = {};
    for (int i = 0; i < nseeks; i++) {
        if (size - pos < 4) return 0;
        seeks[i] = uint32_t(data[pos]) | uint32_t(data[pos + 1]) << 8 | uint32_t(data[pos + 2]) << 16 |
                   uint32_t(data[pos + 3]) << 24;
        pos += 4;
    }
    // A copy of exactly the file's size, so that AddressSanitizer sees any read past it.
    std::vector<uint8_t> copy(data + pos, data + size);
    if (fix) fix_crcs(&copy);
    const uint8_t *file = copy.data();
    const size_t file_size = copy.size();

    std::unique_ptr<sarvel::Source> src = sarvel::open_memory_source(file, file_size);
    sarvel::OpenOptions opt;
    opt.prescan = prescan;
    int err = 0;
    std::unique_ptr<sarvel::Decoder> d = sarvel::open_ogg_opus(*src, opt, &err);
    const bool ogg = file_size >= 4 && std::memcmp(file, "OggS", 4) == 0;
    if (!d) {
        check(err != 0);
        if (!ogg) check(err == BASS_ERROR_FILEFORM);
        return 0;
    }
    check(ogg && err == 0);
    const sarvel::StreamInfo &info = d->info();
    check(info.rate == 48000 && info.channels >= 1 && info.channels <= sarvel::kMaxChannels);
    check(info.ctype == BASS_CTYPE_STREAM_OPUS && info.origres == 0);
    check_tags(d->tags());
    const size_t ch = info.channels;

    std::vector<float> buf(chunk * ch);
    uint64_t total = 0;
    bool ended = false;
    while (total < kMaxFrames) {
        const size_t n = d->read(buf.data(), chunk);
        check(n <= chunk);
        if (n == 0) {
            ended = true;
            break;
        }
        for (size_t i = 0; i < n * ch; i++) check(std::isfinite(buf[i]));
        total += n;
        check(total <= d->length_frames());
    }
    check(d->error() == 0);  // a memory source never fails
    const uint64_t length = d->length_frames();
    if (ended) check(length == total);

    for (int i = 0; i < nseeks; i++) {
        const uint64_t target = seeks[i] % (length + 2);
        const bool ok = d->seek(target);
        if (target > length) {
            check(!ok);
            continue;
        }
        check(ok);
        std::vector<float> got(kSeekFrames * ch);
        size_t have = 0;
        while (have < kSeekFrames) {
            const size_t n = d->read(got.data() + have * ch, std::min(chunk, kSeekFrames - have));
            if (n == 0) break;
            have += n;
        }
        check(target + have <= d->length_frames());
        if (ended) check(have == std::min<uint64_t>(kSeekFrames, length - target));
    }
    return 0;
}
