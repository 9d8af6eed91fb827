#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "mpeg/frame_internal.h"

namespace sarvel {
namespace mpeg {

// The state holds SSE2 vectors. Its memory is aligned here rather than by the global
// operator new: on i686 Windows, GCC takes new for 16-byte aligned while msvcrt's
// malloc returns 8-byte aligned blocks.
struct FrameDecoder::State : DecoderState {
    static void *operator new(size_t n) {
        void *raw = std::malloc(n + 64);
        if (!raw) throw std::bad_alloc();
        uintptr_t p = ((uintptr_t)raw + sizeof(void *) + 63) & ~(uintptr_t)63;
        ((void **)p)[-1] = raw;
        return (void *)p;
    }
    static void operator delete(void *p) {
        if (p) std::free(((void **)p)[-1]);
    }
};

FrameDecoder::FrameDecoder() : s_(new State) { reset(); }
FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::reset() {
    synth_reset(s_->synth[0]);
    synth_reset(s_->synth[1]);
    layer3_reset(s_->l3);
    s_->right_live = false;
}

// Callers on i686 Windows may arrive with a stack aligned to 4 bytes only; the SSE2
// code below keeps vectors on the stack, so realign it here, once per frame.
#if defined(__i386__) && defined(__GNUC__)
__attribute__((force_align_arg_pointer))
#endif
int FrameDecoder::decode(const FrameHeader &h, const uint8_t *data, size_t size, float *out) {
    // The header must describe a frame we can hold; anything else comes from a caller
    // that filled FrameHeader by hand.
    if (!data || !out || h.frame_bytes < 4 || (size_t)h.frame_bytes > size || h.frame_bytes > kMaxFrameBytes ||
        h.channels < 1 || h.channels > 2 || h.sample_rate <= 0)
        return 0;
    if ((int)h.version < 0 || (int)h.version > 2 || h.layer < 1 || h.layer > 3 || (int)h.mode < 0 ||
        (int)h.mode > 3 || h.mode_ext < 0 || h.mode_ext > 3 || h.channels != (h.mode == MONO ? 1 : 2))
        return 0;
    const int base = h.sample_rate << (int)h.version;  // the MPEG-1 rate of the same index
    if (base != 44100 && base != 48000 && base != 32000) return 0;
    const int expect = h.layer == 1 ? 384 : (h.layer == 2 || h.version == MPEG1) ? 1152 : 576;
    if (h.samples != expect) return 0;
    const size_t n = (size_t)h.frame_bytes;
    // In a stream whose channel count changes, a mono frame ends the second channel's
    // history: the stereo frame after mono ones starts it from silence. Kept, it would
    // carry the last stereo frame's overlap and synthesis state across any number of
    // mono frames, and a seek, which decodes only the frames just before its target,
    // could not give what the straight decode gives.
    if (h.channels == 2) {
        s_->right_live = true;
    } else if (s_->right_live) {
        synth_reset(s_->synth[1]);
        layer3_reset_channel(s_->l3, 1);
        s_->right_live = false;
    }
    switch (h.layer) {
    case 1: return decode_layer1(*s_, h, data, n, out);
    case 2: return decode_layer2(*s_, h, data, n, out);
    case 3: return decode_layer3(*s_, h, data, n, out);
    default: return 0;
    }
}

int FrameDecoder::decode_history(const FrameHeader &h) {
    if (h.layer == 1) return 2;
    if (h.layer == 2) return 1;
    return h.version == MPEG1 ? 1 : 2;
}

void synth_frame(DecoderState &s, const FrameHeader &h, int slot0, int slots, float *out) {
    if (h.channels == 2)
        synth_run_stereo(s.synth[0], s.synth[1], &s.sb[0][slot0], &s.sb[1][slot0], slots, out);
    else
        synth_run(s.synth[0], &s.sb[0][slot0], slots, out, 1);
}

}  // namespace mpeg
}  // namespace sarvel
