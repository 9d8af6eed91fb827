// Metadata tags around MPEG audio: where the audio bytes of a file begin and end once
// the tags are left out. Tag contents are not read; only their extent matters here.
#ifndef SARVEL_DECODELIB_MPEG_TAGS_H
#define SARVEL_DECODELIB_MPEG_TAGS_H

#include <cstdint>

#include "core/source.h"

namespace sarvel {
namespace mpeg {

// The bytes [begin, end) of a source that are left once the tags at both ends are
// taken off. Flags say which tags were found (for tests and diagnostics).
struct AudioRange {
    uint64_t begin = 0;
    uint64_t end = 0;
    int id3v2_count = 0;  // ID3v2 tags at the start (several may follow each other)
    bool id3v2_bogus = false;  // an ID3v2 header whose size runs past the end: ignored
    bool id3v1 = false;
    bool ape = false;
    bool lyrics3 = false;
    bool id3v2_footer_tag = false;  // an ID3v2.4 tag appended at the end
};

// Size of the ID3v2 tag whose 10-byte header is at p (header, body and footer), or 0
// when p is not a well-formed ID3v2 header.
uint64_t id3v2_tag_size(const uint8_t *p);

// Finds the audio range of src. Never reads outside the source; a declared tag size
// that does not fit is not trusted.
AudioRange find_audio_range(Source &src);

}  // namespace mpeg
}  // namespace sarvel

#endif
