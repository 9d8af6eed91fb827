// What the container fuzz targets do with a decoder that opened: read it all, then seek
// about and read again, trapping on anything a valid decoder never does (its tags included).
#ifndef SARVEL_FUZZ_EXERCISE_H
#define SARVEL_FUZZ_EXERCISE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decoder.h"
#include "core/pcm.h"
#include "tag_checks.h"

// Decodes everything in reads of `chunk` frames, converting each read to 16-bit and
// 8-bit output; then seeks to frame 0, the middle, the last frame, the end and past it,
// reading a little after each seek that succeeds. Traps when the stream has no usable
// format, when a read returns more than asked, when more than max_frames come out, or,
// with exact_length, when the frames read differ from the announced length.
inline void exercise_decoder(sarvel::Decoder &dec, size_t chunk, uint64_t max_frames, bool exact_length) {
    const sarvel::StreamInfo &info = dec.info();
    if (info.channels == 0 || info.channels > 32 || info.rate == 0) __builtin_trap();
    check_tags(dec.tags());
    std::vector<float> buf(chunk * info.channels);
    std::vector<int16_t> s16(buf.size());
    std::vector<uint8_t> u8(buf.size());
    uint64_t total = 0;
    for (;;) {
        size_t n = dec.read(buf.data(), chunk);
        if (n == 0) break;
        if (n > chunk) __builtin_trap();
        sarvel::float_to_s16(buf.data(), n * info.channels, s16.data());
        sarvel::float_to_u8(buf.data(), n * info.channels, u8.data());
        total += n;
        if (total > max_frames) __builtin_trap();
    }
    const uint64_t len = dec.length_frames();
    if (exact_length && total != len) __builtin_trap();
    for (uint64_t frame : {uint64_t(0), len / 2, len ? len - 1 : 0, len, len + 1}) {
        if (dec.seek(frame)) dec.read(buf.data(), chunk);
    }
}

#endif
