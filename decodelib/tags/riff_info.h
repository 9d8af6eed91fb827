// Tags in chunked files: a WAV file's LIST/INFO chunk, and the text that WAV and AIFF
// chunks carry without naming its encoding.
#ifndef SARVEL_DECODELIB_TAGS_RIFF_INFO_H
#define SARVEL_DECODELIB_TAGS_RIFF_INFO_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/chunks.h"
#include "core/source.h"
#include "tags/tags.h"

namespace sarvel {

// Text chunks are read up to this many bytes; the rest of a larger one is left unread.
constexpr size_t kMaxTextChunk = size_t(1) << 20;

// Items that a list filled from chunks takes at most: writers put tens in a file, but
// each item costs a list entry whatever its size, and a file may hold thousands of chunks
// each packed with empty-looking values. The readers below stop adding at this count.
constexpr size_t kMaxChunkItems = 10000;

// Text of n bytes whose encoding is not given, cut at its first NUL: UTF-8 when it is
// well-formed UTF-8 (what ffmpeg and sox write), else Latin-1 (what older writers meant).
std::string chunk_text(const uint8_t *p, size_t n);

// The text of the chunk body of n bytes at pos (at most kMaxTextChunk of them), as
// chunk_text reads it; empty when it cannot be read.
std::string read_chunk_text(Source &src, uint64_t pos, uint64_t n);

// Reads a LIST chunk whose body of n bytes is at pos: its sub-chunks when the list type
// is INFO, nothing for other lists. INAM, IART, IPRD, ICMT, ICRD, IGNR, ICOP, ISFT and
// ITRK/IPRT come out under the common keys, other ids as they are. A sub-chunk claiming
// more than the list holds is cut at the list's end; lists inside the list are stepped
// over, not entered. Nothing is added once out holds kMaxChunkItems items.
void read_riff_info(Source &src, uint64_t pos, uint64_t n, ByteOrder order, TagList &out);

}  // namespace sarvel

#endif
