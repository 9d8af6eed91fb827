// The seek index of an MPEG audio stream: where the walk of the frames stood at every
// kStride-th frame, so that a seek walks headers from the nearest earlier point instead
// of from the start. Entries are 24 bytes: an hour at 44.1 kHz (138000 frames) needs
// about 6.5 KB.
#ifndef SARVEL_DECODELIB_MPEG_SEEKINDEX_H
#define SARVEL_DECODELIB_MPEG_SEEKINDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sarvel {
namespace mpeg {

// A point of the walk: everything needed to go on from there as if from the start.
struct WalkPoint {
    uint64_t pos = 0;      // where the walker is asked for the next frame
    uint64_t records = 0;  // frames the walker has returned before this point
    uint64_t frames = 0;   // frames of the stream before it, concealed lost ones included
    uint64_t samples = 0;  // decoder output (per channel) before it, before gapless trimming
    bool after_other = false;  // the last frame returned was of another format (skipped)
    bool after_info = false;   // the last frame returned was an information frame (skipped)
};

class SeekIndex {
public:
    static constexpr uint64_t kStride = 512;

    // Offered the point before every record, in order; keeps the ones at multiples of
    // kStride. A point past 2^62 bytes, which no file reaches, ends the index: seeks
    // then walk from its last entry. Inline: it is asked at every frame of a prescan.
    void offer(const WalkPoint &p) {
        if (p.records == wanted_) add(p);
    }
    // The walk reached the end: no more entries, so give back the spare capacity.
    void finish() { entries_.shrink_to_fit(); }
    // Index of the last entry whose samples are at most s; entry 0 is the start.
    size_t find(uint64_t samples) const;
    WalkPoint at(size_t i) const;
    size_t size() const { return entries_.size(); }
    size_t bytes() const { return entries_.capacity() * sizeof(Entry); }
    // Records covered: the next record an entry is wanted for.
    uint64_t next_record() const { return uint64_t(entries_.size()) * kStride; }

private:
    // Frames and records differ both ways: concealed lost frames have no record, and
    // skipped information frames are records but no frames.
    struct Entry {
        uint64_t pos_flags;  // pos << 2 | after_info << 1 | after_other
        uint64_t samples;
        uint64_t frames;
    };
    void add(const WalkPoint &p);
    std::vector<Entry> entries_;
    // The record whose point is kept next; none once the index is full.
    uint64_t wanted_ = 0;
};

}  // namespace mpeg
}  // namespace sarvel

#endif
