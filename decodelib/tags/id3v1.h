// ID3v1 and 1.1: the 128-byte block at the end of an MPEG file, and the genre numbers it
// defined, which ID3v2 genre frames still refer to.
#ifndef SARVEL_DECODELIB_TAGS_ID3V1_H
#define SARVEL_DECODELIB_TAGS_ID3V1_H

#include <cstdint>

#include "core/source.h"
#include "tags/tag_list.h"

namespace sarvel {

// Reads the 128 bytes at `offset` of src into out (title, artist, album, year, comment,
// the 1.1 track number, genre) when they start with "TAG"; anything else adds nothing.
void read_id3v1(Source &src, uint64_t offset, TagList &out);

// Name of genre number n of the ID3v1 table (with the later additions, 0..191), or null.
const char *id3v1_genre(unsigned n);

}  // namespace sarvel

#endif
