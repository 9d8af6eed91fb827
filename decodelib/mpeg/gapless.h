// Gapless trimming and the length of an MPEG audio stream: one piece of arithmetic.
//
// "Decoder samples" are what the audio frames decode to, per channel, counted from the
// first audio frame (the information frame is not audio). The stream's output is the
// part [start(), end) of them.
//
// Rules:
// - A LAME extension with a frame count (Xing/Info header) turns trimming on: the
//   output starts after the encoder delay plus the decoder's own delay of 529 samples
//   (the 528-sample filter-bank delay plus one, which the encoder's delay field assumes),
//   and lasts frames * samples_per_frame - delay - padding samples. So a file the
//   encoder made from N samples gives N samples back, aligned with its input.
// - Without such a tag nothing is trimmed: not even the decoder delay (the reference
//   decoder behaves the same way, and a stream without the tag gives no way to know
//   what the encoder added).
// - When the walk finds a different frame count than the tag, the start is still
//   trimmed but not the end: with fewer frames (a truncated file) the padding is gone;
//   with more (files joined, audio appended) the padding lies at the end of the tag's
//   frames, inside the stream, where it is left, and the last samples are the last
//   file's own. The information frames of later files are not audio and do not count.
// - Without a complete walk the length is the tag's, or failing a tag an estimate from
//   the bytes of audio and the average frame size seen so far.
#ifndef SARVEL_DECODELIB_MPEG_GAPLESS_H
#define SARVEL_DECODELIB_MPEG_GAPLESS_H

#include <cstdint>

#include "mpeg/vbr.h"

namespace sarvel {
namespace mpeg {

constexpr int kDecoderDelay = 529;

class StreamLength {
public:
    StreamLength() = default;
    // tag may be a VbrHeader of kind NONE; samples_per_frame is 384, 576 or 1152.
    StreamLength(const VbrHeader &tag, int samples_per_frame);

    bool gapless() const { return gapless_; }
    // Decoder samples dropped at the start.
    uint64_t start() const { return start_; }
    // Decoder samples that the end trim can drop: a reader that has not seen the end
    // must see this far ahead before it knows a sample is not in the trimmed tail.
    uint64_t tail() const { return tail_; }
    // Frame count the information frame gives (0 when it gives none).
    uint64_t tag_frames() const { return tag_frames_; }

    // End of the output in decoder samples, once the whole stream is known to hold
    // `samples` decoder samples in `frames` frames.
    uint64_t end(uint64_t samples, uint64_t frames) const;
    // Length of the output in samples, same inputs.
    uint64_t exact(uint64_t samples, uint64_t frames) const;
    // Length before the whole stream is known: from the tag's frame count, else from
    // the audio bytes and the average bytes per frame (> 0).
    uint64_t estimate(uint64_t audio_bytes, double bytes_per_frame) const;

private:
    int spf_ = 1152;
    uint64_t tag_frames_ = 0;
    bool gapless_ = false;
    int delay_ = 0, padding_ = 0;
    uint64_t start_ = 0, tail_ = 0;
};

}  // namespace mpeg
}  // namespace sarvel

#endif
