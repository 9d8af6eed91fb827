// Metadata tags around MPEG audio: where the audio bytes of a file begin and end once
// the tags are left out, and where each tag lies, for their contents to be read.
#ifndef SARVEL_DECODELIB_MPEG_AUDIO_RANGE_H
#define SARVEL_DECODELIB_MPEG_AUDIO_RANGE_H

#include <cstdint>
#include <vector>

#include "core/source.h"
#include "tags/tag_list.h"

namespace sarvel {
namespace mpeg {

// One tag found around the audio. Kinds are in the order of preference of their
// contents: an ID3v2 tag at the start says best what the file is, an ID3v1 tag least.
struct TagSpan {
    enum Kind { Id3v2, Id3v2Appended, Ape, Lyrics3, Id3v1 } kind;
    uint64_t offset, size;  // the whole tag; an ID3v2 size past the end is cut at it
};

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
    std::vector<TagSpan> spans;     // every tag above, in the order found
};

// Size of the ID3v2 tag whose 10-byte header is at p (header, body and footer), or 0
// when p is not a well-formed ID3v2 header.
uint64_t id3v2_tag_size(const uint8_t *p);

// Finds the audio range of src. Never reads outside the source; a declared tag size
// that does not fit is not trusted.
AudioRange find_audio_range(Source &src);

// Reads the contents of the tags of range into out, best first (see TagSpan): each tag's
// bytes are read once, in one read.
void read_tags(Source &src, const AudioRange &range, TagList &out);

}  // namespace mpeg
}  // namespace sarvel

#endif
