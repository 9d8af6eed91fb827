// MPEG audio frame layer: bytes of one frame in, float PCM out. It knows nothing of
// files, tags or seeking; the file layer (mpeg_file.cpp) owns those.
#ifndef SARVEL_DECODELIB_MPEG_FRAME_H
#define SARVEL_DECODELIB_MPEG_FRAME_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sarvel {
namespace mpeg {

enum Version { MPEG1 = 0, MPEG2 = 1, MPEG25 = 2 };
enum Mode { STEREO = 0, JOINT_STEREO = 1, DUAL_CHANNEL = 2, MONO = 3 };

// The largest frame a valid stream can have (layer I/II/III at the highest bitrate and
// lowest rate, plus free format up to 640 kbit/s at 8 kHz layer III) rounds up to this.
constexpr int kMaxFrameBytes = 8192;
// Samples per channel in one frame: 384 (layer I), 1152 (II, and III of MPEG-1), 576 (III LSF).
constexpr int kMaxFrameSamples = 1152;

struct FrameHeader {
    Version version;
    int layer;           // 1, 2 or 3
    bool crc;            // a 16-bit CRC follows the header
    int bitrate_kbps;    // 0 for free format
    int sample_rate;     // Hz
    bool padding;
    Mode mode;
    int mode_ext;
    int channels;        // 1 or 2
    int frame_bytes;     // header included; 0 for free format until the caller measures it
    int samples;         // per channel: 384, 1152 or 576
};

// Parses the four header bytes at p. False for anything that is not a valid header
// (no sync, reserved version, layer, bitrate index 15 or rate index 3).
bool parse_header(const uint8_t *p, FrameHeader *h);

class FrameDecoder {
public:
    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder &) = delete;
    FrameDecoder &operator=(const FrameDecoder &) = delete;

    // Forgets the bit reservoir, the IMDCT overlap and the synthesis state, as at the
    // start of a stream.
    void reset();

    // Decodes the frame at data, of h.frame_bytes bytes (size must be at least that),
    // into out: h.samples * h.channels interleaved floats, full scale +-1.0.
    // Returns h.samples when the frame decoded, 0 when it could not be decoded at all
    // (corrupt side information, reservoir not yet filled after a reset, ...): the
    // caller conceals it. Damage the decoder can survive (a bad Huffman region, a
    // wrong scalefactor) is concealed inside and still returns h.samples.
    // Never reads outside [data, data + size).
    int decode(const FrameHeader &h, const uint8_t *data, size_t size, float *out);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace mpeg
}  // namespace sarvel

#endif
