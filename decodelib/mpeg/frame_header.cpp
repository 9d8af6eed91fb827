/*
 * Decodes the four bytes of an MPEG audio header into a FrameHeader and derives from it the sizes
 * that layer III needs. parse_header comes first: main_data_begin and main_data_size trust the
 * version, layer, channel count and CRC flag it fills in. The frame layout they assume is header,
 * optional CRC, side information, then main data.
 */
#include <cstring>

#include "mpeg/frame.h"

namespace sarvel {
namespace mpeg {

namespace {

// kbit/s by [MPEG-1 or not][layer - 1][index]; index 0 is free format, 15 is invalid.
const int16_t kBitrate[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
const int32_t kRate[3] = {44100, 48000, 32000};

}  // namespace

// Reads p[0] to p[3], so four bytes must be readable. *h is written only when the result is true.
bool parse_header(const uint8_t *p, FrameHeader *h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int ver_bits = (p[1] >> 3) & 3;
    const int layer_bits = (p[1] >> 1) & 3;
    const int br_index = p[2] >> 4;
    const int rate_index = (p[2] >> 2) & 3;
    // Rejecting these reserved values here also keeps the table indexes below in range.
    if (ver_bits == 1 || layer_bits == 0 || br_index == 15 || rate_index == 3) return false;

    FrameHeader r;
    r.version = ver_bits == 3 ? MPEG1 : ver_bits == 2 ? MPEG2 : MPEG25;
    // The field counts downwards: 3 is layer 1 and 1 is layer 3.
    r.layer = 4 - layer_bits;
    r.crc = !(p[1] & 1);
    r.bitrate_kbps = kBitrate[r.version == MPEG1 ? 0 : 1][r.layer - 1][br_index];
    // The shift relies on the numeric values of the version enum, each step halving the rate:
    // 44100, 22050, 11025.
    r.sample_rate = kRate[rate_index] >> (int)r.version;
    r.padding = (p[2] >> 1) & 1;
    r.mode = (Mode)(p[3] >> 6);
    r.mode_ext = (p[3] >> 4) & 3;
    r.channels = r.mode == MONO ? 1 : 2;
    r.samples = r.layer == 1 ? 384 : (r.layer == 2 || r.version == MPEG1) ? 1152 : 576;
    if (r.bitrate_kbps == 0) {
        // The header alone cannot give a free-format length, so 0 stands for unknown.
        r.frame_bytes = 0;
    } else if (r.layer == 1) {
        r.frame_bytes = (12 * r.bitrate_kbps * 1000 / r.sample_rate + r.padding) * 4;
    } else {
        // bytes = samples / 8 * bitrate / rate: 144 for 1152 samples, 72 for 576.
        r.frame_bytes = r.samples / 8 * r.bitrate_kbps * 1000 / r.sample_rate + r.padding;
    }
    *h = r;
    return true;
}

namespace {

int side_info_bytes(const FrameHeader &h) {
    if (h.version == MPEG1) return h.channels == 1 ? 17 : 32;
    return h.channels == 1 ? 9 : 17;
}

}  // namespace

int main_data_begin(const FrameHeader &h, const uint8_t *data, size_t size) {
    if (h.layer != 3) return 0;
    const size_t at = 4 + (h.crc ? 2 : 0);
    // -1 means too little data, since 0 is a valid offset.
    if (size < at + 2) return -1;
    // 9 bits in MPEG-1, 8 in MPEG-2 and 2.5, at the start of the side information.
    if (h.version == MPEG1) return data[at] << 1 | data[at + 1] >> 7;
    return data[at];
}

int main_data_size(const FrameHeader &h) {
    if (h.layer != 3) return 0;
    // For MPEG-1 stereo at 128 kbit/s and 44100 Hz, without CRC or padding: 417 - 4 - 32 = 381
    // bytes.
    const int n = h.frame_bytes - 4 - (h.crc ? 2 : 0) - side_info_bytes(h);
    return n > 0 ? n : 0;
}

}  // namespace mpeg
}  // namespace sarvel
