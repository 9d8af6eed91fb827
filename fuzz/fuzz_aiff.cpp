// Fuzz target of the AIFF and AIFF-C containers (open_aiff), and through it the PCM decoder.
//
// Input layout: the whole input is the file image, read through a memory source of
// exactly its size. What is done with it is derived from the input, so that every
// input replays the same way:
//   1. open_aiff with prescan on when the input's size is even;
//   2. on success, decode everything in reads of 1 to 4096 frames (the read size comes
//      from the size of the input), converting each read to 16-bit and 8-bit output;
//   3. seek to frame 0, to the middle, to the last frame, to the end and past it, and
//      read a little after each successful seek.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/decoder.h"
#include "core/pcm.h"
#include "decoder_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace sarvel;
    std::unique_ptr<Source> src = open_memory_source(data, size);
    OpenOptions opt;
    opt.prescan = size % 2 == 0;
    int err = 0;
    std::unique_ptr<Decoder> dec = open_aiff(*src, opt, &err);
    if (!dec) return 0;
    const StreamInfo &info = dec->info();
    if (info.channels == 0 || info.channels > 32 || info.rate == 0) __builtin_trap();

    const size_t chunk = 1 + size % 4096;
    std::vector<float> buf(chunk * info.channels);
    std::vector<int16_t> s16(buf.size());
    std::vector<uint8_t> u8(buf.size());
    uint64_t total = 0;
    for (;;) {
        size_t n = dec->read(buf.data(), chunk);
        if (n == 0) break;
        if (n > chunk) __builtin_trap();
        float_to_s16(buf.data(), n * info.channels, s16.data());
        float_to_u8(buf.data(), n * info.channels, u8.data());
        total += n;
        if (total > size) __builtin_trap();  // every frame takes at least one byte
    }
    const uint64_t len = dec->length_frames();
    if (total != len) __builtin_trap();  // the length is exact
    for (uint64_t frame : {uint64_t(0), len / 2, len ? len - 1 : 0, len, len + 1}) {
        if (dec->seek(frame)) dec->read(buf.data(), chunk);
    }
    return 0;
}
