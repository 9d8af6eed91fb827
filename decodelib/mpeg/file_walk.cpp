#include "mpeg/file_walk.h"

#include <cstring>

#include "mpeg/audio_range.h"
#include "mpeg/vbr.h"

namespace sarvel {
namespace mpeg {

namespace {

int slot_bytes(const FrameHeader &h) { return h.layer == 1 ? 4 : 1; }

// The smallest frame that can hold a header, its CRC and the fixed part of the side
// information (layer III) or of the bit allocation (layers I and II).
int min_frame_bytes(const FrameHeader &h) { return 4 + (h.crc ? 2 : 0) + (h.layer == 3 ? side_info_bytes(h) : 8); }

// Free-format candidates in junk each cost a search of up to kMaxFrameBytes; this many
// per search bounds the work on hostile input.
constexpr int kMaxFreeMeasures = 32;

}  // namespace

int side_info_bytes(const FrameHeader &h) {
    return h.version == MPEG1 ? (h.channels == 1 ? 17 : 32) : (h.channels == 1 ? 9 : 17);
}

int unpadded_bytes(const FrameHeader &h) { return h.frame_bytes - (h.padding ? slot_bytes(h) : 0); }

ByteCache::ByteCache(Source &src, uint64_t limit, size_t window)
    : src_(src), limit_(limit), window_(window < kWindow ? kWindow : window) {}

void ByteCache::release() {
    std::vector<uint8_t>().swap(buf_);
    win_pos_ = 0;
    win_len_ = 0;
}

const uint8_t *ByteCache::load(uint64_t pos, size_t n) {
    if (n > kWindow || pos > limit_ || limit_ - pos < n) return nullptr;
    if (buf_.empty()) buf_.resize(window_);
    // The new window starts kKeepBytes before pos: once the walker has read the header
    // after a frame it looks back into that frame (its side information, its bytes for
    // the decoder), and a window starting at pos would be read again for that look.
    // What the old window already holds of the new one is moved, not read again.
    const uint64_t start = pos - (pos < kKeepBytes ? pos : kKeepBytes);
    const uint64_t old_end = win_pos_ + win_len_;
    const size_t kept = start >= win_pos_ && start < old_end ? size_t(old_end - start) : 0;
    if (kept) std::memmove(buf_.data(), buf_.data() + (start - win_pos_), kept);
    const size_t want = size_t(limit_ - start < window_ ? limit_ - start : window_);
    const size_t got = want > kept ? src_.read_at(start + kept, buf_.data() + kept, want - kept) : 0;
    win_pos_ = start;
    win_len_ = kept + got;
    return pos - start + n <= win_len_ ? buf_.data() + (pos - start) : nullptr;
}

const uint8_t *ByteCache::peek(uint64_t pos, size_t *avail) {
    *avail = 0;
    if (pos >= limit_) return nullptr;
    if (!(pos >= win_pos_ && pos - win_pos_ < win_len_) && !get(pos, 1)) return nullptr;
    *avail = win_len_ - size_t(pos - win_pos_);
    return buf_.data() + (pos - win_pos_);
}

FrameWalker::FrameWalker(Source &src, uint64_t begin, uint64_t end, size_t window)
    : cache_(src, end, window), begin_(begin), end_(end < begin ? begin : end) {}

bool FrameWalker::compatible(const FrameHeader &h) const {
    return h.version == fmt_.version && h.layer == fmt_.layer && h.sample_rate == fmt_.sample_rate &&
           (h.bitrate_kbps == 0) == fmt_.free_format;
}

bool FrameWalker::header_at(uint64_t p, FrameHeader *h, bool searching) {
    const uint8_t *b = cache_.get(p, 4);
    if (!b || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
    // Emphasis 2 is reserved and no encoder writes it: in a search it marks a false
    // sync. Where the previous frame's length points, the header is the stream's own,
    // and emphasis does not change how the frame decodes (test streams carry the value).
    if (searching && (b[3] & 3) == 2) return false;
    if (!parse_header(b, h)) return false;
    if (h->bitrate_kbps == 0) {
        // Free format: the length is the stream's measured one; before the stream is
        // known the caller measures it.
        if (!locked_) {
            h->frame_bytes = 0;
            return true;
        }
        if (!fmt_.free_format) return false;
        h->frame_bytes = fmt_.free_bytes + (h->padding ? slot_bytes(*h) : 0);
    }
    return h->frame_bytes >= min_frame_bytes(*h) && h->frame_bytes <= kMaxFrameBytes;
}

bool FrameWalker::run_from(uint64_t p, const FrameHeader &first) {
    FrameHeader h = first;
    uint64_t q = p;
    for (int complete = 1; complete < kRun; complete++) {
        q += uint64_t(h.frame_bytes);
        // Frames that end exactly at the end of the audio are a whole (short) stream.
        if (q == end_) return true;
        // A few stray bytes or a truncated frame after them: a stream cut short, when
        // at least two whole frames say so.
        if (end_ - q < 4) return complete >= 2;
        FrameHeader next;
        if (!header_at(q, &next, true) || !compatible(next)) return false;
        if (q + uint64_t(next.frame_bytes) > end_) return complete >= 2;
        h = next;
    }
    return true;
}

bool FrameWalker::measure_free(uint64_t p, const FrameHeader &h, int *nominal) {
    const int slot = slot_bytes(h), pad = h.padding ? slot : 0;
    const int least = min_frame_bytes(h);
    auto same = [&](uint64_t q, FrameHeader *o) {
        const uint8_t *b = cache_.get(q, 4);
        if (!b || b[0] != 0xFF) return false;
        return parse_header(b, o) && o->bitrate_kbps == 0 && o->version == h.version && o->layer == h.layer &&
               o->sample_rate == h.sample_rate;
    };
    for (int d = least + pad; d <= kMaxFrameBytes; d++) {
        uint64_t q = p + uint64_t(d);
        if (q >= end_ || end_ - q < 4) return false;
        FrameHeader o;
        if (!same(q, &o)) continue;
        int n = d - pad;
        // The frame after that must sit where this length puts it (or the data ends).
        uint64_t q2 = q + uint64_t(n + (o.padding ? slot : 0));
        FrameHeader o2;
        if (q2 >= end_ || end_ - q2 < 4 || same(q2, &o2)) {
            *nominal = n;
            return true;
        }
    }
    return false;
}

bool FrameWalker::find_sync(uint64_t from, uint64_t limit, bool locked, uint64_t *found, FrameHeader *out) {
    int free_measures = 0;
    uint64_t q = from;
    if (limit > end_) limit = end_;
    while (q < limit && end_ - q >= 4) {
        // Jump to the next byte that can start a header or an ID3v2 tag, within what
        // the read window holds (so a byte-by-byte search reads each byte once).
        size_t span = 0;
        const uint8_t *w = cache_.peek(q, &span);
        if (!w) return false;
        if (span > end_ - q) span = size_t(end_ - q);
        size_t i = 0;
        while (i < span && w[i] != 0xFF && w[i] != 'I') i++;
        q += i;
        if (i == span) continue;
        if (q >= limit || end_ - q < 4) break;
        const uint8_t *b = cache_.get(q, 4);
        if (!b) return false;
        if (b[0] == 'I') {
            // A tag inside the junk (files glued together): step over it whole.
            const uint8_t *t = end_ - q >= 10 ? cache_.get(q, 10) : nullptr;
            uint64_t size = t ? id3v2_tag_size(t) : 0;
            q += (size && size <= end_ - q) ? size : 1;
            continue;
        }
        FrameHeader h;
        if (header_at(q, &h, true)) {
            bool ok = true;
            StreamFormat saved = fmt_;
            if (!locked) {
                // Take this header as the stream's format for the run.
                int nominal = 0;
                if (h.bitrate_kbps == 0) {
                    ok = free_measures++ < kMaxFreeMeasures && measure_free(q, h, &nominal);
                    if (ok) h.frame_bytes = nominal + (h.padding ? slot_bytes(h) : 0);
                }
                fmt_.version = h.version;
                fmt_.layer = h.layer;
                fmt_.sample_rate = h.sample_rate;
                fmt_.channels = h.channels;
                fmt_.samples = h.samples;
                fmt_.free_format = h.bitrate_kbps == 0;
                fmt_.free_bytes = nominal;
                locked_ = true;
            }
            ok = ok && compatible(h) && h.frame_bytes >= min_frame_bytes(h) && h.frame_bytes <= kMaxFrameBytes &&
                 q + uint64_t(h.frame_bytes) <= end_ && run_from(q, h);
            if (ok) {
                *found = q;
                *out = h;
                return true;
            }
            if (!locked) {
                fmt_ = saved;
                locked_ = false;
            }
        }
        q++;
    }
    return false;
}

bool FrameWalker::lock(uint64_t from, uint64_t max_junk, uint64_t *first) {
    locked_ = false;
    ahead_pos_ = kNone;
    FrameHeader h;
    uint64_t limit = max_junk > end_ - from ? end_ : from + max_junk;
    if (from >= end_ || !find_sync(from, limit + 4, false, first, &h)) return false;
    return true;
}

// What a frame holds beyond its header: whether it is an information frame, and for
// layer III its reach into the reservoir.
void FrameWalker::describe(WalkFrame *f) {
    f->info = false;
    f->main_data_begin = 0;
    f->main_data_bytes = 0;
    if (f->h.layer != 3) return;
    // The head holds the start of the side information too: a frame is never shorter
    // than its header, CRC and side information.
    const size_t head = size_t(f->h.frame_bytes < kVbrKindBytes ? f->h.frame_bytes : kVbrKindBytes);
    const uint8_t *frame = cache_.get(f->pos, head);
    if (!frame) return;  // a read error, which ends the walk
    f->info = vbr_header_kind(f->h, frame, head) != VbrHeader::NONE;
    if (f->info) return;  // never fed to the frame decoder: no main data for later frames
    int side_at = 4 + (f->h.crc ? 2 : 0);
    const uint8_t *b = frame + side_at;
    f->main_data_begin = f->h.version == MPEG1 ? (b[0] << 1 | b[1] >> 7) : b[0];
    int avail = f->h.frame_bytes - side_at - side_info_bytes(f->h);
    f->main_data_bytes = avail > 0 ? avail : 0;
}

bool FrameWalker::next(uint64_t pos, WalkFrame *f) {
    // Bytes from pos to the end of the audio, worked out once: each 64-bit operation is
    // several in a 32-bit build.
    const uint64_t rest = pos < end_ ? end_ - pos : 0;
    if (!locked_ || rest < 4) {
        *f = WalkFrame();
        return false;
    }
    // The header is parsed (or taken from the look ahead) into f itself: copies of
    // headers and frames cost a prescan in a 32-bit build more than their fields do.
    FrameHeader &h = f->h;
    bool here;
    if (pos == ahead_pos_) {
        here = ahead_ok_;
        h = ahead_;
    } else {
        here = header_at(pos, &h, false);
    }
    // The frame of nearly every call: whole, of the stream's format, and confirmed by the
    // header where it ends.
    if (here && compatible(h) && rest >= uint64_t(h.frame_bytes)) {
        const uint64_t after = pos + uint64_t(h.frame_bytes);
        bool confirmed = rest - uint64_t(h.frame_bytes) < 4;
        if (!confirmed) {
            ahead_ok_ = header_at(after, &ahead_, false);
            ahead_pos_ = after;
            confirmed = ahead_ok_;
        }
        if (confirmed) {
            f->pos = pos;
            f->compatible = true;
            f->resync = false;
            f->lost = 0;
            describe(f);
            return true;
        }
    }
    const FrameHeader seen = h;
    *f = WalkFrame();
    return next_after_doubt(pos, here, seen, f);
}

bool FrameWalker::next_after_doubt(uint64_t pos, bool here, const FrameHeader &h, WalkFrame *f) {
    if (here && end_ - pos >= uint64_t(h.frame_bytes)) {
        const uint64_t after = pos + uint64_t(h.frame_bytes);
        if (compatible(h)) {
            // Either this header is damaged (a real frame starts inside it) or the one
            // after it is: what a new sync search finds tells them apart.
            uint64_t r;
            FrameHeader hr;
            if (!find_sync(pos + 1, end_, true, &r, &hr) || r >= after) {
                f->pos = pos;
                f->h = h;
                describe(f);
                return true;
            }
        } else {
            // A frame of another format (a rate change, say) counts as a real frame
            // when frames of its own format follow it; it is then skipped, not decoded.
            StreamFormat saved = fmt_;
            fmt_.version = h.version;
            fmt_.layer = h.layer;
            fmt_.sample_rate = h.sample_rate;
            fmt_.free_format = false;
            bool real = h.bitrate_kbps != 0 && run_from(pos, h);
            fmt_ = saved;
            if (real) {
                f->pos = pos;
                f->h = h;
                f->compatible = false;
                describe(f);
                return true;
            }
        }
    }
    uint64_t r;
    FrameHeader hr;
    if (!find_sync(pos + 1, end_, true, &r, &hr)) return false;
    f->pos = r;
    f->h = hr;
    f->resync = true;
    uint64_t skipped = r - pos;
    int unit = unpadded_bytes(hr), slot = slot_bytes(hr);
    uint64_t k = unit > 0 ? skipped / uint64_t(unit) : 0;
    describe(f);
    // Where an information frame follows the gap, another encoder's output starts: the
    // gap is what lay between the two (tags, junk), not lost frames of either.
    if (!f->info && k >= 1 && k <= uint64_t(kMaxLost) && skipped <= k * uint64_t(unit + slot)) f->lost = int(k);
    return true;
}

}  // namespace mpeg
}  // namespace sarvel
