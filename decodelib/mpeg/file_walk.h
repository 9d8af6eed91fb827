// Walking the frames of an MPEG audio stream: finding sync past junk, confirming it by a
// run of consistent headers, stepping from frame to frame, and finding sync again after
// damage. Only headers, the start of the side information and information frames are
// read here; decoding is the frame decoder's job.
//
// Every answer of the walker depends only on the position it is asked about and on the
// stream format found at the start, never on what was asked before. So a prescan, a
// straight decode and a seek that starts from a saved position all see the same frames.
#ifndef SARVEL_DECODELIB_MPEG_FILE_WALK_H
#define SARVEL_DECODELIB_MPEG_FILE_WALK_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/source.h"
#include "mpeg/frame.h"

namespace sarvel {
namespace mpeg {

// A read window over a source, so that header walks cost one read per window rather
// than one per frame. Pointers it returns stay valid until the next get().
class ByteCache {
public:
    // Reads of `window` bytes (at least kWindow).
    ByteCache(Source &src, uint64_t limit, size_t window = kWindow);
    // The n bytes at pos, or null when they are not all inside [0, limit) or cannot
    // be read. n is at most kWindow. Bytes of the current window, the case of nearly
    // every call of a walk, are answered inline: a call per header costs the prescan
    // more than the header does, in a 32-bit build above all.
    const uint8_t *get(uint64_t pos, size_t n) {
        // A pos before the window wraps to an offset past its end.
        const uint64_t off = pos - win_pos_;
        if (n <= win_len_ && off <= win_len_ - n) return buf_.data() + size_t(off);
        return load(pos, n);
    }
    // The bytes from pos to the end of the window (reading a new window at pos when
    // pos is not in the current one): *avail of them, 0 at the limit or on an error.
    const uint8_t *peek(uint64_t pos, size_t *avail);
    bool failed() const { return src_.failed(); }
    // Gives the window's memory back; a later get() reads a new one.
    void release();
    static constexpr size_t kWindow = 1 << 15;
    // Kept before a missed position: the longest frame a look can reach back over.
    static constexpr uint64_t kKeepBytes = kMaxFrameBytes;

private:
    // get() of bytes outside the current window: reads a new one.
    const uint8_t *load(uint64_t pos, size_t n);

    Source &src_;
    uint64_t limit_;
    size_t window_;
    std::vector<uint8_t> buf_;
    uint64_t win_pos_ = 0;
    size_t win_len_ = 0;
};

// What the first confirmed frames of a stream fix for the rest of it.
struct StreamFormat {
    Version version = MPEG1;
    int layer = 0;
    int sample_rate = 0;
    int channels = 0;   // of the first frame: the output's channel count
    int samples = 0;    // per channel and frame
    bool free_format = false;
    int free_bytes = 0;  // free format: frame length without the padding slot, measured
};

// One frame as the walker found it.
// FrameWalker::next() sets every field of its common case one by one: a field added
// here is set there too.
struct WalkFrame {
    uint64_t pos = 0;  // offset of its header
    FrameHeader h{};   // frame_bytes is set, also for free format
    // Same version, layer and rate as the stream (the channel count may differ).
    // Frames that differ are real frames of another format: not decoded.
    bool compatible = true;
    // An information frame (Xing, Info, VBRI): not audio. One after the first frame is
    // the start of another encoder's output (files joined) or a stray tag; it is skipped.
    bool info = false;
    bool audio() const { return compatible && !info; }
    // Bytes were skipped before this frame (junk or a damaged frame).
    bool resync = false;
    // Frames judged lost in those skipped bytes: their length matched whole frames of
    // this frame's bitrate. They are concealed as silence.
    int lost = 0;
    // Layer III: the main_data_begin back-pointer of the side information, and the
    // bytes of main data this frame itself carries (what later frames can reach).
    int main_data_begin = 0;
    int main_data_bytes = 0;
};

class FrameWalker {
public:
    // Frames are looked for in [begin, end) of src, read `window` bytes at a time.
    FrameWalker(Source &src, uint64_t begin, uint64_t end, size_t window = ByteCache::kWindow);

    // Finds the first frame at or after from (at most max_junk bytes later) that starts
    // a run of consistent headers, and fixes the stream format from it.
    bool lock(uint64_t from, uint64_t max_junk, uint64_t *first);
    const StreamFormat &format() const { return fmt_; }
    // Takes the format another walker locked on, as if this one had.
    void set_format(const StreamFormat &f) {
        fmt_ = f;
        locked_ = true;
        ahead_pos_ = kNone;
    }

    // The frame expected at pos, or, when there is none, the first one found again
    // after it. False when no complete frame remains.
    bool next(uint64_t pos, WalkFrame *f);

    // The bytes of a frame for the decoder.
    const uint8_t *bytes(uint64_t pos, size_t n) { return cache_.get(pos, n); }
    bool failed() const { return cache_.failed(); }
    void release() { cache_.release(); }
    uint64_t begin() const { return begin_; }
    uint64_t end() const { return end_; }

    // A run of this many consistent headers confirms sync, at the start and after
    // damage; so do fewer whole frames that end exactly at the end of the audio, or
    // two or more followed by a truncated frame.
    static constexpr int kRun = 4;
    // Lost-frame concealment is bounded: longer damage is skipped as junk.
    static constexpr int kMaxLost = 16;

private:
    // A header at p that can start a frame of at most kMaxFrameBytes. A search for sync
    // (searching) also refuses fields that no encoder writes, which a header found where
    // the previous frame ends may carry.
    bool header_at(uint64_t p, FrameHeader *h, bool searching);
    bool compatible(const FrameHeader &h) const;
    bool run_from(uint64_t p, const FrameHeader &first);
    bool find_sync(uint64_t from, uint64_t limit, bool locked, uint64_t *found, FrameHeader *h);
    bool measure_free(uint64_t p, const FrameHeader &h, int *nominal);
    void describe(WalkFrame *f);
    // next() where the header at pos is not a whole frame of the stream confirmed by the
    // next header: a damaged header, a frame of another format, junk.
    bool next_after_doubt(uint64_t pos, bool here, const FrameHeader &h, WalkFrame *f);

    ByteCache cache_;
    uint64_t begin_, end_;
    StreamFormat fmt_;
    bool locked_ = false;
    // next() confirms a frame by the header where it ends, and the walk asks for that
    // header next: its answer is kept (for the stream's format) rather than parsed twice.
    static constexpr uint64_t kNone = ~uint64_t(0);
    uint64_t ahead_pos_ = kNone;
    bool ahead_ok_ = false;
    FrameHeader ahead_{};
};

// Layer III side information size in bytes (after the header and the CRC).
int side_info_bytes(const FrameHeader &h);
// Length of a frame without its padding slot.
int unpadded_bytes(const FrameHeader &h);

}  // namespace mpeg
}  // namespace sarvel

#endif
