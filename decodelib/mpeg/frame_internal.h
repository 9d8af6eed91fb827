// Internal pieces of the frame decoder shared by its translation units.
#ifndef SARVEL_DECODELIB_MPEG_FRAME_INTERNAL_H
#define SARVEL_DECODELIB_MPEG_FRAME_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "mpeg/frame.h"
#include "mpeg/imdct_vec.h"

namespace sarvel {
namespace mpeg {

// Polyphase synthesis state of one channel: the last 16 blocks of the 64-value
// vector V of the standard, newest at `pos`.
struct SynthChannel {
    alignas(16) float v[16][64];
    int pos;
};

void synth_reset(SynthChannel &s);
// Turns `slots` rows of 32 subband samples into 32 * slots PCM samples written at
// out[0], out[stride], ...
void synth_run(SynthChannel &s, const float (*subbands)[32], int slots, float *out, int stride);
// The portable path, kept callable for tests that compare it with the SSE2 one.
void synth_run_portable(SynthChannel &s, const float (*subbands)[32], int slots, float *out, int stride);
// Both channels of a stereo frame at once, interleaved into out.
void synth_run_stereo(SynthChannel &l, SynthChannel &r, const float (*sl)[32], const float (*sr)[32], int slots,
                      float *out);
// The synthesis paths this library has. By default synth_run takes the fastest that the
// build and the processor allow; tests choose each of the others in turn to check that
// every path decodes a file alike, which a machine with AVX would otherwise never run.
// The choice holds for every decoder of the process from its next frame. False, and no
// change, when the build or the processor lacks the path.
enum class SynthPath { Best, Avx, Sse2, Portable };
bool set_synth_path(SynthPath path);
// Unnormalised DCT-II of 32 points: out[n] = sum_k in[k] cos((2k+1) n pi / 64).
void dct32(const float *in, float *out);

// IMDCT of 18 lines to 36 samples and of 6 lines to 12, as the standard defines them
// (no window). Exposed for tests against the defining sums.
void imdct36(const float *in, float *out);
void imdct12(const float *in, float *out);
// imdct36 of four subbands at once: in[k + s * stride] is line k of subband s.
void imdct36_x4(const float *in, int stride, F4 *out);
// imdct12 of four subbands at once: in[k * step + s * stride] is line k of subband s.
void imdct12_x4(const float *in, int step, int stride, F4 *out);

// Layer III state that lives across frames.
struct Layer3State {
    // Main data of earlier frames for main_data_begin, then room for one frame.
    uint8_t resv[4096 + kMaxFrameBytes];
    int resv_bytes;
    // IMDCT overlap by channel, group of four subbands, sample, subband in the group.
    alignas(16) float overlap[2][8][18][4];
    int overlap_sb[2];  // subbands whose overlap may be non-zero
};

void layer3_reset(Layer3State &s);
// Forgets one channel's IMDCT overlap.
void layer3_reset_channel(Layer3State &s, int ch);

// Everything a FrameDecoder keeps (FrameDecoder::State derives from it).
struct DecoderState {
    SynthChannel synth[2];
    Layer3State l3;
    // Scratch: subband samples of one frame, [channel][slot][subband].
    alignas(16) float sb[2][36][32];
    // The second channel's history (synthesis, overlap) is from the stereo frames just
    // decoded; a mono frame ends it.
    bool right_live;
};

int decode_layer1(DecoderState &s, const FrameHeader &h, const uint8_t *data, size_t size, float *out);
int decode_layer2(DecoderState &s, const FrameHeader &h, const uint8_t *data, size_t size, float *out);
int decode_layer3(DecoderState &s, const FrameHeader &h, const uint8_t *data, size_t size, float *out);

// Runs the synthesis filter over s.sb for `slots` slots of every channel of h and
// interleaves the result into out.
void synth_frame(DecoderState &s, const FrameHeader &h, int slot0, int slots, float *out);

}  // namespace mpeg
}  // namespace sarvel

#endif
