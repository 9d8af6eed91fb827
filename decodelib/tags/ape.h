// APE tags (versions 1 and 2), which some taggers put at the end of MPEG files (and a
// few at the start).
#ifndef SARVEL_DECODELIB_TAGS_APE_H
#define SARVEL_DECODELIB_TAGS_APE_H

#include <cstdint>

#include "core/source.h"
#include "tags/tag_list.h"

namespace sarvel {

// Reads the APE tag that fills [offset, offset + size) of src: its 32-byte footer at the
// end, or its header at the start when it has one, and the items between. Text items
// come out under their keys upper-cased (a few under the common names), one item per
// value; a binary "Cover Art" item as a picture; other binary items and links are left.
void read_ape(Source &src, uint64_t offset, uint64_t size, TagList &out);

}  // namespace sarvel

#endif
