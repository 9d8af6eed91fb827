#include <cstring>

#include "mpeg/frame.h"

namespace sarvel {
namespace mpeg {

namespace {

// kbit/s by [MPEG-1 or not][layer - 1][index]; index 0 is free format, 15 is invalid.
constexpr int16_t kBitrate[2][3][15] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int32_t kRate[3] = {44100, 48000, 32000};

// Frame length without the padding slot by [version][layer - 1][bitrate index][rate
// index], worked out once: a walk parses every header of a file, and the division by
// the rate would cost more than the rest of the parse.
struct FrameLengths {
    int16_t bytes[3][3][15][3];
    constexpr FrameLengths() : bytes() {
        for (int v = 0; v < 3; v++)
            for (int layer = 1; layer <= 3; layer++)
                for (int b = 0; b < 15; b++)
                    for (int r = 0; r < 3; r++) {
                        const int kbps = kBitrate[v == 0 ? 0 : 1][layer - 1][b];
                        const int rate = kRate[r] >> v;
                        const int samples = layer == 1 ? 384 : (layer == 2 || v == 0) ? 1152 : 576;
                        // Layer I counts in slots of 4 bytes; bytes = samples / 8 * bitrate / rate.
                        bytes[v][layer - 1][b][r] =
                            int16_t(layer == 1 ? 12 * kbps * 1000 / rate * 4 : samples / 8 * kbps * 1000 / rate);
                    }
    }
};
constexpr FrameLengths kLengths;

}  // namespace

bool parse_header(const uint8_t *p, FrameHeader *h) {
    // Read once: *h may be written over the bytes for all the compiler knows.
    const int b1 = p[1], b2 = p[2], b3 = p[3];
    if (p[0] != 0xFF || (b1 & 0xE0) != 0xE0) return false;
    const int ver_bits = (b1 >> 3) & 3;
    const int layer_bits = (b1 >> 1) & 3;
    const int br_index = b2 >> 4;
    const int rate_index = (b2 >> 2) & 3;
    if (ver_bits == 1 || layer_bits == 0 || br_index == 15 || rate_index == 3) return false;

    // Fields go straight into *h: a copy of the whole header costs a 32-bit build more
    // than the fields do.
    FrameHeader &r = *h;
    r.version = ver_bits == 3 ? MPEG1 : ver_bits == 2 ? MPEG2 : MPEG25;
    r.layer = 4 - layer_bits;
    r.crc = !(b1 & 1);
    r.bitrate_kbps = kBitrate[r.version == MPEG1 ? 0 : 1][r.layer - 1][br_index];
    r.sample_rate = kRate[rate_index] >> (int)r.version;
    r.padding = (b2 >> 1) & 1;
    r.mode = (Mode)(b3 >> 6);
    r.mode_ext = (b3 >> 4) & 3;
    r.channels = r.mode == MONO ? 1 : 2;
    r.samples = r.layer == 1 ? 384 : (r.layer == 2 || r.version == MPEG1) ? 1152 : 576;
    // Free format (bitrate 0) has length 0 in the table, to be measured by the caller.
    r.frame_bytes = kLengths.bytes[r.version][r.layer - 1][br_index][rate_index];
    if (r.frame_bytes) r.frame_bytes += r.padding ? (r.layer == 1 ? 4 : 1) : 0;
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
