// Fuzz target for the MPEG audio frame decoder (parse_header + FrameDecoder::decode).
//
// Input layout: byte 0 holds options, the rest is a stream of MPEG audio frames as in
// a file, with anything in between.
//   byte 0, bit 0: reset the decoder before every frame (otherwise the bit reservoir,
//                  overlap and synthesis state carry across frames, as in a stream)
//   byte 0, bits 1-7: for free-format frames, extra bytes * 4 added to the measured
//                  length (so lengths that do not end at the next header get tried)
//   bytes 1..: scanned for headers; a frame of a fixed bitrate is h.frame_bytes long,
//                  a free-format one runs to the next sync word (or the end). A frame
//                  cut short by the end of the input is handed over zero-padded.
// Every frame is copied into an allocation of exactly its length, so a read past the
// frame is a heap overflow that AddressSanitizer reports.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "mpeg/frame.h"

using namespace sarvel::mpeg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool reset_each = data[0] & 1;
    const size_t free_extra = (size_t)(data[0] >> 1) * 4;
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    static FrameDecoder *dec = new FrameDecoder;  // one decoder, reset per input
    dec->reset();
    std::vector<float> out((size_t)kMaxFrameSamples * 2);
    size_t at = 0;
    while (at + 4 <= n) {
        FrameHeader h;
        if (!parse_header(p + at, &h)) {
            at++;
            continue;
        }
        size_t len = (size_t)h.frame_bytes;
        if (!len) {
            size_t q = at + 4;
            while (q + 1 < n && !(p[q] == 0xFF && (p[q + 1] & 0xE0) == 0xE0)) q++;
            len = (q + 1 < n ? q : n) - at + free_extra;
            if (len > (size_t)kMaxFrameBytes) len = kMaxFrameBytes;
            h.frame_bytes = (int)len;
        }
        const size_t have = n - at < len ? n - at : len;
        uint8_t *frame = (uint8_t *)std::malloc(len);
        std::memcpy(frame, p + at, have);
        std::memset(frame + have, 0, len - have);
        if (reset_each) dec->reset();
        const int got = dec->decode(h, frame, len, out.data());
        std::free(frame);
        if (got != 0 && got != h.samples) std::abort();
        for (int i = 0; i < h.samples * h.channels; i++)
            if (!std::isfinite(out[(size_t)i])) std::abort();
        at += len > 4 ? (have < len ? have : len) : 1;
    }
    return 0;
}
