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
// Default construction leaves the lanes unset, so a sum built up in place must start from zero(),
// as the short-block path in hybrid does. The templates in imdct.cpp use either F4, so both need
// the same operators.
struct F4 {
    __m128 v;
    F4() = default;
    explicit F4(__m128 x) : v(x) {}
    static F4 splat(float x) { return F4(_mm_set1_ps(x)); }
    static F4 set(float a, float b, float c, float d) { return F4(_mm_setr_ps(a, b, c, d)); }
    static F4 zero() { return F4(_mm_setzero_ps()); }
    // Unaligned on purpose: alias_butterfly loads from 18 * sb - 4, which is rarely a multiple of
    // four floats.
    static F4 load(const float *p) { return F4(_mm_loadu_ps(p)); }
    // The stride counts floats, not bytes: with 18 the lanes come from p[0], p[18], p[36] and
    // p[54], one line from each of four neighbouring subbands.
    static F4 gather(const float *p, int stride) {
        return F4(_mm_setr_ps(p[0], p[stride], p[2 * stride], p[3 * stride]));
    }
    void store(float *p) const { _mm_storeu_ps(p, v); }
    F4 rev() const { return F4(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3))); }
    // Lanes 1..3 of this, then lane 0 of next: the window one element further on.
    F4 step(F4 next) const {
        // Lane 0 is replaced first, giving {n0, v1, v2, v3}; the shuffle then rotates down by one
        // to {v1, v2, v3, n0}. _MM_SHUFFLE names the source of lane 3 first.
        const __m128 t = _mm_move_ss(v, next.v);
        return F4(_mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1)));
    }
    friend F4 operator+(F4 a, F4 b) { return F4(_mm_add_ps(a.v, b.v)); }
    friend F4 operator-(F4 a, F4 b) { return F4(_mm_sub_ps(a.v, b.v)); }
    friend F4 operator*(F4 a, F4 b) { return F4(_mm_mul_ps(a.v, b.v)); }
    // A lane of +0 stays +0 here, while the array version yields -0; the two compare equal.
    friend F4 operator-(F4 a) { return F4(_mm_sub_ps(_mm_setzero_ps(), a.v)); }
};
#else
// Stays an aggregate without constructors, which the F4{{...}} initialisers rely on.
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
    F4 rev() const { return F4{{v[3], v[2], v[1], v[0]}}; }
    F4 step(F4 next) const { return F4{{v[1], v[2], v[3], next.v[0]}}; }
    // The operand a is a copy, so it can hold the result without touching the caller's value.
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

// Transposes the 4 x 4 matrix whose rows are r0..r3.
inline void transpose4(F4 &r0, F4 &r1, F4 &r2, F4 &r3) {
#if defined(__SSE2__)
    _MM_TRANSPOSE4_PS(r0.v, r1.v, r2.v, r3.v);
#else
    // All four rows are copied out before any is overwritten, because each new row needs one
    // element from every old one.
    alignas(16) float m[4][4];
    r0.store(m[0]), r1.store(m[1]), r2.store(m[2]), r3.store(m[3]);
    r0 = F4::set(m[0][0], m[1][0], m[2][0], m[3][0]);
    r1 = F4::set(m[0][1], m[1][1], m[2][1], m[3][1]);
    r2 = F4::set(m[0][2], m[1][2], m[2][2], m[3][2]);
    r3 = F4::set(m[0][3], m[1][3], m[2][3], m[3][3]);
#endif
}

}  // namespace mpeg
}  // namespace sarvel

#endif
