// The interface between the API layer and each container/codec.
//
// Units: a decoder counts in PCM frames (one value per channel). The API layer is
// the only place that converts frames to bytes of float output or to seconds.
#ifndef SARVEL_DECODELIB_DECODER_H
#define SARVEL_DECODELIB_DECODER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "source.h"
#include "tags/tag_list.h"

namespace sarvel {

// Limits of every stream the library opens, checked by each container before it allocates
// and once more by the API layer, whose conversions divide by them. 32 channels covers
// every speaker layout of WAVE_FORMAT_EXTENSIBLE's channel mask (18 positions) and
// higher-order ambisonics up to 4th order (25); 16,777,216 Hz lies well above the fastest
// rates that files use (2.9 MHz and 11.3 MHz one-bit-derived PCM) while keeping the byte
// rate of the float output (rate * 32 channels * 4) within 31 bits.
constexpr uint32_t kMaxChannels = 32;
constexpr uint32_t kMaxRate = 16777216;

struct StreamInfo {
    uint32_t rate = 0;      // Hz, 1..kMaxRate
    uint32_t channels = 0;  // 1..kMaxChannels
    uint32_t origres = 0;   // bits per sample of the source, 0 for lossy codecs
    uint32_t ctype = 0;     // BASS_CTYPE_* value
};

class Decoder {
public:
    virtual ~Decoder() = default;

    const StreamInfo &info() const { return info_; }

    // Length in frames. Exact after a prescan (or for formats whose length is in the
    // header); otherwise a best estimate that may be corrected as decoding proceeds.
    virtual uint64_t length_frames() const = 0;

    // Decodes up to `frames` frames of interleaved float (full scale +-1.0) into out,
    // which holds frames * channels values. Returns the frames written; fewer than asked
    // only at the end of the data or on a read error. 0 means nothing more: error()
    // then tells a clean end (0) from a failure (BASS_ERROR_*).
    virtual size_t read(float *out, size_t frames) = 0;

    // Positions the decoder so that the next read returns frame `frame` of a straight
    // decode from the start. False (and the position unchanged) when frame is past the
    // end or the seek cannot be done. frame == length_frames() is the end itself: allowed,
    // and the next read returns 0.
    virtual bool seek(uint64_t frame) = 0;

    // BASS_ERROR_* of the last failing read, 0 when there was none.
    int error() const { return error_; }

    // The file's tags, read once by the container at open; never changed afterwards.
    const TagList &tags() const { return tags_; }
    TagList &tags() { return tags_; }

protected:
    StreamInfo info_;
    int error_ = 0;
    TagList tags_;
};

struct OpenOptions {
    bool prescan = false;  // BASS_STREAM_PRESCAN: scan the whole file for the exact length
};

// Each container's opener. The source stays owned by the caller and outlives the
// decoder. On failure they return null and set *err: BASS_ERROR_FILEFORM when the
// data is not of that container at all (the API layer then tries the next one), any
// other code when it is that container but unusable (the open stops with that code).
std::unique_ptr<Decoder> open_wav(Source &src, const OpenOptions &opt, int *err);
std::unique_ptr<Decoder> open_aiff(Source &src, const OpenOptions &opt, int *err);
std::unique_ptr<Decoder> open_ogg(Source &src, const OpenOptions &opt, int *err);
// FLAC: native files, and FLAC in Ogg (BASS_ERROR_FILEFORM for an Ogg file without a
// FLAC stream, so that the Ogg opener of another codec takes it).
std::unique_ptr<Decoder> open_flac(Source &src, const OpenOptions &opt, int *err);
std::unique_ptr<Decoder> open_ogg_flac(Source &src, const OpenOptions &opt, int *err);
// MPEG audio: also used by open_wav for MPEG audio inside WAV (format tags 0x50, 0x55),
// with a sub-source over the data chunk. The returned decoder may keep `owned` alive
// (the sub-source) for its whole life when it is not null.
std::unique_ptr<Decoder> open_mpeg(Source &src, const OpenOptions &opt, int *err,
                                   std::unique_ptr<Source> owned = nullptr);

}  // namespace sarvel

#endif
