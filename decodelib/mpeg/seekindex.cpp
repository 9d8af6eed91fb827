/*
 * Packs walk points into entries, finds one by sample count and unpacks it with its record number
 * worked out from its index.
 */
#include "mpeg/seekindex.h"

namespace sarvel {
namespace mpeg {

void SeekIndex::add(const WalkPoint &p) {
    // The two flags packed below pos would push higher bits out.
    if (p.pos >> 62) {
        wanted_ = UINT64_MAX;
        return;
    }
    entries_.push_back(Entry{p.pos << 2 | (p.after_info ? 2 : 0) | (p.after_other ? 1 : 0), p.samples, p.frames});
    wanted_ = next_record();
}

size_t SeekIndex::find(uint64_t samples) const {
    size_t lo = 0, hi = entries_.size();
    // Samples never decrease along the walk: binary search for the last entry <= s.
    while (hi - lo > 1) {
        size_t mid = lo + (hi - lo) / 2;
        if (entries_[mid].samples <= samples) lo = mid;
        else hi = mid;
    }
    // Also 0 for an empty index, where at(0) has no entry to read.
    return lo;
}

WalkPoint SeekIndex::at(size_t i) const {
    WalkPoint p;
    const Entry &e = entries_[i];
    p.pos = e.pos_flags >> 2;
    p.after_info = e.pos_flags & 2;
    p.after_other = e.pos_flags & 1;
    // Entries are kept without gaps, so entry 3 is record 1536.
    p.records = uint64_t(i) * kStride;
    p.samples = e.samples;
    p.frames = e.frames;
    return p;
}

}  // namespace mpeg
}  // namespace sarvel
