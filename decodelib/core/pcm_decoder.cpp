#include "pcm_decoder.h"

#include <algorithm>

#include "decoder_api.h"

namespace sarvel {

namespace {
// Bytes read from the source at once, whatever the caller asks for: a caller that
// reads one 4608-byte block at a time would otherwise cost a read call (under Wine a
// server request) per block. Small enough that a stream's memory does not depend on
// the file.
constexpr size_t kReadBytes = 64 * 1024;
}  // namespace

PcmDecoder::PcmDecoder(Source &src, uint64_t data_offset, uint64_t frames, const PcmLayout &layout,
                       const StreamInfo &info)
    : src_(src), data_offset_(data_offset), frames_(frames), layout_(layout),
      frame_bytes_(size_t(layout.bytes) * info.channels) {
    info_ = info;
    // A frame is at most 8 bytes * 32 channels, so the buffer always holds whole frames.
    buf_.resize(std::max(kReadBytes / frame_bytes_, size_t(1)) * frame_bytes_);
}

// The window at pos_; false when not one frame could be read. The bytes were there
// when the file was opened: a short read is a failure, never the end of the data.
bool PcmDecoder::refill() {
    const uint64_t per_read = buf_.size() / frame_bytes_;
    const size_t want = size_t(std::min(per_read, frames_ - pos_)) * frame_bytes_;
    const size_t got = src_.read_at(data_offset_ + pos_ * frame_bytes_, buf_.data(), want);
    win_first_ = pos_;
    win_frames_ = got / frame_bytes_;
    return win_frames_ > 0;
}

size_t PcmDecoder::read(float *out, size_t frames) {
    size_t done = 0;
    error_ = 0;
    while (done < frames && pos_ < frames_) {
        if ((pos_ < win_first_ || pos_ - win_first_ >= win_frames_) && !refill()) {
            error_ = BASS_ERROR_READ;
            break;
        }
        const size_t at = size_t(pos_ - win_first_);
        const size_t n = std::min(frames - done, win_frames_ - at);
        pcm_to_float(layout_, buf_.data() + at * frame_bytes_, n * info_.channels, out + done * info_.channels);
        done += n;
        pos_ += n;
    }
    return done;
}

bool PcmDecoder::seek(uint64_t frame) {
    if (frame > frames_) return false;
    pos_ = frame;
    error_ = 0;
    return true;
}

}  // namespace sarvel
