// Layer I: bit allocation, scalefactors and 12 samples per subband.
#include <cstring>

#include "mpeg/bitreader.h"
#include "mpeg/frame_internal.h"
#include "mpeg/tables.h"

namespace sarvel {
namespace mpeg {

int decode_layer1(DecoderState &s, const FrameHeader &h, const uint8_t *data, size_t size, float *out) {
    layer3_reset(s.l3);  // no reservoir or overlap survives a change of layer
    const float *scale = layer12_scale();
    const int nch = h.channels;
    BitReader br(data, size);
    br.skip(32 + (h.crc ? 16 : 0));
    const int bound = h.mode == JOINT_STEREO ? 4 * (h.mode_ext + 1) : 32;

    int alloc[2][32];
    for (int sb = 0; sb < 32; sb++)
        for (int ch = 0; ch < nch; ch++) {
            if (sb >= bound && ch == 1) {
                alloc[1][sb] = alloc[0][sb];
                continue;
            }
            int a = (int)br.get(4);
            alloc[ch][sb] = a == 15 ? 0 : a;  // 15 is forbidden: treat the subband as silent
        }
    float sf[2][32];
    for (int sb = 0; sb < 32; sb++)
        for (int ch = 0; ch < nch; ch++) sf[ch][sb] = alloc[ch][sb] ? scale[br.get(6)] : 0.0f;

    for (int slot = 0; slot < 12; slot++) {
        for (int sb = 0; sb < 32; sb++) {
            // Above the bound both channels share one sample and keep their scalefactors.
            const int coded = sb < bound ? nch : 1;
            for (int ch = 0; ch < coded; ch++) {
                const int a = alloc[ch][sb];
                float frac = 0.0f;
                if (a) {
                    // The nb-bit code v stands for (2v + 1 - L) / L with L = 2^nb - 1.
                    const int levels = (1 << (a + 1)) - 1;
                    const int v = (int)br.get(a + 1);
                    frac = (float)(2 * v + 1 - levels) / (float)levels;
                }
                if (coded == nch) {
                    s.sb[ch][slot][sb] = frac * sf[ch][sb];
                } else {
                    for (int c = 0; c < nch; c++) s.sb[c][slot][sb] = frac * sf[c][sb];
                }
            }
        }
    }
    if (br.overrun()) {
        // The allocation asks for more bits than the frame has: silence, not noise.
        std::memset(s.sb, 0, sizeof s.sb);
    }
    synth_frame(s, h, 0, 12, out);
    return h.samples;
}

}  // namespace mpeg
}  // namespace sarvel
