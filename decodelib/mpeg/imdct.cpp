// IMDCT of layer III. The standard defines
//   x[i] = sum_{k<n/2} X[k] cos(pi / (2n) (2i + 1 + n/2)(2k + 1)),  i < n,
// for n = 36 and 12. Both are a DCT-IV y of n/2 points read out with its symmetries
// (y[n - 1 - m] = -y[m], y[m + n] = -y[m]):
//   x[i] = y[i + n/4] (i < n/4), -y[3n/4 - 1 - i] (n/4 <= i < 3n/4), -y[i - 3n/4] (rest).
// The 18-point DCT-IV goes through an 18-point DCT-II: with Z the DCT-II of
// X[k] / (2 cos((2k + 1) pi / 72)), y[m] = Z[m] + Z[m + 1] and Z[18] = 0; the DCT-II
// splits once more into two 9-point ones.
#include <cmath>

#include "mpeg/frame_internal.h"
#include "mpeg/tables.h"
#include "mpeg/imdct_vec.h"

namespace sarvel {
namespace mpeg {

namespace {

struct ImdctCoefs {
    float pre18[18];   // 1 / (2 cos((2k + 1) pi / 72))
    float odd18[9];    // 1 / (2 cos((2k + 1) pi / 36))
    float dct9[9][9];  // cos((2k + 1) m pi / 18)
    float dct4_6[6][6];
    ImdctCoefs() {
        for (int k = 0; k < 18; k++) pre18[k] = (float)(0.5 / std::cos(kPi * (2 * k + 1) / 72.0));
        for (int k = 0; k < 9; k++) odd18[k] = (float)(0.5 / std::cos(kPi * (2 * k + 1) / 36.0));
        for (int m = 0; m < 9; m++)
            for (int k = 0; k < 9; k++) dct9[m][k] = (float)std::cos(kPi * (2 * k + 1) * m / 18.0);
        for (int m = 0; m < 6; m++)
            for (int k = 0; k < 6; k++) dct4_6[m][k] = (float)std::cos(kPi / 24.0 * (2 * m + 1) * (2 * k + 1));
    }
};

const ImdctCoefs &coefs() {
    static const ImdctCoefs c;
    return c;
}

// 9-point DCT-II. Inputs k and 8 - k meet the same cosine, with the sign (-1)^m, and
// input 4 only reaches the even outputs (as +-1): 36 products instead of 81. T is
// float or F4 (four independent transforms).
template <typename T, typename C>
inline void dct2_9(const float (*m)[9], const T *in, T *out, C cst) {
    T s[4], d[4];
    for (int k = 0; k < 4; k++) {
        s[k] = in[k] + in[8 - k];
        d[k] = in[k] - in[8 - k];
    }
    const T c4 = in[4];
    out[0] = s[0] + s[1] + s[2] + s[3] + c4;
    for (int r = 2; r < 9; r += 2) {
        const T e = cst(m[r][0]) * s[0] + cst(m[r][1]) * s[1] + cst(m[r][2]) * s[2] + cst(m[r][3]) * s[3];
        out[r] = (r & 2) ? e - c4 : e + c4;
    }
    for (int r = 1; r < 9; r += 2)
        out[r] = cst(m[r][0]) * d[0] + cst(m[r][1]) * d[1] + cst(m[r][2]) * d[2] + cst(m[r][3]) * d[3];
}

template <typename T, typename C>
inline void imdct36_any(const T *in, T *out, C cst) {
    const ImdctCoefs &c = coefs();
    T x[18];
    for (int k = 0; k < 18; k++) x[k] = in[k] * cst(c.pre18[k]);
    // 18-point DCT-II of x by one even/odd split.
    T a[9], b[9], ea[9], eb[9], z[18];
    for (int k = 0; k < 9; k++) {
        a[k] = x[k] + x[17 - k];
        b[k] = (x[k] - x[17 - k]) * cst(c.odd18[k]);
    }
    dct2_9(c.dct9, a, ea, cst);
    dct2_9(c.dct9, b, eb, cst);
    for (int m = 0; m < 8; m++) {
        z[2 * m] = ea[m];
        z[2 * m + 1] = eb[m] + eb[m + 1];
    }
    z[16] = ea[8];
    z[17] = eb[8];
    T y[18];
    for (int m = 0; m < 17; m++) y[m] = z[m] + z[m + 1];
    y[17] = z[17];
    for (int i = 0; i < 9; i++) out[i] = y[i + 9];
    for (int i = 9; i < 27; i++) out[i] = -y[26 - i];
    for (int i = 27; i < 36; i++) out[i] = -y[i - 27];
}

}  // namespace

void imdct36(const float *in, float *out) {
    imdct36_any(in, out, [](float v) { return v; });
}

void imdct36_x4(const float *in, int stride, F4 *out) {
    // Lane j takes the 18 inputs of transform j: rows of four loaded whole and
    // transposed, the last two gathered.
    F4 x[18];
    for (int k = 0; k < 16; k += 4) {
        for (int j = 0; j < 4; j++) x[k + j] = F4::load(in + j * stride + k);
        transpose4(x[k], x[k + 1], x[k + 2], x[k + 3]);
    }
    x[16] = F4::gather(in + 16, stride);
    x[17] = F4::gather(in + 17, stride);
    imdct36_any(x, out, [](float v) { return F4::splat(v); });
}

template <typename T, typename C>
inline void imdct12_any(const T *in, T *out, C cst) {
    const ImdctCoefs &c = coefs();
    T y[6];
    for (int m = 0; m < 6; m++) {
        T s = in[0] * cst(c.dct4_6[m][0]);
        for (int k = 1; k < 6; k++) s = s + in[k] * cst(c.dct4_6[m][k]);
        y[m] = s;
    }
    for (int i = 0; i < 3; i++) out[i] = y[i + 3];
    for (int i = 3; i < 9; i++) out[i] = -y[8 - i];
    for (int i = 9; i < 12; i++) out[i] = -y[i - 9];
}

void imdct12(const float *in, float *out) {
    imdct12_any(in, out, [](float v) { return v; });
}

void imdct12_x4(const float *in, int step, int stride, F4 *out) {
    F4 x[6];
    for (int k = 0; k < 6; k++) x[k] = F4::gather(in + k * step, stride);
    imdct12_any(x, out, [](float v) { return F4::splat(v); });
}

}  // namespace mpeg
}  // namespace sarvel
