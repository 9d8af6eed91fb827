// Lyrics3 tags (versions 1 and 2), which sit just before an ID3v1 tag.
#ifndef SARVEL_DECODELIB_TAGS_LYRICS3_H
#define SARVEL_DECODELIB_TAGS_LYRICS3_H

#include <cstdint>

#include "core/source.h"
#include "tags/tag_list.h"

namespace sarvel {

// Reads the Lyrics3 tag that fills [offset, offset + size) of src, from "LYRICSBEGIN" to
// "LYRICSEND" (version 1: the lyrics) or to the size and "LYRICS200" (version 2: fields
// of lyrics, a comment and the longer artist, album and title).
void read_lyrics3(Source &src, uint64_t offset, uint64_t size, TagList &out);

}  // namespace sarvel

#endif
