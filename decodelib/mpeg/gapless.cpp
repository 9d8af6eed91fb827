/*
 * Works out once, from the information frame, how much to trim at each end, then answers length
 * questions from those stored values. Before the stream's end is known a caller can only get an
 * estimate; afterwards the real sample and frame counts give the exact length.
 */
#include "mpeg/gapless.h"

#include <cmath>

namespace sarvel {
namespace mpeg {

StreamLength::StreamLength(const VbrHeader &tag, int samples_per_frame) : spf_(samples_per_frame) {
    if (tag.kind != VbrHeader::NONE && tag.has_frames) tag_frames_ = tag.frames;
    // Delay and padding that do not fit in the frames the tag counts are not about
    // this stream: a damaged tag, ignored.
    if (tag.has_lame && tag_frames_ > 0 &&
        uint64_t(tag.enc_delay) + uint64_t(tag.enc_padding) < tag_frames_ * uint64_t(spf_)) {
        gapless_ = true;
        delay_ = tag.enc_delay;
        padding_ = tag.enc_padding;
        start_ = uint64_t(delay_) + kDecoderDelay;
        // The decoder's delay pushes the audio 529 samples into the padding: padding of 1000
        // leaves a tail of 471.
        tail_ = padding_ > kDecoderDelay ? uint64_t(padding_ - kDecoderDelay) : 0;
    }
}

uint64_t StreamLength::end(uint64_t samples, uint64_t frames) const {
    if (gapless_ && frames == tag_frames_) return samples > tail_ ? samples - tail_ : 0;
    return samples;
}

uint64_t StreamLength::exact(uint64_t samples, uint64_t frames) const {
    uint64_t e = end(samples, frames);
    return e > start_ ? e - start_ : 0;
}

uint64_t StreamLength::estimate(uint64_t audio_bytes, double bytes_per_frame) const {
    if (tag_frames_ > 0) {
        uint64_t s = tag_frames_ * uint64_t(spf_);
        return gapless_ ? s - uint64_t(delay_) - uint64_t(padding_) : s;
    }
    // Written as a negation so that NaN is refused too.
    if (!(bytes_per_frame > 0)) return 0;
    double frames = std::floor(double(audio_bytes) / bytes_per_frame + 0.5);
    // The bound keeps the conversion to an integer in range.
    if (!(frames < 1e15)) return 0;
    return uint64_t(frames) * uint64_t(spf_);
}

}  // namespace mpeg
}  // namespace sarvel
