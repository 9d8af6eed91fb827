#include "flac/flac_stream.h"

#include <algorithm>
#include <string>

#include "decoder_api.h"
#include "tags/vorbis_comment.h"

namespace sarvel {
namespace flac {

namespace {

// Below this span the seek decodes forward instead of bisecting further: a few frames.
constexpr uint64_t kLinearSpan = uint64_t(1) << 16;
// The tail of the file walked for the last frame at first; grown fourfold while it holds
// none (a file of one huge frame).
constexpr uint64_t kTailBytes = uint64_t(1) << 18;

}  // namespace

uint64_t FlacStream::first_sample(const FrameHeader &h) const {
    return h.variable ? h.number : h.number * nominal_block_;
}

FlacStream::Next FlacStream::decode_frame(const uint8_t *p, size_t n, bool to_end, const FrameHeader &h, Frame *f,
                                          size_t *used) {
    *used = 0;
    const FrameStatus st = dec_.decode(p, n, h, used);
    if (st == FrameStatus::kShort && to_end) return Next::kEnd;
    f->first = first_sample(h);
    f->block = h.block;
    f->damaged = st != FrameStatus::kOk;
    return f->damaged ? Next::kDamaged : Next::kFrame;
}

void FlacStream::read_tag_block(uint32_t type, const uint8_t *p, size_t n) {
    if (type == 4) read_vorbis_comment(p, n, tags_);
    if (type == 6) read_flac_picture(std::string(reinterpret_cast<const char *>(p), n), tags_);
}

int FlacStream::start(uint32_t ctype) {
    if (si_.channels < 1 || si_.channels > kMaxChannels || si_.bits < 4 || si_.bits > 32 || si_.rate == 0 ||
        si_.rate > kMaxRate)
        return BASS_ERROR_FORMAT;
    info_.rate = si_.rate;
    info_.channels = si_.channels;
    info_.origres = si_.bits;
    info_.ctype = ctype;
    scale_ = 1.0f / float(uint64_t(1) << (si_.bits - 1));
    // A fixed-block-size stream numbers its frames; every frame but the last has the
    // block size that STREAMINFO gives when it gives one, else the first frame's.
    if (si_.min_block == si_.max_block) nominal_block_ = si_.max_block;

    // The stream starts at its first frame, also when only that frame's header survived.
    Frame f;
    restart(0);
    if (next_frame(&f) == Next::kEnd) {
        // No frame at all: a stream of no samples.
        restart(0);
        return error_;
    }
    if (nominal_block_ == 0) {
        nominal_block_ = f.block;
        restart(0);
        next_frame(&f);
    }
    start_resume_ = 0;
    origin_ = f.first;

    // The last frame: the end of the frames of the tail, walked as a straight decode
    // walks them.
    end_ = origin_ + f.block;
    // Damage in the tail is counted when the decode gets there.
    const bool repaired = repaired_;
    for (uint64_t tail = kTailBytes;; tail *= 4) {
        const uint64_t from = audio_end_ - audio_start_ > tail ? audio_end_ - tail : audio_start_;
        uint64_t r = 0;
        Frame g;
        if (probe(from, audio_end_, &r, &g)) {
            restart(r);
            for (;;) {
                const Next n = next_frame(&g);
                if (n == Next::kEnd) break;
                if (g.first >= origin_) end_ = std::max(end_, g.first + g.block);
            }
            break;
        }
        if (error_) return error_;
        if (from == audio_start_) break;
    }
    if (error_) return error_;
    repaired_ = repaired;
    length_ = end_ - origin_;
    restart(start_resume_);
    have_prev_ = false;
    pos_ = origin_;
    return 0;
}

void FlacStream::convert(float *out, size_t n) {
    const uint32_t ch = si_.channels;
    for (uint32_t c = 0; c < ch; c++) {
        const int32_t *s = dec_.samples(c) + cur_off_;
        float *o = out + c;
        for (size_t i = 0; i < n; i++) o[i * ch] = float(s[i]) * scale_;
    }
}

// Takes the next frame from the container and sets up what goes out before and from it.
// False at the end of the frames (or on a read error).
bool FlacStream::advance() {
    for (;;) {
        Frame f;
        const Next n = next_frame(&f);
        if (n == Next::kEnd) {
            if (error_) return false;
            // Frames lost at the very end: the length was set by a frame that is gone now
            // (the source changed) or was never reached; silence keeps the length.
            if (pos_ < end_) {
                repaired_ = true;
                silence_ = end_ - pos_;
                return true;
            }
            return false;
        }
        if (f.damaged || (have_prev_ && f.first != prev_end_)) repaired_ = true;
        have_prev_ = true;
        prev_end_ = f.first + f.block;
        const uint64_t stop = std::min<uint64_t>(f.first + f.block, end_);
        // Frames entirely behind the position (before a seek target, repeated or
        // misnumbered ones) and frames past the end give nothing.
        if (stop <= pos_ || f.first >= end_) continue;
        silence_ = f.first > pos_ ? f.first - pos_ : 0;
        const uint64_t from = std::max(f.first, pos_);
        if (f.damaged) {
            silence_ += stop - from;
            cur_left_ = 0;
        } else {
            cur_off_ = size_t(from - f.first);
            cur_left_ = size_t(stop - from);
        }
        return true;
    }
}

size_t FlacStream::read(float *out, size_t frames) {
    const size_t ch = si_.channels;
    size_t done = 0;
    while (done < frames && pos_ < end_) {
        const size_t room = size_t(std::min<uint64_t>(frames - done, end_ - pos_));
        if (silence_ > 0) {
            const size_t n = size_t(std::min<uint64_t>(room, silence_));
            std::fill(out + done * ch, out + (done + n) * ch, 0.0f);
            silence_ -= n;
            pos_ += n;
            done += n;
            continue;
        }
        if (cur_left_ > 0) {
            const size_t n = std::min(room, cur_left_);
            convert(out + done * ch, n);
            cur_off_ += n;
            cur_left_ -= n;
            pos_ += n;
            done += n;
            continue;
        }
        if (error_ || !advance()) break;
    }
    return done;
}

// Puts the container at the last frame that starts at or before target, as far as the
// bisection narrows it, and the output at target. It cannot fail: at worst it restarts
// at the first frame, and a read error waits for the read that meets it.
void FlacStream::locate(uint64_t target) {
    uint64_t lo = audio_start_, hi = audio_end_, best = start_resume_;
    // What the probes step over is no damage of the decode.
    const bool repaired = repaired_;
    const auto next = std::upper_bound(seek_points_.begin(), seek_points_.end(), std::make_pair(target, UINT64_MAX));
    if (next != seek_points_.begin()) {
        uint64_t r = 0;
        Frame f;
        const uint64_t at = std::prev(next)->second;
        if (at >= lo && at < hi && probe(at, hi, &r, &f) && f.first <= target) {
            best = r;
            lo = at;
        }
        error_ = 0;
    }
    // A point after the target bounds the search from above; a wrong one only makes the
    // decode forward from the frame found longer.
    if (next != seek_points_.end() && next->second > lo && next->second < hi) hi = next->second;
    while (hi - lo > kLinearSpan) {
        const uint64_t mid = lo + (hi - lo) / 2;
        uint64_t r = 0;
        Frame f;
        if (!probe(mid, hi, &r, &f)) {
            // Bytes that cannot be read there (a bad sector, a file cut since the open)
            // are no frame: the seek lands before them, and only a read that reaches
            // them fails.
            error_ = 0;
            hi = mid;
        } else if (f.first > target) {
            hi = mid;
        } else {
            best = r;
            lo = mid;
            if (f.first + f.block > target) break;
        }
    }
    repaired_ = repaired;
    restart(best);
    have_prev_ = false;
    pos_ = target;
    silence_ = 0;
    cur_left_ = 0;
}

bool FlacStream::seek(uint64_t frame) {
    if (frame > length_) return false;
    error_ = 0;
    locate(origin_ + frame);
    return true;
}

}  // namespace flac
}  // namespace sarvel
