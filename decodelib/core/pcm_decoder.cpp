#include "pcm_decoder.h"

#include <algorithm>

#include "decoder_api.h"

namespace sarvel {

namespace {
// Bytes read from the source at once: large enough to amortise a read call, small
// enough that a stream's memory does not depend on the file.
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

size_t PcmDecoder::read(float *out, size_t frames) {
    size_t done = 0;
    error_ = 0;
    const size_t per_read = buf_.size() / frame_bytes_;
    while (done < frames && pos_ < frames_) {
        size_t n = size_t(std::min<uint64_t>({uint64_t(frames - done), uint64_t(per_read), frames_ - pos_}));
        size_t want = n * frame_bytes_;
        size_t got = src_.read_at(data_offset_ + pos_ * frame_bytes_, buf_.data(), want);
        size_t whole = got / frame_bytes_;
        pcm_to_float(layout_, buf_.data(), whole * info_.channels, out + done * info_.channels);
        done += whole;
        pos_ += whole;
        if (got < want) {
            // The bytes were there when the file was opened: a short read is a failure,
            // never the end of the data.
            error_ = BASS_ERROR_READ;
            break;
        }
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
