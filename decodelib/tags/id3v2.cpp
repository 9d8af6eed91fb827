#include "tags/id3v2.h"

namespace sarvel {

// Filled in by the ID3v2 reader's own change.
void read_id3v2(Source &, uint64_t, uint64_t, TagList &) {}

}  // namespace sarvel
