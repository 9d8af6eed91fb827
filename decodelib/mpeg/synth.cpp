// Polyphase synthesis filter bank. The matrixing of the standard,
// V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k] for i in 0..63, is a 32-point DCT-II
// X[n] = sum_k S[k] cos((2k + 1) n pi / 64) read out with the cosine's symmetries:
//   V[i] = X[i + 16] (i < 16), V[16] = 0, V[i] = -X[48 - i] (17 <= i <= 32),
//   V[48] = -X[0], V[i] = -X[|i - 48|] (33 <= i <= 63).
// The windowing then sums 16 products per output sample (512 per 32 samples).
#include <atomic>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define SARVEL_SYNTH_AVX 1
#endif

#include "mpeg/frame_internal.h"
#include "mpeg/imdct_vec.h"
#include "mpeg/tables.h"

namespace sarvel {
namespace mpeg {

namespace {

// 1 / (2 cos((2k + 1) pi / (2N))) for the odd half of each DCT-II size N = 2..32,
// stored at offset N/2 - 1 (sizes 2, 4, 8, 16, 32 take 1, 2, 4, 8, 16 entries), and
// those of sizes 32, 16 and 8 again as aligned vectors.
struct DctCoefs {
    float c[32];
    alignas(16) float v32[16];
    alignas(16) float v16[8];
    alignas(16) float v8[4];
    DctCoefs() {
        for (int n = 2; n <= 32; n *= 2)
            for (int k = 0; k < n / 2; k++)
                c[n / 2 - 1 + k] = (float)(0.5 / std::cos(kPi * (2 * k + 1) / (2.0 * n)));
        for (int i = 0; i < 16; i++) v32[i] = c[15 + i];
        for (int i = 0; i < 8; i++) v16[i] = c[7 + i];
        for (int i = 0; i < 4; i++) v8[i] = c[3 + i];
    }
};

// Fills the 64 values of V for one block from X (see the top of this file).
inline void expand_v(const float *x, float *v) {
#if defined(__SSE2__)
    // V[0..15] = X[16..31]; V[17..31] = -X[31..17]; V[32..48] = -X[16..0];
    // V[49..63] = -X[1..15]. Overlapping stores write the same values twice.
    const __m128 sign = _mm_set1_ps(-0.0f);
    auto neg = [&](__m128 a) { return _mm_xor_ps(a, sign); };
    auto rev = [](__m128 a) { return _mm_shuffle_ps(a, a, _MM_SHUFFLE(0, 1, 2, 3)); };
    const __m128 x0 = _mm_loadu_ps(x), x1 = _mm_loadu_ps(x + 4), x2 = _mm_loadu_ps(x + 8), x3 = _mm_loadu_ps(x + 12);
    const __m128 x4 = _mm_loadu_ps(x + 16), x5 = _mm_loadu_ps(x + 20), x6 = _mm_loadu_ps(x + 24),
                 x7 = _mm_loadu_ps(x + 28);
    _mm_storeu_ps(v, x4), _mm_storeu_ps(v + 4, x5), _mm_storeu_ps(v + 8, x6), _mm_storeu_ps(v + 12, x7);
    _mm_storeu_ps(v + 17, neg(rev(x7))), _mm_storeu_ps(v + 21, neg(rev(x6)));
    _mm_storeu_ps(v + 25, neg(rev(x5))), _mm_storeu_ps(v + 28, neg(rev(_mm_loadu_ps(x + 17))));
    v[16] = 0.0f;
    _mm_storeu_ps(v + 33, neg(rev(x3))), _mm_storeu_ps(v + 37, neg(rev(x2)));
    _mm_storeu_ps(v + 41, neg(rev(x1))), _mm_storeu_ps(v + 45, neg(rev(x0)));
    v[32] = -x[16];
    _mm_storeu_ps(v + 49, neg(_mm_loadu_ps(x + 1))), _mm_storeu_ps(v + 53, neg(_mm_loadu_ps(x + 5)));
    _mm_storeu_ps(v + 57, neg(_mm_loadu_ps(x + 9))), _mm_storeu_ps(v + 60, neg(x3));
#else
    for (int j = 0; j < 16; j++) v[j] = x[16 + j];
    v[16] = 0.0f;
    for (int j = 17; j < 32; j++) v[j] = -x[48 - j];
    v[32] = -x[16];
    for (int j = 1; j < 16; j++) v[32 + j] = -x[16 - j];
    v[48] = -x[0];
    for (int j = 17; j < 32; j++) v[32 + j] = -x[j - 16];
#endif
}

}  // namespace

// DCT-II by even/odd splitting (Lee): for size N the even outputs are the half-size
// DCT-II of in[k] + in[N-1-k]; the odd ones, X[2m+1] = Y[m] + Y[m+1], come from the
// half-size DCT-II Y of (in[k] - in[N-1-k]) / (2 cos((2k+1) pi / 2N)), with Y[N/2] = 0.
// Four lanes wide: levels 32, 16 and 8 split whole vectors; the eight 4-point problems
// that result are transposed so that each lane holds one, solved side by side and
// recombined to the four 8-point results (lanes: the even and odd halves of the two
// 16-point problems); the last two recombinations are scalar.
void dct32(const float *in, float *out) {
    static const DctCoefs coefs;
    const float *c = coefs.c;
    F4 x[8];
    for (int q = 0; q < 8; q++) x[q] = F4::load(in + 4 * q);
    // 32 -> a (16) and b (16)
    F4 a[4], b[4];
    for (int q = 0; q < 4; q++) {
        const F4 r = x[7 - q].rev();
        a[q] = x[q] + r;
        b[q] = (x[q] - r) * F4::load(coefs.v32 + 4 * q);
    }
    // 16 -> four 8-point problems: aa, ab (from a), ba, bb (from b), two vectors each
    F4 p8[4][2];
    for (int q = 0; q < 2; q++) {
        const F4 ra = a[3 - q].rev(), rb = b[3 - q].rev(), k = F4::load(coefs.v16 + 4 * q);
        p8[0][q] = a[q] + ra;
        p8[1][q] = (a[q] - ra) * k;
        p8[2][q] = b[q] + rb;
        p8[3][q] = (b[q] - rb) * k;
    }
    // 8 -> even and odd 4-point problems of each
    const F4 k8 = F4::load(coefs.v8);
    F4 e[4], o[4];
    for (int p = 0; p < 4; p++) {
        const F4 r = p8[p][1].rev();
        e[p] = p8[p][0] + r;
        o[p] = (p8[p][0] - r) * k8;
    }
    transpose4(e[0], e[1], e[2], e[3]);  // e[k]: element k of the four problems
    transpose4(o[0], o[1], o[2], o[3]);
    const F4 c40 = F4::splat(c[1]), c41 = F4::splat(c[2]), c2 = F4::splat(c[0]);
    auto dct4 = [&](const F4 *v, F4 *r) {
        const F4 s0 = v[0] + v[3], s1 = v[1] + v[2];
        const F4 d0 = (v[0] - v[3]) * c40, d1 = (v[1] - v[2]) * c41;
        const F4 eb1 = (d0 - d1) * c2;
        r[0] = s0 + s1;
        r[1] = d0 + d1 + eb1;
        r[2] = (s0 - s1) * c2;
        r[3] = eb1;
    };
    F4 ee[4], oo[4];
    dct4(e, ee);
    dct4(o, oo);
    // The 8-point results, one vector per element k (lanes: problems aa, ab, ba, bb),
    // turned into one vector of four elements per problem: lo holds k = 0..3, hi 4..7.
    F4 lo[4] = {ee[0], oo[0] + oo[1], ee[1], oo[1] + oo[2]};
    F4 hi[4] = {ee[2], oo[2] + oo[3], ee[3], oo[3]};
    transpose4(lo[0], lo[1], lo[2], lo[3]);
    transpose4(hi[0], hi[1], hi[2], hi[3]);
    // The two 16-point recombinations at once: with A = (aa, ab) and B = (ba, bb) as
    // above, A16 = aa[j], ab[j] + ab[j + 1] and B16 = ba[j], bb[j] + bb[j + 1] (element
    // 8 of each problem is 0), and the outputs are out[2m] = A16[m] and
    // out[2m + 1] = B16[m] + B16[m + 1]. Four outputs 4j .. 4j + 3 per j, one vector
    // each of aa[j], ba[j] + bbs[j], abs[j], bbs[j] + ba[j + 1].
    const F4 zero = F4::zero();
    const F4 abs_lo = lo[1] + lo[1].step(hi[1]), abs_hi = hi[1] + hi[1].step(zero);
    const F4 bbs_lo = lo[3] + lo[3].step(hi[3]), bbs_hi = hi[3] + hi[3].step(zero);
    F4 r0[4] = {lo[0], lo[2] + bbs_lo, abs_lo, bbs_lo + lo[2].step(hi[2])};
    F4 r1[4] = {hi[0], hi[2] + bbs_hi, abs_hi, bbs_hi + hi[2].step(zero)};
    transpose4(r0[0], r0[1], r0[2], r0[3]);
    transpose4(r1[0], r1[1], r1[2], r1[3]);
    for (int q = 0; q < 4; q++) {
        r0[q].store(out + 4 * q);
        r1[q].store(out + 16 + 4 * q);
    }
}

void synth_reset(SynthChannel &s) {
    std::memset(s.v, 0, sizeof s.v);
    s.pos = 0;
}

void synth_run_portable(SynthChannel &s, const float (*subbands)[32], int slots, float *out, int stride) {
    const float *d = synth_window();
    for (int t = 0; t < slots; t++) {
        float x[32];
        dct32(subbands[t], x);
        s.pos = (s.pos - 1) & 15;
        expand_v(x, s.v[s.pos]);
        float acc[32] = {0};
        for (int i = 0; i < 16; i++) {
            const float *v = s.v[(s.pos + i) & 15] + (i & 1) * 32;
            const float *w = d + 32 * i;
            for (int j = 0; j < 32; j++) acc[j] += v[j] * w[j];
        }
        for (int j = 0; j < 32; j++) out[j * stride] = acc[j];
        out += 32 * stride;
    }
}

#if defined(__SSE2__)
namespace {

// One block: pushes V for the 32 subband samples and returns the 32 outputs as eight
// vectors, the sums kept in registers across the 16 terms.
inline void synth_block(SynthChannel &s, const float *subbands, const float *d, __m128 *acc) {
    alignas(16) float x[32];
    dct32(subbands, x);
    s.pos = (s.pos - 1) & 15;
    expand_v(x, s.v[s.pos]);
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
    for (int i = 0; i < 16; i++) {
        const float *v = s.v[(s.pos + i) & 15] + (i & 1) * 32;
        const float *w = d + 32 * i;
        a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(v), _mm_load_ps(w)));
        a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(v + 4), _mm_load_ps(w + 4)));
        a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(v + 8), _mm_load_ps(w + 8)));
        a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(v + 12), _mm_load_ps(w + 12)));
        a4 = _mm_add_ps(a4, _mm_mul_ps(_mm_loadu_ps(v + 16), _mm_load_ps(w + 16)));
        a5 = _mm_add_ps(a5, _mm_mul_ps(_mm_loadu_ps(v + 20), _mm_load_ps(w + 20)));
        a6 = _mm_add_ps(a6, _mm_mul_ps(_mm_loadu_ps(v + 24), _mm_load_ps(w + 24)));
        a7 = _mm_add_ps(a7, _mm_mul_ps(_mm_loadu_ps(v + 28), _mm_load_ps(w + 28)));
    }
    acc[0] = a0, acc[1] = a1, acc[2] = a2, acc[3] = a3, acc[4] = a4, acc[5] = a5, acc[6] = a6, acc[7] = a7;
}

#if defined(SARVEL_SYNTH_AVX)
// The same sums eight lanes wide, for processors with AVX (chosen at run time; the
// order of the additions per output is that of the SSE2 path, so both give the same
// samples).
__attribute__((target("avx"))) void synth_block_avx(SynthChannel &s, const float *subbands, const float *d,
                                                     __m128 *acc) {
    alignas(16) float x[32];
    dct32(subbands, x);
    s.pos = (s.pos - 1) & 15;
    expand_v(x, s.v[s.pos]);
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    for (int i = 0; i < 16; i++) {
        const float *v = s.v[(s.pos + i) & 15] + (i & 1) * 32;
        const float *w = d + 32 * i;
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(v), _mm256_loadu_ps(w)));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(v + 8), _mm256_loadu_ps(w + 8)));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(v + 16), _mm256_loadu_ps(w + 16)));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(v + 24), _mm256_loadu_ps(w + 24)));
    }
    acc[0] = _mm256_castps256_ps128(a0), acc[1] = _mm256_extractf128_ps(a0, 1);
    acc[2] = _mm256_castps256_ps128(a1), acc[3] = _mm256_extractf128_ps(a1, 1);
    acc[4] = _mm256_castps256_ps128(a2), acc[5] = _mm256_extractf128_ps(a2, 1);
    acc[6] = _mm256_castps256_ps128(a3), acc[7] = _mm256_extractf128_ps(a3, 1);
}

// Both channels of a stereo block in one pass: the sums of each output are those of
// synth_block_avx, term for term, but the two channels' eight chains of additions run
// side by side, where one channel's four would leave the adders waiting on each sum.
__attribute__((target("avx"))) void synth_pair_avx(SynthChannel &l, SynthChannel &r, const float *sl,
                                                    const float *sr, const float *d, __m128 *al, __m128 *ar) {
    alignas(16) float x[32];
    dct32(sl, x);
    l.pos = (l.pos - 1) & 15;
    expand_v(x, l.v[l.pos]);
    dct32(sr, x);
    r.pos = (r.pos - 1) & 15;
    expand_v(x, r.v[r.pos]);
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (int i = 0; i < 16; i++) {
        const float *vl = l.v[(l.pos + i) & 15] + (i & 1) * 32;
        const float *vr = r.v[(r.pos + i) & 15] + (i & 1) * 32;
        const float *w = d + 32 * i;
        const __m256 w0 = _mm256_loadu_ps(w), w1 = _mm256_loadu_ps(w + 8), w2 = _mm256_loadu_ps(w + 16),
                     w3 = _mm256_loadu_ps(w + 24);
        a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(vl), w0));
        a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(vl + 8), w1));
        a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(vl + 16), w2));
        a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(vl + 24), w3));
        b0 = _mm256_add_ps(b0, _mm256_mul_ps(_mm256_loadu_ps(vr), w0));
        b1 = _mm256_add_ps(b1, _mm256_mul_ps(_mm256_loadu_ps(vr + 8), w1));
        b2 = _mm256_add_ps(b2, _mm256_mul_ps(_mm256_loadu_ps(vr + 16), w2));
        b3 = _mm256_add_ps(b3, _mm256_mul_ps(_mm256_loadu_ps(vr + 24), w3));
    }
    al[0] = _mm256_castps256_ps128(a0), al[1] = _mm256_extractf128_ps(a0, 1);
    al[2] = _mm256_castps256_ps128(a1), al[3] = _mm256_extractf128_ps(a1, 1);
    al[4] = _mm256_castps256_ps128(a2), al[5] = _mm256_extractf128_ps(a2, 1);
    al[6] = _mm256_castps256_ps128(a3), al[7] = _mm256_extractf128_ps(a3, 1);
    ar[0] = _mm256_castps256_ps128(b0), ar[1] = _mm256_extractf128_ps(b0, 1);
    ar[2] = _mm256_castps256_ps128(b1), ar[3] = _mm256_extractf128_ps(b1, 1);
    ar[4] = _mm256_castps256_ps128(b2), ar[5] = _mm256_extractf128_ps(b2, 1);
    ar[6] = _mm256_castps256_ps128(b3), ar[7] = _mm256_extractf128_ps(b3, 1);
}
#endif

using BlockFn = void (*)(SynthChannel &, const float *, const float *, __m128 *);

}  // namespace
#endif

namespace {

bool have_avx() {
#if defined(SARVEL_SYNTH_AVX)
    // Checks the processor and that the system saves the AVX registers.
    return __builtin_cpu_supports("avx");
#else
    return false;
#endif
}

SynthPath best_path() {
    if (have_avx()) return SynthPath::Avx;
#if defined(__SSE2__)
    return SynthPath::Sse2;
#else
    return SynthPath::Portable;
#endif
}

std::atomic<SynthPath> &current_path() {
    static std::atomic<SynthPath> path{best_path()};
    return path;
}

// Slot by slot, so that both channels keep the order of operations of the mono path.
void synth_run_stereo_portable(SynthChannel &l, SynthChannel &r, const float (*sl)[32], const float (*sr)[32],
                               int slots, float *out) {
    for (int t = 0; t < slots; t++) {
        synth_run_portable(l, sl + t, 1, out + 64 * t, 2);
        synth_run_portable(r, sr + t, 1, out + 64 * t + 1, 2);
    }
}

}  // namespace

bool set_synth_path(SynthPath path) {
    if (path == SynthPath::Best) path = best_path();
    if (path == SynthPath::Avx && !have_avx()) return false;
#if !defined(__SSE2__)
    if (path == SynthPath::Sse2) return false;
#endif
    current_path().store(path, std::memory_order_relaxed);
    return true;
}

#if defined(__SSE2__)
namespace {

// The block function of the chosen vector path, or null for the portable one.
BlockFn block_fn() {
    switch (current_path().load(std::memory_order_relaxed)) {
#if defined(SARVEL_SYNTH_AVX)
    case SynthPath::Avx: return synth_block_avx;
#endif
    case SynthPath::Portable: return nullptr;
    default: return synth_block;
    }
}

}  // namespace

void synth_run(SynthChannel &s, const float (*subbands)[32], int slots, float *out, int stride) {
    const BlockFn block = block_fn();
    if (!block) {
        synth_run_portable(s, subbands, slots, out, stride);
        return;
    }
    const float *d = synth_window();
    for (int t = 0; t < slots; t++) {
        __m128 acc[8];
        block(s, subbands[t], d, acc);
        if (stride == 1) {
            for (int q = 0; q < 8; q++) _mm_storeu_ps(out + 4 * q, acc[q]);
        } else {
            alignas(16) float tmp[32];
            for (int q = 0; q < 8; q++) _mm_store_ps(tmp + 4 * q, acc[q]);
            for (int j = 0; j < 32; j++) out[j * stride] = tmp[j];
        }
        out += 32 * stride;
    }
}

void synth_run_stereo(SynthChannel &l, SynthChannel &r, const float (*sl)[32], const float (*sr)[32], int slots,
                      float *out) {
    const BlockFn block = block_fn();
    if (!block) {
        synth_run_stereo_portable(l, r, sl, sr, slots, out);
        return;
    }
    const float *d = synth_window();
#if defined(SARVEL_SYNTH_AVX)
    const bool pair = current_path().load(std::memory_order_relaxed) == SynthPath::Avx;
#endif
    for (int t = 0; t < slots; t++) {
        __m128 al[8], ar[8];
#if defined(SARVEL_SYNTH_AVX)
        if (pair) {
            synth_pair_avx(l, r, sl[t], sr[t], d, al, ar);
        } else
#endif
        {
            block(l, sl[t], d, al);
            block(r, sr[t], d, ar);
        }
        for (int q = 0; q < 8; q++) {
            _mm_storeu_ps(out + 8 * q, _mm_unpacklo_ps(al[q], ar[q]));
            _mm_storeu_ps(out + 8 * q + 4, _mm_unpackhi_ps(al[q], ar[q]));
        }
        out += 64;
    }
}
#else
void synth_run(SynthChannel &s, const float (*subbands)[32], int slots, float *out, int stride) {
    synth_run_portable(s, subbands, slots, out, stride);
}

void synth_run_stereo(SynthChannel &l, SynthChannel &r, const float (*sl)[32], const float (*sr)[32], int slots,
                      float *out) {
    synth_run_stereo_portable(l, r, sl, sr, slots, out);
}
#endif

}  // namespace mpeg
}  // namespace sarvel
