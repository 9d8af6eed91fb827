// The FLAC frame decoder: bytes in, samples out. It knows STREAMINFO and frames, and
// nothing of files, containers, tags or positions.
#ifndef SARVEL_DECODELIB_FLAC_FLAC_FRAME_H
#define SARVEL_DECODELIB_FLAC_FLAC_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarvel {
namespace flac {

constexpr size_t kStreamInfoSize = 34;
constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kMaxBlock = 65535;
// The sample rate field of STREAMINFO has 20 bits.
constexpr uint32_t kMaxRate = 1048575;

struct StreamInfo {
    uint32_t min_block = 0, max_block = 0;
    uint32_t rate = 0;       // Hz
    uint32_t channels = 0;   // 1..8
    uint32_t bits = 0;       // 4..32
    uint64_t total = 0;      // samples per channel, 0 when unknown
};

// Parses the 34 bytes of a STREAMINFO block; false when a field is out of range.
bool parse_stream_info(const uint8_t *p, StreamInfo *out);

struct FrameHeader {
    bool variable = false;  // the number is a sample number, not a frame number
    uint64_t number = 0;    // frame number (fixed block size) or first sample (variable)
    uint32_t block = 0;     // samples per channel
    uint32_t rate = 0;      // Hz; 0 when the header defers to STREAMINFO
    uint32_t channels = 0;
    uint32_t assignment = 0;  // 0-7 independent, 8 left/side, 9 side/right, 10 mid/side
    uint32_t bits = 0;        // sample size after STREAMINFO's is filled in
    size_t size = 0;          // bytes of the header, CRC-8 included
};

// Parses and checks (sync code, reserved values, CRC-8) the frame header in the n bytes
// at p, filling in the sample size from `si` where the header defers to it. False when
// there is no valid header there, or when it contradicts the stream (another channel
// count, sample size or rate): a header of another stream is damage to this one.
bool parse_frame_header(const uint8_t *p, size_t n, const StreamInfo &si, FrameHeader *h);

enum class FrameStatus {
    kOk,     // decoded, CRC-16 matched
    kShort,  // the frame runs past the n bytes given
    kBad,    // an impossible coding or a CRC-16 mismatch
};

// Work space of one stream's frames, reused from frame to frame.
class FrameDecoder {
public:
    // Decodes the frame whose header h was parsed at p, from the n bytes at p. On kOk
    // *used is the frame's size and samples(c) holds h.block samples of channel c.
    FrameStatus decode(const uint8_t *p, size_t n, const FrameHeader &h, size_t *used);
    const int32_t *samples(uint32_t c) const { return out_.data() + size_t(c) * block_; }

private:
    std::vector<int64_t> work_;  // one channel as coded: the side channel of 32-bit audio has 33 bits
    std::vector<int32_t> out_;   // channel after channel, block_ samples each
    uint32_t block_ = 0;
};

// The frame CRC: polynomial 0x8005, initial value 0, no reflection.
uint16_t crc16(const uint8_t *p, size_t n, uint16_t crc = 0);

// Upper bound of a frame's size in bytes, from its header: every subframe verbatim at 33
// bits with the largest residual framing around it. A frame that is not whole within it
// is damaged.
size_t max_frame_bytes(const FrameHeader &h);

}  // namespace flac
}  // namespace sarvel

#endif
