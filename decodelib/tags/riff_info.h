// A WAV file's LIST/INFO chunk.
#ifndef SARVEL_DECODELIB_TAGS_RIFF_INFO_H
#define SARVEL_DECODELIB_TAGS_RIFF_INFO_H

#include <cstdint>

#include "core/chunks.h"
#include "core/source.h"
#include "tags/chunk_text.h"
#include "tags/tag_list.h"

namespace sarvel {

// Reads a LIST chunk whose body of n bytes is at pos: its sub-chunks when the list type
// is INFO, nothing for other lists. INAM, IART, IPRD, ICMT, ICRD, IGNR, ICOP, ISFT and
// ITRK/IPRT come out under the common keys, other ids as they are. A sub-chunk claiming
// more than the list holds is cut at the list's end; lists inside the list are stepped
// over, not entered. Nothing is added once out holds kMaxChunkItems items. Each call is
// a tag of its own.
void read_riff_info(Source &src, uint64_t pos, uint64_t n, ByteOrder order, TagList &out);

}  // namespace sarvel

#endif
