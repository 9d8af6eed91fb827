// Four lanes of float: SSE2 where the compiler targets it, plain arrays elsewhere.
// The layer III hybrid filter bank runs four subbands at once in these.
#ifndef SARVEL_DECODELIB_MPEG_IMDCT_VEC_H
#define SARVEL_DECODELIB_MPEG_IMDCT_VEC_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sarvel {
namespace mpeg {

#if defined(__SSE2__)
struct F4 {
    __m128 v;
    F4() = default;
    explicit F4(__m128 x) : v(x) {}
    static F4 splat(float x) { return F4(_mm_set1_ps(x)); }
    static F4 set(float a, float b, float c, float d) { return F4(_mm_setr_ps(a, b, c, d)); }
    static F4 zero() { return F4(_mm_setzero_ps()); }
    static F4 load(const float *p) { return F4(_mm_load_ps(p)); }
    static F4 gather(const float *p, int stride) {
        return F4(_mm_setr_ps(p[0], p[stride], p[2 * stride], p[3 * stride]));
    }
    void store(float *p) const { _mm_store_ps(p, v); }
    friend F4 operator+(F4 a, F4 b) { return F4(_mm_add_ps(a.v, b.v)); }
    friend F4 operator-(F4 a, F4 b) { return F4(_mm_sub_ps(a.v, b.v)); }
    friend F4 operator*(F4 a, F4 b) { return F4(_mm_mul_ps(a.v, b.v)); }
    friend F4 operator-(F4 a) { return F4(_mm_sub_ps(_mm_setzero_ps(), a.v)); }
};
#else
struct F4 {
    float v[4];
    static F4 splat(float x) { return F4{{x, x, x, x}}; }
    static F4 set(float a, float b, float c, float d) { return F4{{a, b, c, d}}; }
    static F4 zero() { return splat(0.0f); }
    static F4 load(const float *p) { return F4{{p[0], p[1], p[2], p[3]}}; }
    static F4 gather(const float *p, int stride) { return F4{{p[0], p[stride], p[2 * stride], p[3 * stride]}}; }
    void store(float *p) const {
        for (int i = 0; i < 4; i++) p[i] = v[i];
    }
    friend F4 operator+(F4 a, F4 b) {
        for (int i = 0; i < 4; i++) a.v[i] += b.v[i];
        return a;
    }
    friend F4 operator-(F4 a, F4 b) {
        for (int i = 0; i < 4; i++) a.v[i] -= b.v[i];
        return a;
    }
    friend F4 operator*(F4 a, F4 b) {
        for (int i = 0; i < 4; i++) a.v[i] *= b.v[i];
        return a;
    }
    friend F4 operator-(F4 a) {
        for (int i = 0; i < 4; i++) a.v[i] = -a.v[i];
        return a;
    }
};
#endif

}  // namespace mpeg
}  // namespace sarvel

#endif
