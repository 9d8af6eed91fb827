#include <cstring>
#include <new>

#include "mpeg/frame_internal.h"

namespace sarvel {
namespace mpeg {

struct FrameDecoder::State : DecoderState {};

FrameDecoder::FrameDecoder() : s_(new State) { reset(); }
FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::reset() {
    synth_reset(s_->synth[0]);
    synth_reset(s_->synth[1]);
    layer3_reset(s_->l3);
}

int FrameDecoder::decode(const FrameHeader &h, const uint8_t *data, size_t size, float *out) {
    // The header must describe a frame we can hold; anything else comes from a caller
    // that filled FrameHeader by hand.
    if (!data || !out || h.frame_bytes < 4 || (size_t)h.frame_bytes > size || h.frame_bytes > kMaxFrameBytes ||
        h.channels < 1 || h.channels > 2 || h.sample_rate <= 0)
        return 0;
    const int expect = h.layer == 1 ? 384 : (h.layer == 2 || h.version == MPEG1) ? 1152 : 576;
    if (h.samples != expect) return 0;
    const size_t n = (size_t)h.frame_bytes;
    switch (h.layer) {
    case 1: return decode_layer1(*s_, h, data, n, out);
    case 2: return decode_layer2(*s_, h, data, n, out);
    case 3: return decode_layer3(*s_, h, data, n, out);
    default: return 0;
    }
}

void synth_frame(DecoderState &s, const FrameHeader &h, int slot0, int slots, float *out) {
    if (h.channels == 2)
        synth_run_stereo(s.synth[0], s.synth[1], &s.sb[0][slot0], &s.sb[1][slot0], slots, out);
    else
        synth_run(s.synth[0], &s.sb[0][slot0], slots, out, 1);
}

}  // namespace mpeg
}  // namespace sarvel
