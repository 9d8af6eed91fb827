// Text that WAV and AIFF chunks carry without naming its encoding, and the bounds that
// every reader of such chunks keeps.
#ifndef SARVEL_DECODELIB_TAGS_CHUNK_TEXT_H
#define SARVEL_DECODELIB_TAGS_CHUNK_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/source.h"

namespace sarvel {

// Text chunks are read up to this many bytes; the rest of a larger one is left unread.
constexpr size_t kMaxTextChunk = size_t(1) << 20;

// Items that a list filled from chunks takes at most: writers put tens in a file, but
// each item costs a list entry whatever its size, and a file may hold thousands of chunks
// each packed with empty-looking values. The chunk readers stop adding at this count.
constexpr size_t kMaxChunkItems = 10000;

// Text of n bytes whose encoding is not given, cut at its first NUL: UTF-8 when it is
// well-formed UTF-8 (what ffmpeg and sox write), else Latin-1 (what older writers meant).
std::string chunk_text(const uint8_t *p, size_t n);

// The text of the chunk body of n bytes at pos (at most kMaxTextChunk of them), as
// chunk_text reads it; empty when it cannot be read.
std::string read_chunk_text(Source &src, uint64_t pos, uint64_t n);

}  // namespace sarvel

#endif
