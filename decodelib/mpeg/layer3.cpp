// Layer III: side information, scalefactors, Huffman decoding, requantisation,
// stereo processing, reordering, alias reduction, IMDCT with overlap, frequency
// inversion; the synthesis filter bank then makes PCM.
#include <cmath>
#include <cstring>

#include "mpeg/bitreader.h"
#include "mpeg/frame_internal.h"
#include "mpeg/huffman.h"
#include "mpeg/tables.h"

namespace sarvel {
namespace mpeg {

namespace {

// The reservoir buffer is compacted to its last kResvKeep bytes (main_data_begin
// reaches 511 bytes back at most) once it holds more than kResvCompact.
constexpr int kResvKeep = 512;
constexpr int kResvCompact = 4096;

struct GrCh {
    int part2_3_length;
    int big_values;
    int global_gain;
    int sfc;  // scalefac_compress
    bool window_switching;
    int block_type;
    bool mixed;
    int table_select[3];
    int subblock_gain[3];
    int region1_start;  // lines
    int region2_start;
    bool preflag;
    int scalefac_scale;
    int count1table;
    bool bad;  // the side information cannot be right: decode the granule as silence
};

struct SideInfo {
    int main_data_begin;
    int scfsi[2];  // four bits per channel, band group 0 in bit 3
    GrCh gr[2][2];
};

struct Scalefactors {
    uint8_t l[22];
    uint8_t s[13][3];
    // Intensity position that marks a band as not intensity-coded (LSF: 2^slen - 1).
    uint8_t lmax[22];
    uint8_t smax[13][3];
};

const uint8_t kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// slen1, slen2 of MPEG-1 scalefac_compress.
const uint8_t kSlen[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                              {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};

// LSF: scalefactors in each of four partitions, by the row that scalefac_compress
// selects and by long / short / mixed blocks.
const uint8_t kNrOfSfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

constexpr int kGainOffset = 400;  // gain[] index of exponent 0

struct L3Tables {
    float pow43s[2 * 8206 + 1];  // sign(v) |v|^(4/3) at [v + 8206], for every value linbits can make
    float gain[kGainOffset + 64];  // 2^(e/4)
    float cs[8], ca[8];        // alias reduction butterflies
    float win[4][36];          // IMDCT windows by block type; [2] holds the short one in 0..11
    float is_l[7], is_r[7];    // MPEG-1 intensity ratios by is_pos
    float lsf_io[2][32];       // LSF intensity factors io^k, by intensity_scale
    L3Tables() {
        for (int i = 0; i <= 8206; i++) {
            const float m = (float)std::pow((double)i, 4.0 / 3.0);
            pow43s[8206 + i] = m;
            pow43s[8206 - i] = -m;
        }
        for (int e = -kGainOffset; e < 64; e++) gain[e + kGainOffset] = (float)std::pow(2.0, e / 4.0);
        static const double c[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
        for (int i = 0; i < 8; i++) {
            double sq = std::sqrt(1.0 + c[i] * c[i]);
            cs[i] = (float)(1.0 / sq);
            ca[i] = (float)(c[i] / sq);
        }
        for (int i = 0; i < 36; i++) win[0][i] = (float)std::sin(kPi / 36 * (i + 0.5));
        for (int i = 0; i < 18; i++) win[1][i] = win[0][i];
        for (int i = 18; i < 24; i++) win[1][i] = 1.0f;
        for (int i = 24; i < 30; i++) win[1][i] = (float)std::sin(kPi / 12 * (i - 18 + 0.5));
        for (int i = 30; i < 36; i++) win[1][i] = 0.0f;
        for (int i = 0; i < 36; i++) win[2][i] = i < 12 ? (float)std::sin(kPi / 12 * (i + 0.5)) : 0.0f;
        for (int i = 0; i < 6; i++) win[3][i] = 0.0f;
        for (int i = 6; i < 12; i++) win[3][i] = (float)std::sin(kPi / 12 * (i - 6 + 0.5));
        for (int i = 12; i < 18; i++) win[3][i] = 1.0f;
        for (int i = 18; i < 36; i++) win[3][i] = win[0][i];
        for (int p = 0; p < 7; p++) {
            if (p == 6) {
                is_l[p] = 1.0f;
                is_r[p] = 0.0f;
            } else {
                double t = std::tan(p * kPi / 12);
                is_l[p] = (float)(t / (1 + t));
                is_r[p] = (float)(1 / (1 + t));
            }
        }
        for (int k = 0; k < 32; k++) {
            lsf_io[0][k] = (float)std::pow(2.0, -0.25 * k);
            lsf_io[1][k] = (float)std::pow(2.0, -0.5 * k);
        }
    }
};

const L3Tables &tabs() {
    static const L3Tables t;
    return t;
}

// ---------------------------------------------------------------- side information

void read_side_info(BitReader &br, const FrameHeader &h, const BandEdges &bands, SideInfo &si) {
    const bool lsf = h.version != MPEG1;
    const int nch = h.channels;
    si.main_data_begin = (int)br.get(lsf ? 8 : 9);
    br.skip(lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    si.scfsi[0] = si.scfsi[1] = 0;
    if (!lsf)
        for (int ch = 0; ch < nch; ch++) si.scfsi[ch] = (int)br.get(4);
    const int ngr = lsf ? 1 : 2;
    for (int gr = 0; gr < ngr; gr++) {
        for (int ch = 0; ch < nch; ch++) {
            GrCh &g = si.gr[gr][ch];
            g.bad = false;
            g.part2_3_length = (int)br.get(12);
            g.big_values = (int)br.get(9);
            g.global_gain = (int)br.get(8);
            g.sfc = (int)br.get(lsf ? 9 : 4);
            g.window_switching = br.bit();
            int region0_count, region1_count;
            if (g.window_switching) {
                g.block_type = (int)br.get(2);
                g.mixed = br.bit();
                g.table_select[0] = (int)br.get(5);
                g.table_select[1] = (int)br.get(5);
                g.table_select[2] = 0;
                for (int w = 0; w < 3; w++) g.subblock_gain[w] = (int)br.get(3);
                // Block type 0 is not allowed with window switching.
                if (g.block_type == 0) g.bad = true;
                if (g.block_type == 2 && !g.mixed) {
                    // region0_count 8 counts short bands three times: three short bands.
                    g.region1_start = 3 * bands.s[3];
                } else {
                    region0_count = 7;
                    g.region1_start = bands.l[region0_count + 1];
                }
                g.region2_start = 576;
            } else {
                g.block_type = 0;
                g.mixed = false;
                for (int r = 0; r < 3; r++) g.table_select[r] = (int)br.get(5);
                for (int w = 0; w < 3; w++) g.subblock_gain[w] = 0;
                region0_count = (int)br.get(4);
                region1_count = (int)br.get(3);
                int r1 = region0_count + 1, r2 = region0_count + region1_count + 2;
                g.region1_start = bands.l[r1 > 22 ? 22 : r1];
                g.region2_start = bands.l[r2 > 22 ? 22 : r2];
            }
            g.preflag = lsf ? false : br.bit();
            g.scalefac_scale = (int)br.bit();
            g.count1table = (int)br.bit();
            if (g.big_values > 288) g.bad = true;
        }
    }
}

// ---------------------------------------------------------------- scalefactors

void read_scalefactors_mpeg1(BitReader &br, const GrCh &g, int gr, int scfsi, Scalefactors &sf) {
    const int slen1 = kSlen[g.sfc][0], slen2 = kSlen[g.sfc][1];
    if (g.block_type == 2) {
        int b = 0;
        if (g.mixed) {
            for (; b < 8; b++) sf.l[b] = (uint8_t)br.get(slen1);
            b = 3;
        }
        for (; b < 6; b++)
            for (int w = 0; w < 3; w++) sf.s[b][w] = (uint8_t)br.get(slen1);
        for (; b < 12; b++)
            for (int w = 0; w < 3; w++) sf.s[b][w] = (uint8_t)br.get(slen2);
        for (int w = 0; w < 3; w++) sf.s[12][w] = 0;
    } else {
        static const int kGroup[5] = {0, 6, 11, 16, 21};
        for (int grp = 0; grp < 4; grp++) {
            // In granule 1, scfsi reuses granule 0's values for the group (sf keeps them).
            if (gr == 1 && (scfsi & (8 >> grp))) continue;
            const int len = grp < 2 ? slen1 : slen2;
            for (int b = kGroup[grp]; b < kGroup[grp + 1]; b++) sf.l[b] = (uint8_t)br.get(len);
        }
        sf.l[21] = 0;
    }
    std::memset(sf.lmax, 7, sizeof sf.lmax);
    std::memset(sf.smax, 7, sizeof sf.smax);
}

void read_scalefactors_lsf(BitReader &br, const GrCh &g, bool is_right_intensity, Scalefactors &sf,
                           bool *preflag, int *intensity_scale) {
    int slen[4], row;
    *preflag = false;
    if (is_right_intensity) {
        int isc = g.sfc >> 1;
        *intensity_scale = g.sfc & 1;
        if (isc < 180) {
            slen[0] = isc / 36, slen[1] = (isc % 36) / 6, slen[2] = isc % 6, slen[3] = 0, row = 3;
        } else if (isc < 244) {
            isc -= 180;
            slen[0] = (isc & 63) >> 4, slen[1] = (isc & 15) >> 2, slen[2] = isc & 3, slen[3] = 0, row = 4;
        } else {
            isc -= 244;
            slen[0] = isc / 3, slen[1] = isc % 3, slen[2] = 0, slen[3] = 0, row = 5;
        }
    } else {
        int c = g.sfc;
        *intensity_scale = 0;
        if (c < 400) {
            slen[0] = (c >> 4) / 5, slen[1] = (c >> 4) % 5, slen[2] = (c & 15) >> 2, slen[3] = c & 3, row = 0;
        } else if (c < 500) {
            c -= 400;
            slen[0] = (c >> 2) / 5, slen[1] = (c >> 2) % 5, slen[2] = c & 3, slen[3] = 0, row = 1;
        } else {
            c -= 500;
            slen[0] = c / 3, slen[1] = c % 3, slen[2] = 0, slen[3] = 0, row = 2;
            *preflag = true;
        }
    }
    const int kind = g.block_type == 2 ? (g.mixed ? 2 : 1) : 0;
    const uint8_t *nr = kNrOfSfb[row][kind];
    std::memset(&sf, 0, sizeof sf);
    // Scalefactors come as a run of entries: long bands, then (band, window) pairs of
    // short bands; mixed blocks start with six long bands and go on at short band 3.
    int entry = 0;
    for (int p = 0; p < 4; p++) {
        const uint8_t mx = (uint8_t)((1 << slen[p]) - 1);
        for (int i = 0; i < nr[p]; i++, entry++) {
            const uint8_t v = (uint8_t)br.get(slen[p]);
            if (kind == 0) {
                if (entry < 22) sf.l[entry] = v, sf.lmax[entry] = mx;
            } else if (kind == 2 && entry < 6) {
                sf.l[entry] = v, sf.lmax[entry] = mx;
            } else {
                const int e = kind == 2 ? entry - 6 + 9 : entry;
                const int b = e / 3, w = e % 3;
                if (b < 13) sf.s[b][w] = v, sf.smax[b][w] = mx;
            }
        }
    }
}

// ---------------------------------------------------------------- Huffman decoding

// Decodes the spectral values of one granule and channel between the current bit
// position and `end`. Returns the number of lines decoded (the rest are zero), or -1
// when the side information selects a table that does not exist.
inline int decode_spectrum_body(BitReader &br, size_t end, const GrCh &g, int *is) {
    const int big = g.big_values * 2;
    int r1 = g.region1_start < big ? g.region1_start : big;
    int r2 = g.region2_start < big ? g.region2_start : big;
    if (r2 < r1) r2 = r1;
    const int bounds[4] = {0, r1, r2, big};
    int line = 0;
    for (int r = 0; r < 3; r++) {
        const int stop = bounds[r + 1];
        if (line >= stop) continue;
        const HuffLookup *t = huff_table(g.table_select[r]);
        if (!t) return -1;
        if (!t->lut) {
            for (; line < stop; line++) is[line] = 0;
            continue;
        }
        const int linbits = t->linbits;
        for (; line < stop; line += 2) {
            // One fill covers the pair: a word of up to 19 bits, 2 x 13 linbits, 2 signs.
            br.fill();
            const uint32_t v = huff_decode_nc(*t, br);
            int x = (int)(v >> 4) & 15, y = (int)v & 15;
            if (x == 15 && linbits) x += (int)br.get_nc(linbits);
            x = br.signed_nc(x);
            if (y == 15 && linbits) y += (int)br.get_nc(linbits);
            y = br.signed_nc(y);
            is[line] = x;
            is[line + 1] = y;
        }
    }
    // count1 region: quadruples until the granule's bits are used up.
    const HuffLookup *ta = huff_table(32);
    while (line + 4 <= 576 && br.pos() < end) {
        br.fill();
        int q;
        if (g.count1table)
            q = (int)(~br.get_nc(4) & 15);
        else
            q = (int)huff_decode_nc(*ta, br);
        const int v0 = br.signed_nc((q >> 3) & 1), v1 = br.signed_nc((q >> 2) & 1);
        const int v2 = br.signed_nc((q >> 1) & 1), v3 = br.signed_nc(q & 1);
        if (br.pos() > end) break;  // the last quadruple ran past the granule: drop it
        is[line] = v0, is[line + 1] = v1, is[line + 2] = v2, is[line + 3] = v3;
        line += 4;
    }
    return line;
}

int decode_spectrum(BitReader &reader, size_t end, const GrCh &g, int *is) {
    // A local copy of the reader: its state stays in registers instead of being
    // stored after every field (the stores to is[] could otherwise alias it).
    BitReader br = reader;
    const int line_count = decode_spectrum_body(br, end, g, is);
    reader = br;
    return line_count;
}

// ---------------------------------------------------------------- requantisation

// xr = sign(v) |v|^(4/3) 2^(e/4) over lines [lo, hi).
inline void requant_run(const L3Tables &t, const int *is, float *xr, int lo, int hi, int e) {
    if (e < -kGainOffset) e = -kGainOffset;
    if (e > 63) e = 63;
    const float g = t.gain[e + kGainOffset];
    const float *p = t.pow43s + 8206;
    for (int i = lo; i < hi; i++) xr[i] = p[is[i]] * g;
}

void requantise(const L3Tables &t, const GrCh &g, const Scalefactors &sf, const BandEdges &bands, const int *is,
                int nz, float *xr) {
    const int base = g.global_gain - 210;
    const int shift = 1 + g.scalefac_scale;
    int long_end = 576;  // lines coded as long bands
    if (g.block_type == 2) long_end = g.mixed ? 3 * bands.s[3] : 0;
    for (int b = 0; b < 22 && bands.l[b] < long_end && bands.l[b] < nz; b++) {
        const int e = base - ((sf.l[b] + (g.preflag ? kPretab[b] : 0)) << shift);
        const int hi = bands.l[b + 1] < nz ? bands.l[b + 1] : nz;
        requant_run(t, is, xr, bands.l[b], hi, e);
    }
    if (g.block_type == 2) {
        for (int b = g.mixed ? 3 : 0; b < 13; b++) {
            const int width = bands.s[b + 1] - bands.s[b];
            for (int w = 0; w < 3; w++) {
                const int lo = 3 * bands.s[b] + w * width;
                if (lo >= nz) break;
                const int e = base - 8 * g.subblock_gain[w] - (sf.s[b][w] << shift);
                const int hi = lo + width < nz ? lo + width : nz;
                requant_run(t, is, xr, lo, hi, e);
            }
        }
    }
    for (int i = nz; i < 576; i++) xr[i] = 0.0f;
}

// ---------------------------------------------------------------- stereo

struct StereoCtx {
    const L3Tables &t;
    bool lsf;
    bool ms;
    int intensity_scale;
    float *l;
    float *r;
};

inline void ms_lines(const StereoCtx &c, int a, int e) {
    const float k = 0.70710678118654752440f;  // 1 / sqrt(2)
    for (int i = a; i < e; i++) {
        const float m = c.l[i], s = c.r[i];
        c.l[i] = (m + s) * k;
        c.r[i] = (m - s) * k;
    }
}

// Lines [a, e) with intensity position pos (or not intensity-coded when illegal).
inline void is_lines(const StereoCtx &c, int a, int e, int pos, int illegal) {
    if (pos >= illegal) {
        if (c.ms) ms_lines(c, a, e);
        return;
    }
    float kl, kr;
    if (!c.lsf) {
        kl = c.t.is_l[pos];
        kr = c.t.is_r[pos];
    } else if (pos == 0) {
        kl = kr = 1.0f;
    } else if (pos & 1) {
        kl = c.t.lsf_io[c.intensity_scale][(pos + 1) >> 1];
        kr = 1.0f;
    } else {
        kl = 1.0f;
        kr = c.t.lsf_io[c.intensity_scale][pos >> 1];
    }
    for (int i = a; i < e; i++) {
        const float v = c.l[i];
        c.l[i] = v * kl;
        c.r[i] = v * kr;
    }
}

// The last band (21 long, 12 short) carries no scalefactor. MPEG-1 gives it the
// position of the band below. In LSF it takes that position when the band below is
// intensity-coded too, and position 0 when intensity starts at the last band: so the
// reference output of the LSF intensity streams l3-test45/46 is made (it matches to
// full accuracy this way and by hundreds of LSB otherwise). No MPEG-1 vector starts
// intensity at the last band.
inline void last_band_intensity(const StereoCtx &c, int a, int e, bool starts_here, int below_pos,
                                int below_illegal) {
    if (c.lsf && starts_here)
        is_lines(c, a, e, 0, 1 << 30);
    else
        is_lines(c, a, e, below_pos, below_illegal);
}

inline bool any_nonzero(const float *x, int a, int e) {
    for (int i = a; i < e; i++)
        if (x[i] != 0.0f) return true;
    return false;
}

// Joint stereo of one granule. g and sf are the right channel's, whose zero part
// carries the intensity positions.
void joint_stereo(StereoCtx &c, const GrCh &g, const Scalefactors &sf, const BandEdges &bands, int nz) {
    // Illegal position: 7 in MPEG-1 (is_pos >= 7 never codes intensity), 2^slen - 1 in LSF.
    auto lim_l = [&](int b) { return c.lsf ? (int)sf.lmax[b] : 7; };
    auto lim_s = [&](int b, int w) { return c.lsf ? (int)sf.smax[b][w] : 7; };
    if (g.block_type != 2) {
        int last = -1;  // last long band with a non-zero right-channel line
        for (int b = 21; b >= 0; b--)
            if (bands.l[b] < nz && any_nonzero(c.r, bands.l[b], bands.l[b + 1])) {
                last = b;
                break;
            }
        const int split = bands.l[last + 1];
        if (c.ms) ms_lines(c, 0, split);
        for (int b = last + 1; b < 21; b++) is_lines(c, bands.l[b], bands.l[b + 1], sf.l[b], lim_l(b));
        last_band_intensity(c, bands.l[21], bands.l[22], last == 20, sf.l[20], lim_l(20));
        return;
    }
    const int first_short = g.mixed ? 3 : 0;
    int last_w[3];
    bool short_part_zero = true;
    for (int w = 0; w < 3; w++) {
        last_w[w] = first_short - 1;
        for (int b = 12; b >= first_short; b--) {
            const int width = bands.s[b + 1] - bands.s[b];
            const int lo = 3 * bands.s[b] + w * width;
            if (any_nonzero(c.r, lo, lo + width)) {
                last_w[w] = b;
                short_part_zero = false;
                break;
            }
        }
    }
    for (int b = first_short; b < 13; b++) {
        const int width = bands.s[b + 1] - bands.s[b];
        for (int w = 0; w < 3; w++) {
            const int lo = 3 * bands.s[b] + w * width;
            if (b == 12) {
                if (b > last_w[w]) last_band_intensity(c, lo, lo + width, last_w[w] == 11, sf.s[11][w], lim_s(11, w));
                else if (c.ms) ms_lines(c, lo, lo + width);
            } else if (b > last_w[w]) {
                is_lines(c, lo, lo + width, sf.s[b][w], lim_s(b, w));
            } else if (c.ms) {
                ms_lines(c, lo, lo + width);
            }
        }
    }
    if (g.mixed) {
        const int long_end = 3 * bands.s[3];
        int nlong = 0;
        while (nlong < 22 && bands.l[nlong + 1] <= long_end) nlong++;
        int last = nlong - 1;
        if (short_part_zero) {
            last = -1;
            for (int b = nlong - 1; b >= 0; b--)
                if (any_nonzero(c.r, bands.l[b], bands.l[b + 1])) {
                    last = b;
                    break;
                }
        }
        if (c.ms) ms_lines(c, 0, bands.l[last + 1]);
        for (int b = last + 1; b < nlong; b++) is_lines(c, bands.l[b], bands.l[b + 1], sf.l[b], lim_l(b));
        // Lines between the long bands and the first short band (only at 8 kHz).
        if (bands.l[nlong] < long_end && c.ms) ms_lines(c, bands.l[nlong], long_end);
    }
}

// ---------------------------------------------------------------- hybrid filter bank

void reorder_short(const GrCh &g, const BandEdges &bands, float *xr) {
    float tmp[576];
    const int first = g.mixed ? 3 : 0;
    const int lo = 3 * bands.s[first];
    for (int b = first; b < 13; b++) {
        const int width = bands.s[b + 1] - bands.s[b];
        const int start = 3 * bands.s[b];
        for (int w = 0; w < 3; w++)
            for (int j = 0; j < width; j++) tmp[start + 3 * j + w] = xr[start + w * width + j];
    }
    std::memcpy(xr + lo, tmp + lo, sizeof(float) * (576 - lo));
}

// The eight lines on each side of the boundary below subband sb, line k below it
// paired with line k above, four pairs to a vector.
inline void alias_butterfly(const L3Tables &t, float *xr, int sb) {
    float *edge = xr + 18 * sb;
    for (int k = 0; k < 8; k += 4) {
        const F4 u = F4::load(edge - 4 - k).rev(), d = F4::load(edge + k);
        const F4 cs = F4::load(t.cs + k), ca = F4::load(t.ca + k);
        (u * cs - d * ca).rev().store(edge - 4 - k);
        (d * cs + u * ca).store(edge + k);
    }
}

const float kOnes[36] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                         1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// One subband the plain way (the first four subbands of mixed blocks).
void hybrid_one(const L3Tables &t, float (*ov)[18][4], int sb, int bt, const float *x, float (*out)[32]) {
    float z[36];
    if (bt == 2) {
        for (int i = 0; i < 36; i++) z[i] = 0.0f;
        for (int w = 0; w < 3; w++) {
            float in[6], y[12];
            for (int k = 0; k < 6; k++) in[k] = x[3 * k + w];
            imdct12(in, y);
            for (int i = 0; i < 12; i++) z[6 + 6 * w + i] += y[i] * t.win[2][i];
        }
    } else {
        imdct36(x, z);
        for (int i = 0; i < 36; i++) z[i] *= t.win[bt][i];
    }
    float(*o)[4] = ov[sb >> 2];
    const int lane = sb & 3;
    const float sign = (sb & 1) ? -1.0f : 1.0f;
    for (int i = 0; i < 18; i++) {
        const float v = z[i] + o[i][lane];
        out[i][sb] = (i & 1) ? v * sign : v;
        o[i][lane] = z[18 + i];
    }
}

// xr (576 lines) of one granule and channel to out[slot][subband] for 18 slots.
void hybrid(const L3Tables &t, Layer3State &st, int ch, const GrCh &g, const BandEdges &bands, float *xr, int nz,
            float (*out)[32]) {
    int bound = nz;
    if (g.block_type == 2) {
        if (nz > 0) {
            reorder_short(g, bands, xr);
            // Reordering keeps lines inside their band, three windows wide.
            int b = g.mixed ? 3 : 0;
            if (3 * bands.s[b] < nz) {
                while (b < 13 && 3 * bands.s[b + 1] < nz) b++;
                bound = 3 * bands.s[b + 1];
            }
            if (g.mixed && nz > 10) {
                alias_butterfly(t, xr, 1);
                if (bound < 26) bound = 26;
            }
        }
    } else {
        int sb = 1;
        for (; sb < 32 && 18 * sb - 8 < nz; sb++) alias_butterfly(t, xr, sb);
        if (sb > 1 && 18 * (sb - 1) + 8 > bound) bound = 18 * (sb - 1) + 8;
    }
    if (bound > 576) bound = 576;
    const int active = (bound + 17) / 18;
    // Groups of four subbands to run: those with lines, and those whose overlap from the
    // last granule is still to come out. A subband of zero lines gives a zero IMDCT,
    // so running it is only the overlap.
    const int used = active > st.overlap_sb[ch] ? active : st.overlap_sb[ch];
    const int groups = (used + 3) >> 2;
    float(*ov)[18][4] = st.overlap[ch];

    for (int i = 0; i < 18; i++)
        for (int sb = groups * 4; sb < 32; sb++) out[i][sb] = 0.0f;
    // Sign of frequency inversion for odd samples: odd subbands negated.
    const F4 flip = F4::set(1.0f, -1.0f, 1.0f, -1.0f);
    for (int grp = 0; grp < groups; grp++) {
        const int sb0 = grp * 4;
        if (g.mixed && grp == 0) {
            // The mixed flag puts subbands 0 and 1 on the normal window, whatever the
            // block type (start and stop blocks with the flag set occur in the vectors).
            for (int sb = sb0; sb < sb0 + 4; sb++) {
                const int bt = sb < 2 ? 0 : g.block_type;
                hybrid_one(t, ov, sb, bt, xr + 18 * sb, out);
            }
            continue;
        }
        F4 z[36];
        const float *wn = t.win[g.block_type];
        if (g.block_type == 2) {
            // Three short transforms overlap-added at 6, 12 and 18, already windowed.
            for (int i = 0; i < 36; i++) z[i] = F4::zero();
            for (int w = 0; w < 3; w++) {
                F4 y[12];
                imdct12_x4(xr + 18 * sb0 + w, 3, 18, y);
                for (int i = 0; i < 12; i++) z[6 + 6 * w + i] = z[6 + 6 * w + i] + y[i] * F4::splat(t.win[2][i]);
            }
            wn = kOnes;
        } else {
            imdct36_x4(xr + 18 * sb0, 18, z);
        }
        float(*o)[4] = ov[grp];
        for (int i = 0; i < 18; i++) {
            F4 v = z[i] * F4::splat(wn[i]) + F4::load(o[i]);
            if (i & 1) v = v * flip;
            v.store(&out[i][sb0]);
            (z[18 + i] * F4::splat(wn[18 + i])).store(o[i]);
        }
    }
    st.overlap_sb[ch] = active;
}

}  // namespace

void layer3_reset(Layer3State &s) {
    s.resv_bytes = 0;
    std::memset(s.overlap, 0, sizeof s.overlap);
    s.overlap_sb[0] = s.overlap_sb[1] = 0;
}

void layer3_reset_channel(Layer3State &s, int ch) {
    std::memset(s.overlap[ch], 0, sizeof s.overlap[ch]);
    s.overlap_sb[ch] = 0;
}

int decode_layer3(DecoderState &s, const FrameHeader &h, const uint8_t *data, size_t size, float *out) {
    const L3Tables &t = tabs();
    Layer3State &st = s.l3;
    const bool lsf = h.version != MPEG1;
    const int nch = h.channels;
    const int ngr = lsf ? 1 : 2;
    const int rate_index = h.sample_rate == 44100 || h.sample_rate == 22050 || h.sample_rate == 11025 ? 0
                           : h.sample_rate == 48000 || h.sample_rate == 24000 || h.sample_rate == 12000 ? 1
                                                                                                        : 2;
    const BandEdges &bands = kBands[(int)h.version * 3 + rate_index];

    const size_t off = 4 + (h.crc ? 2 : 0);
    const size_t si_bytes = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
    bool usable = off + si_bytes <= size;
    SideInfo si;
    std::memset(&si, 0, sizeof si);
    const uint8_t *mp = nullptr;
    size_t mlen = 0;
    if (usable) {
        BitReader sbr(data + off, si_bytes);
        read_side_info(sbr, h, bands, si);
        const size_t md_len = size - off - si_bytes;
        usable = si.main_data_begin <= st.resv_bytes;
        // Append this frame's main data to the reservoir; decode from main_data_begin
        // bytes before it.
        std::memcpy(st.resv + st.resv_bytes, data + off + si_bytes, md_len);
        mp = st.resv + st.resv_bytes - (usable ? si.main_data_begin : 0);
        mlen = md_len + (usable ? (size_t)si.main_data_begin : 0);
        st.resv_bytes += (int)md_len;
    } else {
        st.resv_bytes = 0;
    }

    BitReader br(mp, mlen);
    const size_t main_bits = mlen * 8;
    size_t pos = 0;
    Scalefactors sf[2];
    std::memset(sf, 0, sizeof sf);
    alignas(16) float xr[2][576];
    int is[576];

    for (int gr = 0; gr < ngr; gr++) {
        int nz[2] = {0, 0};
        bool concealed[2] = {false, false};
        int intensity_scale = 0;
        for (int ch = 0; ch < nch; ch++) {
            GrCh &g = si.gr[gr][ch];
            const size_t start = pos, end = pos + (size_t)g.part2_3_length;
            pos = end;
            bool ok = usable && !g.bad && end <= main_bits;
            if (ok) {
                br.seek(start);
                if (lsf) {
                    bool preflag;
                    int iscale;
                    const bool right_is = ch == 1 && h.mode == JOINT_STEREO && (h.mode_ext & 1);
                    read_scalefactors_lsf(br, g, right_is, sf[ch], &preflag, &iscale);
                    g.preflag = preflag;
                    if (right_is) intensity_scale = iscale;
                } else {
                    read_scalefactors_mpeg1(br, g, gr, si.scfsi[ch], sf[ch]);
                }
                ok = br.pos() <= end;
            }
            int n = ok ? decode_spectrum(br, end, g, is) : -1;
            if (n < 0) {
                // Concealed: this granule of this channel is silent.
                n = 0;
                std::memset(&sf[ch], 0, sizeof sf[ch]);
                concealed[ch] = true;
            }
            nz[ch] = n;
            requantise(t, g, sf[ch], bands, is, n, xr[ch]);
        }
        if (nch == 2 && h.mode == JOINT_STEREO && (h.mode_ext & 3) && usable) {
            int n = nz[0] > nz[1] ? nz[0] : nz[1];
            StereoCtx c{t, lsf, (h.mode_ext & 2) != 0, intensity_scale, xr[0], xr[1]};
            // A concealed right channel carries no intensity positions: M/S only.
            if ((h.mode_ext & 1) && !concealed[1])
                joint_stereo(c, si.gr[gr][1], sf[1], bands, nz[1]);
            else if (c.ms)
                ms_lines(c, 0, n);
            nz[0] = nz[1] = n;
        }
        for (int ch = 0; ch < nch; ch++) {
            const GrCh &g = si.gr[gr][ch];
            GrCh plain = g;
            if (!usable) plain.block_type = 0, plain.mixed = false;
            hybrid(t, st, ch, plain, bands, xr[ch], nz[ch], &s.sb[ch][gr * 18]);
        }
    }

    // Keep the tail of the main data for the next frame's main_data_begin.
    if (st.resv_bytes > kResvCompact) {
        std::memmove(st.resv, st.resv + st.resv_bytes - kResvKeep, kResvKeep);
        st.resv_bytes = kResvKeep;
    }

    synth_frame(s, h, 0, 18 * ngr, out);
    return usable ? h.samples : 0;
}

}  // namespace mpeg
}  // namespace sarvel
