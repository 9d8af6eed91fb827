// ID3v2 tags (versions 2.2, 2.3 and 2.4): at the start of an MPEG file, appended at its
// end, and inside the "id3 " / "ID3 " chunks of WAV and AIFF files.
#ifndef SARVEL_DECODELIB_TAGS_ID3V2_H
#define SARVEL_DECODELIB_TAGS_ID3V2_H

#include <cstdint>

#include "core/source.h"
#include "tags/tag_list.h"

namespace sarvel {

// Reads the ID3v2 tag whose 10-byte header is at `offset` of src into out, looking at no
// byte outside [offset, offset + limit): a tag that claims more is cut off there. A
// header that is not ID3v2 adds nothing. A tag whose size runs past the limit is read
// as far as its frame headers lead.
void read_id3v2(Source &src, uint64_t offset, uint64_t limit, TagList &out);

// The 28-bit value of a syncsafe integer (four bytes of seven bits each) at p; the top
// bit of each byte, which a well-formed one never sets, is left out.
uint32_t id3v2_syncsafe(const uint8_t *p);

}  // namespace sarvel

#endif
