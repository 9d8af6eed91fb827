/*
 * Converts raw samples to float, and float to 16-bit signed or 8-bit unsigned integers.
 * pcm_to_float picks a loop by kind, width and byte order; the integer widths share one template.
 * Input is assembled byte by byte, so it needs no alignment and the host's byte order does not
 * matter. No state is kept between calls, and the caller provides room for every output sample.
 */
#include "pcm.h"

#include <cmath>
#include <cstring>

namespace sarvel {

// pcm_to_float does not call this: integer and float widths rejected here come out as zeros there,
// while G.711 is read as one byte per sample whatever bytes says.
bool PcmLayout::valid() const {
    switch (kind) {
    case SIGNED:
    case UNSIGNED: return bytes >= 1 && bytes <= 4;
    case FLOAT: return bytes == 4 || bytes == 8;
    case ULAW:
    case ALAW: return bytes == 1;
    }
    return false;
}

namespace {

// 2^-31: a container value left-justified in 32 bits times this is in [-1, 1).
const float kScale31 = 1.0f / 2147483648.0f;

template <unsigned N, bool BE, bool UNSIGNED>
void int_to_float(const uint8_t *in, size_t samples, float *out) {
    for (size_t i = 0; i < samples; i++, in += N) {
        uint32_t v = 0;
        // Place the container's bytes at the top of 32 bits, most significant first.
        for (unsigned b = 0; b < N; b++) {
            uint32_t byte = BE ? in[b] : in[N - 1 - b];
            // Little-endian 24-bit bytes 00 00 40 give 0x40000000, which scales to 0.5.
            v |= byte << (24 - 8 * b);
        }
        // Flipping the top bit subtracts half the range: 8-bit 0x80 becomes 0 and 0x00 becomes
        // -1.0.
        if (UNSIGNED) v ^= 0x80000000u;
        // A float holds 24 significant bits, so 32-bit samples may round: 0x7FFFFFFF comes out as
        // exactly 1.0.
        out[i] = float(int32_t(v)) * kScale31;
    }
}

template <bool BE>
void f32_to_float(const uint8_t *in, size_t samples, float *out) {
    for (size_t i = 0; i < samples; i++, in += 4) {
        uint32_t v = BE ? uint32_t(in[0]) << 24 | uint32_t(in[1]) << 16 | uint32_t(in[2]) << 8 | in[3]
                        : uint32_t(in[3]) << 24 | uint32_t(in[2]) << 16 | uint32_t(in[1]) << 8 | in[0];
        // Copies the bit pattern, with no numeric conversion.
        std::memcpy(&out[i], &v, 4);
    }
}

template <bool BE>
void f64_to_float(const uint8_t *in, size_t samples, float *out) {
    for (size_t i = 0; i < samples; i++, in += 8) {
        uint64_t v = 0;
        for (unsigned b = 0; b < 8; b++) v |= uint64_t(BE ? in[b] : in[7 - b]) << (56 - 8 * b);
        double d;
        std::memcpy(&d, &v, 8);
        out[i] = float(d);
    }
}

// G.711 expansion (ITU-T G.711 section 2/3): sign, 3-bit segment, 4-bit step. mu-law
// bytes are stored inverted and carry a bias of 0x84 (33 in 14-bit units); A-law bytes
// have their even bits inverted, and segment 0 has no implicit leading one.
int16_t ulaw_value(uint8_t byte) {
    unsigned u = ~byte & 0xFFu;
    // Byte 0x00 inverts to 0xFF: (120 + 132) << 7 = 32256, and removing the bias gives -32124.
    // Byte 0xFF gives 132 - 132 = 0.
    int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
    return int16_t((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

int16_t alaw_value(uint8_t byte) {
    unsigned a = byte ^ 0x55u;
    unsigned seg = (a >> 4) & 7;
    // The added 8 or 0x108 includes half a step, so no code expands to zero: 0xD5 gives 8 and 0x55
    // gives -8.
    int magnitude = seg == 0 ? int((a & 0x0F) << 4) + 8 : (int((a & 0x0F) << 4) + 0x108) << (seg - 1);
    return int16_t((a & 0x80) ? magnitude : -magnitude);
}

void g711_to_float(bool ulaw, const uint8_t *in, size_t samples, float *out) {
    for (size_t i = 0; i < samples; i++)
        out[i] = float(ulaw ? ulaw_value(in[i]) : alaw_value(in[i])) * (1.0f / 32768.0f);
}

// Turns the run-time width and signedness into template arguments, so the sample loop does not
// test them.
template <bool BE>
void int_dispatch(const PcmLayout &l, const uint8_t *in, size_t n, float *out) {
    const bool u = l.kind == PcmLayout::UNSIGNED;
    switch (l.bytes) {
    case 1: u ? int_to_float<1, BE, true>(in, n, out) : int_to_float<1, BE, false>(in, n, out); break;
    case 2: u ? int_to_float<2, BE, true>(in, n, out) : int_to_float<2, BE, false>(in, n, out); break;
    case 3: u ? int_to_float<3, BE, true>(in, n, out) : int_to_float<3, BE, false>(in, n, out); break;
    case 4: u ? int_to_float<4, BE, true>(in, n, out) : int_to_float<4, BE, false>(in, n, out); break;
    default: std::memset(out, 0, n * sizeof(float)); break;
    }
}

}  // namespace

void pcm_to_float(const PcmLayout &l, const uint8_t *in, size_t samples, float *out) {
    if (l.kind == PcmLayout::FLOAT) {
        if (l.bytes == 4)
            l.big_endian ? f32_to_float<true>(in, samples, out) : f32_to_float<false>(in, samples, out);
        else if (l.bytes == 8)
            l.big_endian ? f64_to_float<true>(in, samples, out) : f64_to_float<false>(in, samples, out);
        else
            std::memset(out, 0, samples * sizeof(float));
        return;
    }
    if (l.kind == PcmLayout::ULAW || l.kind == PcmLayout::ALAW) {
        g711_to_float(l.kind == PcmLayout::ULAW, in, samples, out);
        return;
    }
    l.big_endian ? int_dispatch<true>(l, in, samples, out) : int_dispatch<false>(l, in, samples, out);
}

void float_to_s16(const float *in, size_t samples, int16_t *out) {
    for (size_t i = 0; i < samples; i++) {
        float v = in[i] * 32768.0f;
        // The comparisons are false for NaN, which therefore ends as 0.
        long r = 0;
        // Clipping comes before lrint, whose result is unspecified when the value does not fit a
        // long. An input of 1.0 scales to 32768 and is stored as 32767.
        if (v >= 32767.0f)
            r = 32767;
        else if (v <= -32768.0f)
            r = -32768;
        else if (v == v)
            r = std::lrint(v);
        out[i] = int16_t(r);
    }
}

void float_to_u8(const float *in, size_t samples, uint8_t *out) {
    for (size_t i = 0; i < samples; i++) {
        float v = in[i] * 128.0f;
        long r = 0;
        if (v >= 127.0f)
            r = 127;
        else if (v <= -128.0f)
            r = -128;
        else if (v == v)
            r = std::lrint(v);
        // Moves the signed range -128..127 to 0..255, so silence is stored as 128.
        out[i] = uint8_t(r + 128);
    }
}

}  // namespace sarvel
