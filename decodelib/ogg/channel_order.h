// The speaker order of Ogg codecs that take Vorbis I's channel order (Vorbis, and Opus's
// channel mapping family 1), and its move to the WAVE order of the output.
#ifndef SARVEL_DECODELIB_OGG_CHANNEL_ORDER_H
#define SARVEL_DECODELIB_OGG_CHANNEL_ORDER_H

#include <cstdint>

namespace sarvel {
namespace ogg {

// Vorbis I (4.3.9) orders 3 to 8 channels front left, centre, front right, then the sides
// and rears, the LFE last. Output goes to plain PCM, whose channels every Windows renderer
// takes in the order of the WAVE_FORMAT_EXTENSIBLE mask bits: FL, FR, FC, LFE, then BL, BR
// (or BC for 6.1), then SL, SR. kWaveOrder[n][w] is the Vorbis channel played at WAVE
// position w. Above 8 channels the format leaves the order to the application: it is kept.
constexpr uint8_t kWaveOrder[9][8] = {
    {},
    {0},
    {0, 1},
    {0, 2, 1},                 // L C R                   -> L R C
    {0, 1, 2, 3},              // FL FR RL RR             -> the same
    {0, 2, 1, 3, 4},           // FL C FR RL RR           -> FL FR FC BL BR
    {0, 2, 1, 5, 3, 4},        // FL C FR RL RR LFE       -> FL FR FC LFE BL BR
    {0, 2, 1, 6, 5, 3, 4},     // FL C FR SL SR RC LFE    -> FL FR FC LFE BC SL SR
    {0, 2, 1, 7, 5, 6, 3, 4},  // FL C FR SL SR RL RR LFE -> FL FR FC LFE BL BR SL SR
};

// The file's channel that goes out at WAVE position w of a stream of `channels`.
inline uint8_t wave_source_channel(uint32_t channels, uint32_t w) {
    return channels < 9 ? kWaveOrder[channels][w] : uint8_t(w);
}

}  // namespace ogg
}  // namespace sarvel

#endif
