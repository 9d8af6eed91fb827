// Polyphase synthesis filter bank. The matrixing of the standard,
// V[i] = sum_k cos((16 + i)(2k + 1) pi / 64) S[k] for i in 0..63, is a 32-point DCT-II
// X[n] = sum_k S[k] cos((2k + 1) n pi / 64) read out with the cosine's symmetries:
//   V[i] = X[i + 16] (i < 16), V[16] = 0, V[i] = -X[48 - i] (17 <= i <= 32),
//   V[48] = -X[0], V[i] = -X[|i - 48|] (33 <= i <= 63).
// The windowing then sums 16 products per output sample (512 per 32 samples).
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mpeg/frame_internal.h"
#include "mpeg/tables.h"

namespace sarvel {
namespace mpeg {

namespace {

// 1 / (2 cos((2k + 1) pi / (2N))) for the odd half of each DCT-II size N = 2..32,
// stored at offset N/2 - 1 (sizes 2, 4, 8, 16, 32 take 1, 2, 4, 8, 16 entries).
struct DctCoefs {
    float c[32];
    DctCoefs() {
        for (int n = 2; n <= 32; n *= 2)
            for (int k = 0; k < n / 2; k++)
                c[n / 2 - 1 + k] = (float)(0.5 / std::cos(M_PI * (2 * k + 1) / (2.0 * n)));
    }
};

// DCT-II by even/odd splitting: the even outputs are the half-size DCT-II of
// in[k] + in[N-1-k]; the odd ones, X[2m+1] = Y[m] + Y[m+1], come from the half-size
// DCT-II Y of (in[k] - in[N-1-k]) / (2 cos((2k+1) pi / 2N)), with Y[N/2] = 0.
template <int N>
__attribute__((always_inline)) inline void dct2(const float *in, float *out, const float *c) {
    float a[N / 2], b[N / 2], ea[N / 2], eb[N / 2];
    const float *ck = c + N / 2 - 1;
    for (int k = 0; k < N / 2; k++) {
        a[k] = in[k] + in[N - 1 - k];
        b[k] = (in[k] - in[N - 1 - k]) * ck[k];
    }
    dct2<N / 2>(a, ea, c);
    dct2<N / 2>(b, eb, c);
    for (int m = 0; m < N / 2 - 1; m++) {
        out[2 * m] = ea[m];
        out[2 * m + 1] = eb[m] + eb[m + 1];
    }
    out[N - 2] = ea[N / 2 - 1];
    out[N - 1] = eb[N / 2 - 1];
}

template <>
__attribute__((always_inline)) inline void dct2<1>(const float *in, float *out, const float *) {
    out[0] = in[0];
}

// Fills the 64 values of V for one block from X (see the top of this file).
inline void expand_v(const float *x, float *v) {
    for (int j = 0; j < 16; j++) v[j] = x[16 + j];
    v[16] = 0.0f;
    for (int j = 17; j < 32; j++) v[j] = -x[48 - j];
    v[32] = -x[16];
    for (int j = 1; j < 16; j++) v[32 + j] = -x[16 - j];
    v[48] = -x[0];
    for (int j = 17; j < 32; j++) v[32 + j] = -x[j - 16];
}

}  // namespace

void dct32(const float *in, float *out) {
    static const DctCoefs coefs;
    dct2<32>(in, out, coefs.c);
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
void synth_run(SynthChannel &s, const float (*subbands)[32], int slots, float *out, int stride) {
    const float *d = synth_window();
    for (int t = 0; t < slots; t++) {
        alignas(16) float x[32];
        dct32(subbands[t], x);
        s.pos = (s.pos - 1) & 15;
        expand_v(x, s.v[s.pos]);
        // Eight accumulators of four outputs each, kept in registers across the 16 terms.
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        for (int i = 0; i < 16; i++) {
            const float *v = s.v[(s.pos + i) & 15] + (i & 1) * 32;
            const float *w = d + 32 * i;
            a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_load_ps(v), _mm_load_ps(w)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_load_ps(v + 4), _mm_load_ps(w + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_load_ps(v + 8), _mm_load_ps(w + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_load_ps(v + 12), _mm_load_ps(w + 12)));
            a4 = _mm_add_ps(a4, _mm_mul_ps(_mm_load_ps(v + 16), _mm_load_ps(w + 16)));
            a5 = _mm_add_ps(a5, _mm_mul_ps(_mm_load_ps(v + 20), _mm_load_ps(w + 20)));
            a6 = _mm_add_ps(a6, _mm_mul_ps(_mm_load_ps(v + 24), _mm_load_ps(w + 24)));
            a7 = _mm_add_ps(a7, _mm_mul_ps(_mm_load_ps(v + 28), _mm_load_ps(w + 28)));
        }
        if (stride == 1) {
            _mm_storeu_ps(out, a0), _mm_storeu_ps(out + 4, a1), _mm_storeu_ps(out + 8, a2);
            _mm_storeu_ps(out + 12, a3), _mm_storeu_ps(out + 16, a4), _mm_storeu_ps(out + 20, a5);
            _mm_storeu_ps(out + 24, a6), _mm_storeu_ps(out + 28, a7);
        } else {
            alignas(16) float tmp[32];
            _mm_store_ps(tmp, a0), _mm_store_ps(tmp + 4, a1), _mm_store_ps(tmp + 8, a2);
            _mm_store_ps(tmp + 12, a3), _mm_store_ps(tmp + 16, a4), _mm_store_ps(tmp + 20, a5);
            _mm_store_ps(tmp + 24, a6), _mm_store_ps(tmp + 28, a7);
            for (int j = 0; j < 32; j++) out[j * stride] = tmp[j];
        }
        out += 32 * stride;
    }
}
#else
void synth_run(SynthChannel &s, const float (*subbands)[32], int slots, float *out, int stride) {
    synth_run_portable(s, subbands, slots, out, stride);
}
#endif

}  // namespace mpeg
}  // namespace sarvel
