// Fuzz target of the WAV container (open_wav), and through it the PCM decoder and the
// hand-over of MPEG-in-WAV data chunks.
//
// Input layout: the whole input is the file image, read through a memory source of
// exactly its size. What is done with it is derived from the input, so that every
// input replays the same way:
//   1. open_wav with prescan on when the input's size is even;
//   2. on success, decode everything in reads of 1 to 4096 frames (the read size comes
//      from the size of the input), converting each read to 16-bit and 8-bit output;
//   3. seek to frame 0, to the middle, to the last frame, to the end and past it, and
//      read a little after each successful seek.
#include <cstddef>
#include <cstdint>

#include "core/decoder.h"
#include "decoder_api.h"
#include "exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace sarvel;
    std::unique_ptr<Source> src = open_memory_source(data, size);
    OpenOptions opt;
    opt.prescan = size % 2 == 0;
    int err = 0;
    std::unique_ptr<Decoder> dec = open_wav(*src, opt, &err);
    if (!dec) return 0;
    const StreamInfo &info = dec->info();
    // Uncompressed data has an exact length; MPEG inside WAV may only estimate it.
    const bool pcm = info.ctype == BASS_CTYPE_STREAM_WAV_PCM || info.ctype == BASS_CTYPE_STREAM_WAV_FLOAT ||
                     (info.ctype & 0xFFFF0000u) == BASS_CTYPE_STREAM_WAV;
    // (size + 1) * 1152 frames: more than any codec makes of that many bytes.
    exercise_decoder(*dec, 1 + size % 4096, (uint64_t(size) + 1) * 1152, pcm);
    return 0;
}
