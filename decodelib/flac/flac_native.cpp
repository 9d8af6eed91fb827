// Native FLAC files: "fLaC", the metadata blocks, then the frames back to back. An ID3v2
// tag before the marker (some taggers put one there) is stepped over; its contents are
// left alone, the Vorbis comment being the format's own tags.
//
// I/O: the frames are read through one window, sized for the largest frame the stream's
// headers allow; the file is never held whole.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/decoder.h"
#include "decoder_api.h"
#include "flac/flac_stream.h"

namespace sarvel {

namespace {

using namespace flac;

// Metadata blocks walked at most before the frames: a chain of a million empty blocks
// is damage.
constexpr int kMaxBlocks = 4096;
// Bytes read at once beyond what a frame needs.
constexpr size_t kReadAhead = size_t(256) << 10;

class NativeFlac : public FlacStream {
public:
    explicit NativeFlac(Source &src) : src_(src) {}
    int open();

protected:
    Next next_frame(Frame *f) override;
    void restart(uint64_t resume) override { off_ = resume ? resume : first_frame_; }
    bool probe(uint64_t from, uint64_t limit, uint64_t *resume, Frame *f) override;

private:
    // Up to n bytes at pos (fewer at the end of the frames); *got says how many. Null
    // with error_ set on a read error.
    const uint8_t *bytes(uint64_t pos, size_t n, size_t *got);
    // The first offset at or after `from` (before `limit`) where a whole, valid frame
    // starts, decoded into dec_; false when there is none.
    bool find_frame(uint64_t from, uint64_t limit, uint64_t *at, Frame *f);
    // The frame whose header h was parsed at pos, decoded.
    Next frame_at(uint64_t pos, const FrameHeader &h, Frame *f, size_t *used);

    Source &src_;
    std::vector<uint8_t> win_;
    uint64_t win_pos_ = 0;
    size_t win_len_ = 0;
    uint64_t first_frame_ = 0;  // where the straight decode starts
    uint64_t off_ = 0;          // the next frame's offset
};

const uint8_t *NativeFlac::bytes(uint64_t pos, size_t n, size_t *got) {
    static const uint8_t kNothing = 0;
    const size_t avail = size_t(std::min<uint64_t>(n, pos < audio_end_ ? audio_end_ - pos : 0));
    *got = avail;
    if (avail == 0) return &kNothing;
    if (pos >= win_pos_ && pos - win_pos_ + avail <= win_len_) return win_.data() + (pos - win_pos_);
    const size_t want = size_t(std::min<uint64_t>(avail + kReadAhead, audio_end_ - pos));
    if (win_.size() < want) win_.resize(want);
    win_pos_ = pos;
    win_len_ = src_.read_at(pos, win_.data(), want);
    if (win_len_ < avail) {
        // The source was measured at open: bytes missing now are a read error. Bytes
        // missing only from the read-ahead are not: they fail when they are needed.
        error_ = BASS_ERROR_READ;
        win_len_ = 0;
        return nullptr;
    }
    return win_.data();
}

FlacStream::Next NativeFlac::frame_at(uint64_t pos, const FrameHeader &h, Frame *f, size_t *used) {
    size_t got = 0;
    const size_t bound = max_frame_bytes(h);
    const uint8_t *p = bytes(pos, bound, &got);
    if (!p) return Next::kEnd;
    return decode_frame(p, got, got < bound, h, f, used);
}

bool NativeFlac::find_frame(uint64_t from, uint64_t limit, uint64_t *at, Frame *f) {
    limit = std::min(limit, audio_end_);
    uint64_t pos = from;
    while (pos + 1 < limit) {
        size_t got = 0;
        const uint8_t *p = bytes(pos, kReadAhead, &got);
        if (!p || got < 2) return false;
        const size_t span = size_t(std::min<uint64_t>(got - 1, limit - pos));
        const uint8_t *q = static_cast<const uint8_t *>(std::memchr(p, 0xFF, span));
        if (!q) {
            pos += span;
            continue;
        }
        const uint64_t cand = pos + uint64_t(q - p);
        pos = cand + 1;
        if ((q[1] & 0xFE) != 0xF8) continue;
        FrameHeader h;
        const uint8_t *hp = bytes(cand, 16, &got);
        if (!hp) return false;
        if (!parse_frame_header(hp, got, si_, &h)) continue;
        size_t used = 0;
        if (frame_at(cand, h, f, &used) == Next::kFrame) {
            *at = cand;
            return true;
        }
        if (error_) return false;
    }
    return false;
}

bool NativeFlac::probe(uint64_t from, uint64_t limit, uint64_t *resume, Frame *f) {
    return find_frame(std::max(from, audio_start_), limit, resume, f);
}

FlacStream::Next NativeFlac::next_frame(Frame *f) {
    if (off_ >= audio_end_) return Next::kEnd;
    size_t got = 0;
    const uint8_t *hp = bytes(off_, 16, &got);
    if (!hp) return Next::kEnd;
    FrameHeader h;
    bool damaged = false;
    if (parse_frame_header(hp, got, si_, &h)) {
        size_t used = 0;
        const Next n = frame_at(off_, h, f, &used);
        if (n == Next::kFrame) {
            off_ += used;
            return n;
        }
        if (n == Next::kEnd) {
            // Cut short by the end of the file (or a read error): nothing after it.
            off_ = audio_end_;
            return n;
        }
        damaged = true;
    }
    // A damaged frame, or none here: on to the next whole frame.
    repaired_ = true;
    uint64_t at = 0;
    Frame g;
    const bool found = find_frame(off_ + 1, audio_end_, &at, &g);
    if (error_) return Next::kEnd;
    off_ = found ? at : audio_end_;
    if (damaged) return Next::kDamaged;
    return found ? next_frame(f) : Next::kEnd;
}

int NativeFlac::open() {
    const uint64_t size = src_.size();
    uint8_t head[10];
    uint64_t pos = 0;
    if (!read_exact(src_, 0, head, 10)) return src_.failed() ? BASS_ERROR_READ : BASS_ERROR_FILEFORM;
    if (std::memcmp(head, "ID3", 3) == 0 && head[3] != 0xFF && !((head[6] | head[7] | head[8] | head[9]) & 0x80)) {
        pos = 10 + (uint64_t(head[6]) << 21 | uint64_t(head[7]) << 14 | uint64_t(head[8]) << 7 | head[9]);
        if (head[5] & 0x10) pos += 10;  // footer
    }
    uint8_t marker[4];
    if (!read_exact(src_, pos, marker, 4) || std::memcmp(marker, "fLaC", 4) != 0)
        return src_.failed() ? BASS_ERROR_READ : BASS_ERROR_FILEFORM;
    pos += 4;

    // STREAMINFO comes first; without it the stream cannot be decoded.
    uint8_t bh[4 + kStreamInfoSize];
    if (!read_exact(src_, pos, bh, sizeof bh)) return src_.failed() ? BASS_ERROR_READ : BASS_ERROR_FORMAT;
    const uint32_t first_len = uint32_t(bh[1]) << 16 | uint32_t(bh[2]) << 8 | bh[3];
    if ((bh[0] & 0x7F) != 0 || first_len < kStreamInfoSize) return BASS_ERROR_FORMAT;
    if (!parse_stream_info(bh + 4, &si_)) return BASS_ERROR_FORMAT;
    bool last = bh[0] & 0x80;
    pos += 4 + first_len;
    const uint64_t after_info = pos;

    // The other blocks. A chain that runs off the file (a length field damaged) is left
    // where it breaks: the frames are then looked for from STREAMINFO on, and the tags
    // read so far are kept.
    std::vector<uint8_t> block;
    bool chain_ok = true;
    for (int i = 0; !last && i < kMaxBlocks; i++) {
        if (!read_exact(src_, pos, bh, 4)) {
            if (src_.failed()) return BASS_ERROR_READ;
            chain_ok = false;
            break;
        }
        last = bh[0] & 0x80;
        const uint32_t type = bh[0] & 0x7F;
        const uint32_t len = uint32_t(bh[1]) << 16 | uint32_t(bh[2]) << 8 | bh[3];
        if (len > size - pos - 4 || type == 127) {
            chain_ok = false;
            break;
        }
        if (type == 3 && len >= 18) {
            // Seek points of 18 bytes: sample number, offset from the first frame, samples;
            // placeholders (sample number all ones) and points out of order are left out.
            block.resize(len);
            if (!read_exact(src_, pos + 4, block.data(), len)) return BASS_ERROR_READ;
            for (size_t k = 0; k + 18 <= len; k += 18) {
                const uint64_t sample = uint64_t(be32(&block[k])) << 32 | be32(&block[k + 4]);
                const uint64_t off = uint64_t(be32(&block[k + 8])) << 32 | be32(&block[k + 12]);
                if (sample == UINT64_MAX || (!seek_points_.empty() && sample <= seek_points_.back().first)) continue;
                seek_points_.emplace_back(sample, off);
            }
        }
        // Tags: the length field allows blocks of up to 16 MiB, all read.
        if ((type == 4 || type == 6) && len > 0) {
            block.resize(len);
            if (!read_exact(src_, pos + 4, block.data(), len)) return BASS_ERROR_READ;
            read_tag_block(type, block.data(), len);
        }
        pos += 4 + uint64_t(len);
    }
    std::vector<uint8_t>().swap(block);
    audio_end_ = size;
    audio_start_ = std::min(chain_ok && last ? pos : after_info, audio_end_);
    // Offsets count from the first frame; those past the file are no use.
    for (auto &p : seek_points_) p.second = p.second > size - audio_start_ ? size : audio_start_ + p.second;
    first_frame_ = audio_start_;
    off_ = audio_start_;
    return start(BASS_CTYPE_STREAM_FLAC);
}

}  // namespace

std::unique_ptr<Decoder> open_flac(Source &src, const OpenOptions &, int *err) {
    auto d = std::make_unique<NativeFlac>(src);
    *err = d->open();
    if (*err) return nullptr;
    return d;
}

}  // namespace sarvel
