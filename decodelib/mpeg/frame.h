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

// Layer III bit reservoir, for finding where to start decoding before a seek target:
// main_data_begin of the frame at data (bytes of earlier frames' main data it uses;
// 0 for layers I and II, -1 when size is too short for the side information), and
// main_data_size, the main data bytes the frame itself adds (frame_bytes less header,
// CRC and side information; 0 for layers I and II). Frame j decodes in full when
// main_data_begin(j) <= the sum of main_data_size over the frames fed before it.
int main_data_begin(const FrameHeader &h, const uint8_t *data, size_t size);
int main_data_size(const FrameHeader &h);

class FrameDecoder {
public:
    FrameDecoder();
    ~FrameDecoder();
    FrameDecoder(const FrameDecoder &) = delete;
    FrameDecoder &operator=(const FrameDecoder &) = delete;

    // Forgets the bit reservoir, the IMDCT overlap and the synthesis state, as at the
    // start of a stream. (A mono frame after stereo ones forgets the second channel's
    // overlap and synthesis state by itself.)
    void reset();

    // Decodes the frame at data, of h.frame_bytes bytes (size must be at least that),
    // into out: h.samples * h.channels interleaved floats, full scale +-1.0.
    // Returns h.samples when the frame decoded, 0 when it could not be decoded at all
    // (corrupt side information, reservoir not yet filled after a reset, ...): the
    // caller conceals it. Damage the decoder can survive (a bad Huffman region, a
    // wrong scalefactor) is concealed inside and still returns h.samples.
    // Never reads outside [data, data + size).
    //
    // Details of this implementation:
    // - Layer III frame whose main_data_begin reaches further back than the main data
    //   fed since the last reset (the first frames after a reset or a seek, or a stream
    //   that starts mid-reservoir): returns 0. Its main data still goes into the
    //   reservoir, and out still holds h.samples * h.channels samples: the frame run
    //   through the filter bank as silence, so the previous frame's tail fades out
    //   (zeros right after a reset). A caller may output those instead of its own silence.
    // - A granule whose side information cannot be right (big_values above 288,
    //   part2_3_length past the main data or shorter than its scalefactors, window
    //   switching with block type 0, an undefined Huffman table) is silent; the rest of
    //   the frame decodes and the frame returns h.samples. Illegal intensity positions
    //   are decoded as M/S or L/R stereo, as the standard says.
    // - Layer I/II: a frame whose allocation runs past its end is silent; a forbidden
    //   allocation value or scalefactor index 63 silences that subband.
    // - The channel count may change from frame to frame (each frame comes out with its
    //   own); dual channel comes out as two channels.
    // - A header that does not describe a frame (channels, samples or frame_bytes that
    //   parse_header would not give, frame_bytes above kMaxFrameBytes) returns 0.
    int decode(const FrameHeader &h, const uint8_t *data, size_t size, float *out);

    // Exact output after a seek: frame k comes out exactly as in a straight decode
    // when, after a reset, the frames before it were fed in order starting early
    // enough that the last decode_history(h) frames before k decoded in full (returned
    // h.samples) - that is, for layer III, their main_data_begin was within the main
    // data fed before them. Frames before that may be anything. The filter bank
    // reaches 15 subband slots back and the IMDCT overlap one granule: 1 frame for
    // layer II and MPEG-1 layer III, 2 for layer I and MPEG-2/2.5 layer III.
    static int decode_history(const FrameHeader &h);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace mpeg
}  // namespace sarvel

#endif
