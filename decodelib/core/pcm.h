// Uncompressed sample layouts shared by the WAV and AIFF containers, and the
// conversions between them and the library's float output.
#ifndef SARVEL_DECODELIB_PCM_H
#define SARVEL_DECODELIB_PCM_H

#include <cstddef>
#include <cstdint>

namespace sarvel {

struct PcmLayout {
    // ULAW and ALAW: one byte of G.711 companded audio per sample.
    enum Kind { SIGNED, UNSIGNED, FLOAT, ULAW, ALAW };
    Kind kind = SIGNED;
    unsigned bytes = 2;       // container bytes per sample: 1..4 for integers, 4 or 8 for float, 1 for G.711
    bool big_endian = false;

    // True for the layouts pcm_to_float knows.
    bool valid() const;
};

// Converts `samples` samples laid out as `layout` into float. Integers are read as the
// whole container, left-justified, and scaled so that full scale is +-1.0: a value v of
// an n-byte container becomes v / 2^(8n-1), as sox and ffmpeg do; a narrower sample
// (20 bits in 24) has zero low bits when written correctly, so its value is the same as
// v20 / 2^19. Unsigned samples are offset by half the range first (8-bit WAV: 128).
// Float samples are copied (64-bit ones rounded to float), NaN and infinities included.
// G.711 bytes expand to the standard's 16-bit values, then scale as 16-bit samples.
void pcm_to_float(const PcmLayout &layout, const uint8_t *in, size_t samples, float *out);

// The integer output formats of BASS_ChannelGetData: full scale +-1.0 maps to the
// integer range, rounded to nearest and clipped; NaN becomes silence.
void float_to_s16(const float *in, size_t samples, int16_t *out);
void float_to_u8(const float *in, size_t samples, uint8_t *out);

}  // namespace sarvel

#endif
