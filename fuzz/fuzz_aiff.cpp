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

#include "core/decoder.h"
#include "exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace sarvel;
    std::unique_ptr<Source> src = open_memory_source(data, size);
    OpenOptions opt;
    opt.prescan = size % 2 == 0;
    int err = 0;
    std::unique_ptr<Decoder> dec = open_aiff(*src, opt, &err);
    if (!dec) return 0;
    // Every frame takes at least one byte, and the length is exact.
    exercise_decoder(*dec, 1 + size % 4096, size, true);
    return 0;
}
