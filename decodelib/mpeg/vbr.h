// Information frames at the start of an MPEG audio stream: the Xing/Info header (frame
// and byte counts, seek table) with the LAME extension (encoder delay and padding), and
// the VBRI header. The frame that carries one is not audio.
#ifndef SARVEL_DECODELIB_MPEG_VBR_H
#define SARVEL_DECODELIB_MPEG_VBR_H

#include <cstddef>
#include <cstdint>

#include "mpeg/frame.h"

namespace sarvel {
namespace mpeg {

struct VbrHeader {
    enum Kind { NONE, XING, INFO, VBRI };
    Kind kind = NONE;
    // Counts as written by the encoder; 0 when the field is absent. The frame count
    // leaves out the information frame itself.
    bool has_frames = false;
    uint32_t frames = 0;
    bool has_bytes = false;
    uint32_t bytes = 0;
    bool has_toc = false;
    uint8_t toc[100] = {};  // Xing: byte position of each 1% of the duration, in 1/256 of the stream
    bool has_quality = false;
    uint32_t quality = 0;
    // VBRI seek table shape (its entries are checked to fit but not kept).
    uint32_t vbri_toc_entries = 0;
    uint32_t vbri_frames_per_entry = 0;
    // LAME extension of a Xing/Info header.
    bool has_lame = false;
    char encoder[10] = {};   // NUL-terminated, as written ("LAME3.100", "Lavc59.37")
    int enc_delay = 0;       // samples the encoder added at the start (12 bits)
    int enc_padding = 0;     // samples it added at the end (12 bits)
    bool lame_crc_ok = false;
};

// Byte offset of a Xing/Info header inside a layer III frame: after the header, the
// CRC and the side information.
int xing_offset(const FrameHeader &h);
// The VBRI header sits at a fixed offset whatever the mode, with 26 bytes of fixed fields.
constexpr int kVbriOffset = 36;
constexpr int kVbriFixedBytes = 26;
// The first bytes of a frame that tell whether it carries an information header.
constexpr int kVbrKindBytes = kVbriOffset + kVbriFixedBytes;

// Which information header the frame at data carries, from its first
// min(h.frame_bytes, kVbrKindBytes) bytes (size of them are there); NONE for an audio
// frame. *at, when given, is then where the header starts.
VbrHeader::Kind vbr_header_kind(const FrameHeader &h, const uint8_t *data, size_t size, int *at = nullptr);

// Looks for an information header in the frame at data (size bytes available, at
// least h.frame_bytes). Returns true and fills *out when one is there. Fields that
// lie outside the frame are treated as absent; the result never depends on bytes
// past the frame.
bool parse_vbr_header(const FrameHeader &h, const uint8_t *data, size_t size, VbrHeader *out);

// CRC-16 (polynomial 0x8005, reflected, initial value 0) that the LAME extension
// stores over its frame from the first byte up to the CRC field.
uint16_t lame_tag_crc(const uint8_t *data, size_t n);

}  // namespace mpeg
}  // namespace sarvel

#endif
