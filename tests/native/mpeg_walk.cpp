/*
 * Splits MPEG audio bytes into frames and decodes them in stream order. walk() starts past a
 * leading ID3v2 tag, slides byte by byte until a header is confirmed, then steps on by frame
 * length; a position without a valid header sends it back to searching. decode_all() runs the
 * resulting list through one decoder instance, with one entry in produced for each frame.
 */
#include "mpeg_walk.h"

#include <cstring>

using sarvel::mpeg::FrameHeader;
using sarvel::mpeg::parse_header;

namespace mpegwalk {

namespace {

size_t skip_id3v2(const std::vector<uint8_t> &d) {
    if (d.size() < 10 || std::memcmp(d.data(), "ID3", 3) != 0) return 0;
    // The tag size is four groups of seven bits: 00 00 02 01 is 2 * 128 + 1 = 257. It leaves out
    // the 10-byte header and the footer announced by flag 0x10, so the total is 267, or 277 with a
    // footer.
    size_t n = (size_t)(d[6] & 0x7F) << 21 | (size_t)(d[7] & 0x7F) << 14 | (size_t)(d[8] & 0x7F) << 7 | (d[9] & 0x7F);
    n += 10 + ((d[5] & 0x10) ? 10 : 0);
    return n < d.size() ? n : d.size();
}

bool same_stream(const FrameHeader &a, const FrameHeader &b) {
    return a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate &&
           (a.bitrate_kbps == 0) == (b.bitrate_kbps == 0);
}

// Length of the frame at `at`: from the header, or for free format the distance to
// the next header of the same stream (the rest of the data for the last frame).
size_t frame_length(const std::vector<uint8_t> &d, size_t at, const FrameHeader &h) {
    if (h.frame_bytes) return (size_t)h.frame_bytes;
    // Starting 24 bytes on keeps the frame's own header, and any match closer than that, from
    // ending it.
    for (size_t p = at + 24; p + 4 <= d.size(); p++) {
        FrameHeader n;
        if (parse_header(&d[p], &n) && same_stream(h, n)) return p - at;
    }
    return d.size() - at;
}

}  // namespace

std::vector<Frame> walk(const std::vector<uint8_t> &d) {
    std::vector<Frame> out;
    size_t p = skip_id3v2(d);
    bool synced = false;
    while (p + 4 <= d.size()) {
        FrameHeader h;
        if (!parse_header(&d[p], &h)) {
            p++;
            synced = false;
            continue;
        }
        size_t len = frame_length(d, p, h);
        if (len > (size_t)sarvel::mpeg::kMaxFrameBytes) {
            p++;
            continue;
        }
        if (!synced) {
            // A header is believed when the next one follows it (or the data ends there).
            FrameHeader n;
            bool next_ok = p + len + 4 <= d.size() && parse_header(&d[p + len], &n) && n.layer == h.layer &&
                           n.version == h.version;
            // next_ok needs four bytes after the frame, so a frame that ends exactly with the data
            // passes by the second test. One that runs past the end is taken only when already
            // synced.
            if (!next_ok && p + len != d.size()) {
                p++;
                continue;
            }
            synced = true;
        }
        h.frame_bytes = (int)len;
        out.push_back({p, h, p + len > d.size()});
        if (p + len > d.size()) break;
        p += len;
    }
    return out;
}

Decoded decode_all(const std::vector<uint8_t> &data) {
    Decoded r;
    sarvel::mpeg::FrameDecoder dec;
    std::vector<float> buf(sarvel::mpeg::kMaxFrameSamples * 2);
    for (const Frame &f : walk(data)) {
        if (!r.channels) r.channels = f.h.channels, r.rate = f.h.sample_rate;
        int n;
        if (f.truncated) {
            std::vector<uint8_t> padded(data.begin() + (std::ptrdiff_t)f.offset, data.end());
            padded.resize((size_t)f.h.frame_bytes, 0);
            n = dec.decode(f.h, padded.data(), padded.size(), buf.data());
        } else {
            n = dec.decode(f.h, data.data() + f.offset, data.size() - f.offset, buf.data());
        }
        r.produced.push_back(n);
        const size_t count = (size_t)f.h.samples * f.h.channels;
        // A rejected frame still fills its place, with 2304 zeros for 1152 stereo samples, so
        // later frames keep their positions.
        if (n > 0)
            r.pcm.insert(r.pcm.end(), buf.begin(), buf.begin() + (std::ptrdiff_t)count);
        else
            r.pcm.insert(r.pcm.end(), count, 0.0f);
    }
    return r;
}

}  // namespace mpegwalk
