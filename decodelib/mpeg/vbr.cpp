#include "mpeg/vbr.h"

#include <cstring>

#include "core/source.h"

namespace sarvel {
namespace mpeg {

namespace {

// Size of the LAME extension that follows the Xing fields.
constexpr int kLameExtBytes = 36;
// Offset of the tag CRC inside the extension.
constexpr int kLameCrcField = 34;

bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// The encoder string of a LAME extension: nine characters, printable, possibly cut
// short by NULs. Xing-only encoders leave these bytes zero, so they never pass.
bool encoder_string_ok(const uint8_t *p) {
    if (!printable(p[0]) || !printable(p[1]) || !printable(p[2]) || !printable(p[3])) return false;
    bool nul = false;
    for (int i = 4; i < 9; i++) {
        if (p[i] == 0) nul = true;
        else if (nul || !printable(p[i])) return false;
    }
    return true;
}

void parse_lame(const uint8_t *frame, int frame_bytes, int ext, VbrHeader *out) {
    if (ext + kLameExtBytes > frame_bytes) return;
    const uint8_t *p = frame + ext;
    // The tag CRC covers the frame from its first byte up to the CRC field.
    bool crc_ok = lame_tag_crc(frame, size_t(ext + kLameCrcField)) == be16(p + kLameCrcField);
    // Accepted on a matching CRC, or, for encoders that do not keep the CRC current,
    // on a plausible encoder string.
    if (!crc_ok && !encoder_string_ok(p)) return;
    out->has_lame = true;
    out->lame_crc_ok = crc_ok;
    for (int i = 0; i < 9; i++) out->encoder[i] = printable(p[i]) ? char(p[i]) : 0;
    out->encoder[9] = 0;
    out->enc_delay = p[21] << 4 | p[22] >> 4;
    out->enc_padding = (p[22] & 0x0F) << 8 | p[23];
}

}  // namespace

int xing_offset(const FrameHeader &h) {
    int side = h.version == MPEG1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
    return 4 + (h.crc ? 2 : 0) + side;
}

uint16_t lame_tag_crc(const uint8_t *data, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        for (int b = 0; b < 8; b++) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
    }
    return crc;
}

VbrHeader::Kind vbr_header_kind(const FrameHeader &h, const uint8_t *data, size_t size, int *at) {
    if (h.layer != 3 || h.frame_bytes <= 0) return VbrHeader::NONE;
    const int n = int(size < size_t(h.frame_bytes) ? size : size_t(h.frame_bytes));
    // Xing/Info. Encoders place it after the side information; with a CRC some count
    // the CRC and some do not, so both places are tried. Its flags must be in the frame.
    const int offsets[2] = {xing_offset(h), xing_offset(h) - (h.crc ? 2 : 0)};
    for (int k = 0; k < (h.crc ? 2 : 1); k++) {
        const int off = offsets[k];
        if (off + 8 > n) continue;
        if (at) *at = off;
        if (std::memcmp(data + off, "Xing", 4) == 0) return VbrHeader::XING;
        if (std::memcmp(data + off, "Info", 4) == 0) return VbrHeader::INFO;
    }
    // VBRI: at a fixed place, with its fixed fields in the frame.
    if (kVbriOffset + kVbriFixedBytes <= n && std::memcmp(data + kVbriOffset, "VBRI", 4) == 0) {
        if (at) *at = kVbriOffset;
        return VbrHeader::VBRI;
    }
    return VbrHeader::NONE;
}

bool parse_vbr_header(const FrameHeader &h, const uint8_t *data, size_t size, VbrHeader *out) {
    *out = VbrHeader();
    if (h.layer != 3 || h.frame_bytes <= 0 || size < size_t(h.frame_bytes)) return false;
    const int n = h.frame_bytes;
    int off = 0;
    out->kind = vbr_header_kind(h, data, size, &off);
    if (out->kind == VbrHeader::XING || out->kind == VbrHeader::INFO) {
        const uint8_t *p = data + off;
        uint32_t flags = be32(p + 4);
        int at = off + 8;
        if (flags & 1) {
            if (at + 4 > n) return true;
            out->has_frames = true;
            out->frames = be32(data + at);
            at += 4;
        }
        if (flags & 2) {
            if (at + 4 > n) return true;
            out->has_bytes = true;
            out->bytes = be32(data + at);
            at += 4;
        }
        if (flags & 4) {
            if (at + 100 > n) return true;
            out->has_toc = true;
            std::memcpy(out->toc, data + at, 100);
            at += 100;
        }
        if (flags & 8) {
            if (at + 4 > n) return true;
            out->has_quality = true;
            out->quality = be32(data + at);
            at += 4;
        }
        parse_lame(data, n, at, out);
        return true;
    }

    if (out->kind == VbrHeader::VBRI) {
        // Id, version, delay, quality, bytes, frames, then the seek table's shape.
        const uint8_t *p = data + kVbriOffset;
        out->has_bytes = true;
        out->bytes = be32(p + 10);
        out->has_frames = true;
        out->frames = be32(p + 14);
        uint32_t entries = be16(p + 18), entry_bytes = be16(p + 22);
        // The table is usable only when it lies inside the frame.
        if (entry_bytes >= 1 && entry_bytes <= 4 &&
            kVbriOffset + kVbriFixedBytes + uint64_t(entries) * entry_bytes <= uint64_t(n)) {
            out->vbri_toc_entries = entries;
            out->vbri_frames_per_entry = be16(p + 24);
            out->has_toc = entries > 0;
        }
        return true;
    }
    return false;
}

}  // namespace mpeg
}  // namespace sarvel
