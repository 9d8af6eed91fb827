// Fuzz target for the FLAC frame decoder alone (flac_frame.h): one frame, decoded
// against a STREAMINFO that the input gives.
//
// Input layout:
//   byte 0        channels - 1 (low 3 bits), bit 3: put the header's CRC-8 right first,
//                 so that mutated headers reach the subframes
//   byte 1        bits per sample - 1 (low 5 bits; below 4 is refused)
//   the rest      the frame
// Checks beyond memory safety: a frame that decodes has the header's block size and
// channel count, used bytes within the input, and samples within the sample size.
#include <cstdint>
#include <vector>

#include "flac/flac_frame.h"
#include "flac_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace sarvel::flac;
    if (size < 2) return 0;
    StreamInfo si;
    si.channels = (data[0] & 7) + 1u;
    si.bits = (data[1] & 31) + 1u;
    si.rate = 0;  // whatever the header says
    if (si.bits < 4) return 0;
    std::vector<uint8_t> frame(data + 2, data + size);
    if (data[0] & 8) {
        const size_t hs = flacfuzz::header_size(frame.data(), frame.size());
        if (hs) frame[hs - 1] = flacfuzz::crc8(frame.data(), hs - 1);
    }
    FrameHeader h;
    if (!parse_frame_header(frame.data(), frame.size(), si, &h)) return 0;
    FrameDecoder dec;
    size_t used = 0;
    if (dec.decode(frame.data(), frame.size(), h, &used) != FrameStatus::kOk) return 0;
    flacfuzz::check(used > h.size && used <= frame.size());
    const int64_t lo = -(int64_t(1) << (si.bits - 1)), hi = (int64_t(1) << (si.bits - 1)) - 1;
    for (uint32_t c = 0; c < h.channels; c++)
        for (uint32_t i = 0; i < h.block; i++) flacfuzz::check(dec.samples(c)[i] >= lo && dec.samples(c)[i] <= hi);
    return 0;
}
