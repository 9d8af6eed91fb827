// Vorbis comments: the second header packet of an Ogg Vorbis stream, "KEY=value" items
// after a vendor string.
#ifndef SARVEL_DECODELIB_TAGS_VORBIS_COMMENT_H
#define SARVEL_DECODELIB_TAGS_VORBIS_COMMENT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/tag_list.h"

namespace sarvel {

// Reads the comment structure (vendor length, vendor, item count, items; the 7-byte
// packet type header already stepped over) from the n bytes at p into out. Keys are
// upper-cased and DESCRIPTION becomes COMMENT; the vendor string comes last as VENDOR;
// METADATA_BLOCK_PICTURE items become pictures. Nothing outside [p, p + n) is read: a
// length or count claiming more ends the reading there, keeping the items before it.
void read_vorbis_comment(const uint8_t *p, size_t n, TagList &out);

// Reads a FLAC picture block (the body of a PICTURE metadata block, or a decoded
// METADATA_BLOCK_PICTURE item) into out as a picture; a block whose lengths claim more
// than it holds adds nothing.
void read_flac_picture(std::string block, TagList &out);

}  // namespace sarvel

#endif
