// Test tones for speaker order: a file carries one tone on each channel, and a test finds
// which tone each channel of the output carries. Shared by the native tests and the tests
// under Wine, which make their fixtures by the same rule.
#ifndef SARVEL_TESTS_COMMON_TONES_H
#define SARVEL_TESTS_COMMON_TONES_H

#include <cmath>
#include <cstddef>
#include <vector>

namespace tones {

// The tone of WAVE speaker position p (FL, FR, FC, LFE, ...): 100 Hz apart, far more than
// the analysis below resolves, and the LFE's (position 3) low enough that an encoder's
// low-pass on that channel keeps it.
inline double wave_tone(int p) { return p == 3 ? 70.0 : 250.0 + 100.0 * p; }

// Power of frequency hz in one channel of interleaved samples, frames [from, to)
// (Goertzel's single-bin DFT).
template <typename T>
double power(const T *pcm, size_t channels, size_t channel, size_t from, size_t to, double hz, double rate) {
    const double c = 2.0 * std::cos(2.0 * 3.14159265358979323846 * hz / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = from; i < to; i++) {
        const double s0 = double(pcm[i * channels + channel]) + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// Which of the tones wave_tone(0 .. count-1) channel `channel` carries, looked for in the
// frames [from, to): the strongest, when it stands 30 dB above every other; -1 when none
// does (silence, a mix of channels).
template <typename T>
int tone_on(const T *pcm, size_t channels, size_t channel, size_t from, size_t to, int count, double rate) {
    std::vector<double> p;
    for (int k = 0; k < count; k++) p.push_back(power(pcm, channels, channel, from, to, wave_tone(k), rate));
    int best = 0;
    for (int k = 1; k < count; k++)
        if (p[size_t(k)] > p[size_t(best)]) best = k;
    for (int k = 0; k < count; k++)
        if (k != best && !(p[size_t(best)] > 1000.0 * p[size_t(k)])) return -1;
    return best;
}

}  // namespace tones

#endif
