// ID3v2 tags (versions 2.2, 2.3 and 2.4): at the start of an MPEG file, appended at its
// end, and inside the "id3 " / "ID3 " chunks of WAV and AIFF files.
#ifndef SARVEL_DECODELIB_TAGS_ID3V2_H
#define SARVEL_DECODELIB_TAGS_ID3V2_H

#include <cstdint>

#include "core/source.h"
#include "tags/tags.h"

namespace sarvel {

// Reads the ID3v2 tag whose 10-byte header is at `offset` of src into out, looking at no
// byte outside [offset, offset + limit): a tag that claims more is cut off there. A
// header that is not ID3v2 adds nothing.
void read_id3v2(Source &src, uint64_t offset, uint64_t limit, TagList &out);

}  // namespace sarvel

#endif
