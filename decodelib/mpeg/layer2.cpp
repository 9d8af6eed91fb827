// Layer II: allocation tables, scalefactor selection, grouped and plain samples.
#include <cstring>

#include "mpeg/bitreader.h"
#include "mpeg/frame_internal.h"
#include "mpeg/tables.h"

namespace sarvel {
namespace mpeg {

namespace {

// Quantisation classes by number of steps; 3, 5 and 9 steps are coded in groups of
// three samples in one code word of 5, 7 or 10 bits.
struct QuantClass {
    int levels;
    int bits;     // bits of one sample, or of the group's code word
    bool grouped;
};
const QuantClass kClasses[17] = {
    {3, 5, true},      {5, 7, true},      {7, 3, false},     {9, 10, true},     {15, 4, false},
    {31, 5, false},    {63, 6, false},    {127, 7, false},   {255, 8, false},   {511, 9, false},
    {1023, 10, false}, {2047, 11, false}, {4095, 12, false}, {8191, 13, false}, {16383, 14, false},
    {32767, 15, false}, {65535, 16, false},
};

// Rows of the allocation tables: the allocation field width and the class of each
// allocation value from 1 on (as indexes into kClasses).
struct AllocRow {
    int nbal;
    int8_t cls[15];
};
// B.2a/b, subbands 0-2
const AllocRow kRowA = {4, {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
// B.2a/b, subbands 3-10
const AllocRow kRowB = {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16}};
// B.2a/b, subbands 11-22
const AllocRow kRowC = {3, {0, 1, 2, 3, 4, 5, 16}};
// B.2a/b, subbands 23-29
const AllocRow kRowD = {2, {0, 1, 16}};
// B.2c/d, subbands 0-1
const AllocRow kRowE = {4, {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
// B.2c/d, subbands 2-11, and the LSF table's subbands 4-10
const AllocRow kRowF = {3, {0, 1, 3, 4, 5, 6, 7}};
// LSF table, subbands 0-3
const AllocRow kRowG = {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}};
// LSF table, subbands 11-29
const AllocRow kRowI = {2, {0, 1, 3}};

struct AllocTable {
    int sblimit;
    const AllocRow *rows[30];
};

#define R3(x) x, x, x
#define R4(x) x, x, x, x
const AllocTable kTableAB30 = {30, {R3(&kRowA), R4(&kRowB), R4(&kRowB), &kRowC, R4(&kRowC), R4(&kRowC), R3(&kRowC),
                                    R4(&kRowD), R3(&kRowD)}};
const AllocTable kTableAB27 = {27, {R3(&kRowA), R4(&kRowB), R4(&kRowB), &kRowC, R4(&kRowC), R4(&kRowC), R3(&kRowC),
                                    R4(&kRowD)}};
const AllocTable kTableC8 = {8, {&kRowE, &kRowE, R3(&kRowF), R3(&kRowF)}};
const AllocTable kTableD12 = {12, {&kRowE, &kRowE, R4(&kRowF), R4(&kRowF), &kRowF, &kRowF}};
const AllocTable kTableLsf = {30, {R4(&kRowG), R4(&kRowF), R3(&kRowF), R4(&kRowI), R4(&kRowI), R4(&kRowI),
                                   R4(&kRowI), R3(&kRowI)}};
#undef R3
#undef R4

const AllocTable &pick_table(const FrameHeader &h) {
    if (h.version != MPEG1) return kTableLsf;
    // The choice depends on the bitrate per channel; free format has none in the
    // header, so it comes from the frame's length.
    int kbps = h.bitrate_kbps;
    if (!kbps) kbps = (int)((int64_t)h.frame_bytes * h.sample_rate / 144 / 1000);
    const int per_ch = h.channels == 2 ? kbps / 2 : kbps;
    if (per_ch <= 48) return h.sample_rate == 32000 ? kTableD12 : kTableC8;
    if (per_ch <= 80) return kTableAB27;
    return h.sample_rate == 48000 ? kTableAB27 : kTableAB30;
}

}  // namespace

int decode_layer2(DecoderState &s, const FrameHeader &h, const uint8_t *data, size_t size, float *out) {
    layer3_reset(s.l3);
    const float *scale = layer12_scale();
    const AllocTable &tab = pick_table(h);
    const int nch = h.channels;
    const int sblimit = tab.sblimit;
    int bound = h.mode == JOINT_STEREO ? 4 * (h.mode_ext + 1) : sblimit;
    if (bound > sblimit) bound = sblimit;

    BitReader br(data, size);
    br.skip(32 + (h.crc ? 16 : 0));

    const QuantClass *cls[2][32] = {};
    for (int sb = 0; sb < sblimit; sb++) {
        const AllocRow &row = *tab.rows[sb];
        for (int ch = 0; ch < nch; ch++) {
            if (sb >= bound && ch == 1) {
                cls[1][sb] = cls[0][sb];
                continue;
            }
            const int a = (int)br.get(row.nbal);
            cls[ch][sb] = a ? &kClasses[row.cls[a - 1]] : nullptr;
        }
    }
    int scfsi[2][32] = {};
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < nch; ch++)
            if (cls[ch][sb]) scfsi[ch][sb] = (int)br.get(2);
    float sf[2][32][3] = {};
    for (int sb = 0; sb < sblimit; sb++)
        for (int ch = 0; ch < nch; ch++) {
            if (!cls[ch][sb]) continue;
            float *f = sf[ch][sb];
            switch (scfsi[ch][sb]) {
            case 0:
                f[0] = scale[br.get(6)], f[1] = scale[br.get(6)], f[2] = scale[br.get(6)];
                break;
            case 1:
                f[0] = f[1] = scale[br.get(6)], f[2] = scale[br.get(6)];
                break;
            case 2:
                f[0] = f[1] = f[2] = scale[br.get(6)];
                break;
            default:
                f[0] = scale[br.get(6)], f[1] = f[2] = scale[br.get(6)];
                break;
            }
        }

    std::memset(s.sb, 0, sizeof s.sb);
    for (int gr = 0; gr < 12; gr++) {
        const int part = gr >> 2;
        for (int sb = 0; sb < sblimit; sb++) {
            const int coded = sb < bound ? nch : 1;
            for (int ch = 0; ch < coded; ch++) {
                const QuantClass *q = cls[ch][sb];
                if (!q) continue;
                int v[3];
                if (q->grouped) {
                    int c = (int)br.get(q->bits);
                    for (int i = 0; i < 3; i++) {
                        v[i] = c % q->levels;
                        c /= q->levels;
                    }
                } else {
                    for (int i = 0; i < 3; i++) v[i] = (int)br.get(q->bits);
                }
                for (int i = 0; i < 3; i++) {
                    // Code v of a class with L steps stands for (2v + 1 - L) / L; a
                    // code past the last step (damage) is clamped to it.
                    int x = v[i] < q->levels ? v[i] : q->levels - 1;
                    const float frac = (float)(2 * x + 1 - q->levels) / (float)q->levels;
                    if (coded == nch) {
                        s.sb[ch][gr * 3 + i][sb] = frac * sf[ch][sb][part];
                    } else {
                        for (int c = 0; c < nch; c++) s.sb[c][gr * 3 + i][sb] = frac * sf[c][sb][part];
                    }
                }
            }
        }
    }
    if (br.overrun()) std::memset(s.sb, 0, sizeof s.sb);
    synth_frame(s, h, 0, 36, out);
    return h.samples;
}

}  // namespace mpeg
}  // namespace sarvel
