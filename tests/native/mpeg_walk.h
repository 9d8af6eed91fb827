// A minimal MPEG audio frame walker for tests of the frame decoder: skips an ID3v2
// tag, syncs on a header whose successor also parses, steps by frame_bytes and
// measures free-format frames by the distance to the next matching header. The
// real file layer is decodelib/mpeg/mpeg_file.cpp; this only feeds test vectors.
#ifndef SARVEL_TESTS_NATIVE_MPEG_WALK_H
#define SARVEL_TESTS_NATIVE_MPEG_WALK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpeg/frame.h"

namespace mpegwalk {

struct Frame {
    size_t offset;
    sarvel::mpeg::FrameHeader h;  // frame_bytes filled in, also for free format
    bool truncated;               // the data ends inside this (last) frame
};

std::vector<Frame> walk(const std::vector<uint8_t> &data);

struct Decoded {
    std::vector<float> pcm;      // interleaved, each frame with its own channel count
    std::vector<int> produced;   // decode()'s result per frame
    int channels = 0;            // of the first frame
    int rate = 0;
};
// Decodes every frame (a truncated last one zero-padded to its length); a frame that
// decode() rejects gives h.samples of silence.
Decoded decode_all(const std::vector<uint8_t> &data);

}  // namespace mpegwalk

#endif
