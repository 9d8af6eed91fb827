// The decoder of uncompressed sample data: a run of whole frames at a fixed place in a
// source. WAV and AIFF parse their headers and hand the data over to it.
#ifndef SARVEL_DECODELIB_PCM_DECODER_H
#define SARVEL_DECODELIB_PCM_DECODER_H

#include <memory>
#include <vector>

#include "decoder.h"
#include "pcm.h"

namespace sarvel {

class PcmDecoder : public Decoder {
public:
    // `frames` frames of `info.channels` samples each start at `data_offset` in src;
    // the caller has clamped `frames` to the bytes that src holds.
    PcmDecoder(Source &src, uint64_t data_offset, uint64_t frames, const PcmLayout &layout,
               const StreamInfo &info);

    uint64_t length_frames() const override { return frames_; }
    size_t read(float *out, size_t frames) override;
    bool seek(uint64_t frame) override;

private:
    bool refill();

    Source &src_;
    uint64_t data_offset_, frames_;
    uint64_t pos_ = 0;  // next frame to read
    PcmLayout layout_;
    size_t frame_bytes_;
    // A window of whole frames read ahead: frames [win_first_, win_first_ + win_frames_).
    std::vector<uint8_t> buf_;
    uint64_t win_first_ = 0;
    size_t win_frames_ = 0;
};

}  // namespace sarvel

#endif
